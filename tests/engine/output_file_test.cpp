// OutputFile's promise that the copy it puts in place holds every page it
// handed out, each written exactly once: anything else is refused and
// leaves nothing in the folder.
#include "engine/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "corpus.h"

namespace vornel::engine {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kPageSize = 4096;

TEST(OutputFileTest, RefusesAPageWrittenTwiceOrNeverWritten) {
  struct Case {
    const char* label;
    std::vector<uint32_t> writes;  // pages written, in order, of two handed out
    bool all_writes_accepted;
  };
  const Case cases[] = {
      // The old counter saw two writes for two pages and let a hole of zeros through.
      {"page 0 twice, page 1 never", {0, 0}, false},
      {"page 1 never", {0}, true},
      {"a page never handed out", {0, 1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const fs::path destination = dir.path() / "copy.mdb";
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(OutputFile::Create(destination.string(), kPageSize, 0, &out).ok());
    out->AllocatePage();
    out->AllocatePage();
    bool accepted = true;
    for (uint32_t page : c.writes)
      accepted = out->WritePage(page, std::vector<uint8_t>(kPageSize, 7)).ok() && accepted;
    EXPECT_EQ(accepted, c.all_writes_accepted);
    const Status committed = out->Commit();
    EXPECT_FALSE(committed.ok());
    EXPECT_EQ(committed.number(), ErrorNumber::kNotDatabaseOrDamaged) << committed.ToString();
    EXPECT_NE(committed.message().find(destination.string()), std::string::npos) << committed.ToString();
    out.reset();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no copy and no temporary file may stay";
  }
}

TEST(OutputFileTest, CommitsWhenEveryPageIsWrittenOnce) {
  testing::TempDir dir;
  const fs::path destination = dir.path() / "copy.mdb";
  std::unique_ptr<OutputFile> out;
  ASSERT_TRUE(OutputFile::Create(destination.string(), kPageSize, 0, &out).ok());
  const uint32_t first = out->AllocatePage(), second = out->AllocatePage();
  // Out of order, as the builders write.
  ASSERT_TRUE(out->WritePage(second, std::vector<uint8_t>(kPageSize, 2)).ok());
  ASSERT_TRUE(out->WritePage(first, std::vector<uint8_t>(kPageSize, 1)).ok());
  const Status committed = out->Commit();
  ASSERT_TRUE(committed.ok()) << committed.ToString();
  EXPECT_EQ(fs::file_size(destination), 2 * kPageSize);
}

}  // namespace
}  // namespace vornel::engine

// OutputFile's promise that the copy it puts in place holds every page it
// handed out, each written exactly once: anything else is refused and
// leaves nothing in the folder.
#include "engine/io/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "file_bytes.h"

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
    EXPECT_NE(committed.message().find(destination.string()), std::string::npos)
        << committed.ToString();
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

// Pages reach the file through windows handed to the writer thread, or,
// for a copy that fits in its first window, written by Commit() itself:
// written back and forth across many windows (more than the writer holds at
// once), or all within one, each page must land in its place with its own
// bytes, whatever size the window was given.
TEST(OutputFileTest, PagesWrittenInAnyOrderLandInTheirPlaces) {
  struct Case {
    uint32_t pages;
    uint32_t expected_pages;  // 0: ExpectPages() not called
  };
  constexpr uint32_t kManyWindows = 6 * (4u << 20) / kPageSize;
  const Case cases[] = {{kManyWindows, 0}, {kManyWindows, kManyWindows},
                        {kManyWindows, 3}, {40, 40},
                        {40, 64},          {41, 40}};
  auto content = [](uint32_t page) {
    std::vector<uint8_t> bytes(kPageSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(page * 31 + i / 512);
    return bytes;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.pages) + " pages, " + std::to_string(test.expected_pages) +
                 " expected");
    testing::TempDir dir;
    const fs::path destination = dir.path() / "copy.mdb";
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(OutputFile::Create(destination.string(), kPageSize, 0, &out).ok());
    if (test.expected_pages) out->ExpectPages(test.expected_pages);
    for (uint32_t i = 0; i < test.pages; ++i) out->AllocatePage();
    // From both ends towards the middle, so nearly every write moves the
    // window when the copy does not fit in one.
    for (uint32_t low = 0, high = test.pages - 1; low <= high; ++low, --high) {
      ASSERT_TRUE(out->WritePage(low, content(low)).ok());
      if (high != low) {
        ASSERT_TRUE(out->WritePage(high, content(high)).ok());
      }
    }
    const Status committed = out->Commit();
    ASSERT_TRUE(committed.ok()) << committed.ToString();
    const std::vector<uint8_t> file = testing::ReadBytes(destination);
    ASSERT_EQ(file.size(), size_t{test.pages} * kPageSize);
    for (uint32_t page = 0; page < test.pages; ++page) {
      const std::vector<uint8_t> expected = content(page);
      ASSERT_TRUE(
          std::equal(expected.begin(), expected.end(), file.begin() + size_t{page} * kPageSize))
          << "page " << page;
    }
  }
}

}  // namespace
}  // namespace vornel::engine

// Pages read from the file: bytes as stored, the end of the file, and the
// errors a missing, unreadable or damaged file gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/header_page.h"
#include "engine/io/database_file.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::ReadBytes;
using testing::WriteFile;

// Reads every page of a Jet 3 copy three ways and compares each with the file's own bytes at page
// times 2048. The three ways are forwards, backwards, and 500 scattered reads where the index
// p*7919 is taken modulo page_count. A page the cache returned for the wrong number would differ
// in some byte.
TEST(PageSourceTest, PagesAreTheFileBytesInOrderAndScattered) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet3/nwind.mdb", temp.path());
  const std::vector<uint8_t> file = ReadBytes(path);
  std::unique_ptr<PageSource> pages;
  DatabaseHeader header;
  ASSERT_TRUE(OpenPageSource(path.string(), "", &pages, &header).ok());
  EXPECT_EQ(pages->page_size(), 2048u);
  EXPECT_EQ(pages->page_count(), file.size() / 2048);
  EXPECT_EQ(pages->version(), JetVersion::kJet3);
  EXPECT_EQ(pages->path(), path.string());
  // Forwards, backwards and jumping about: the cache must never mix pages up.
  std::vector<uint32_t> order;
  for (uint32_t p = 0; p < pages->page_count(); ++p) order.push_back(p);
  // The test `p-- > 0` runs before the body, so p starts at page_count-1 and ends at 0 without the
  // unsigned counter wrapping.
  for (uint32_t p = pages->page_count(); p-- > 0;) order.push_back(p);
  for (uint32_t p = 0; p < 500; ++p) order.push_back((p * 7919u) % pages->page_count());
  std::vector<uint8_t> page;
  for (uint32_t p : order) {
    ASSERT_TRUE(pages->ReadPage(p, &page).ok());
    // The offset is taken in size_t so that p*2048 cannot overflow 32 bits on a large file.
    ASSERT_TRUE(std::equal(page.begin(), page.end(), file.begin() + size_t{p} * 2048)) << p;
  }
}

TEST(PageSourceTest, PagesPastTheEndAreDamageNamingThePage) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet4/test2000.mdb", temp.path());
  std::vector<uint8_t> file = ReadBytes(path);
  file.resize(file.size() - 100);  // a trailing partial page does not count
  WriteFile(path, file);
  std::unique_ptr<PageSource> pages;
  ASSERT_TRUE(OpenPageSource(path.string(), "", &pages).ok());
  // Division drops the torn tail. A file of N*4096-100 bytes holds N-1 whole pages, and page N-1
  // is already past the end.
  EXPECT_EQ(pages->page_count(), file.size() / 4096);
  std::vector<uint8_t> page;
  // These are the first page past the end, the one after it, and a far index. Each must fail as
  // damage and carry both that page number and the file's path.
  for (uint32_t past : {pages->page_count(), pages->page_count() + 1, 0xFFFFFFu}) {
    const Status status = pages->ReadPage(past, &page);
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged);
    EXPECT_EQ(status.page(), past) << status.ToString();
    EXPECT_EQ(status.file(), path.string());
  }
}

TEST(PageSourceTest, FilesThatCannotBeOpenedSayWhy) {
  testing::TempDir temp;
  const auto missing = temp.path() / "nao-existe.mdb";
  const auto text_file = temp.path() / "texto.mdb";
  WriteFile(text_file, std::vector<uint8_t>(5000, 'a'));
  const auto empty_file = temp.path() / "vazio.mdb";
  WriteFile(empty_file, "");
  // Opening a FIFO for reading would wait for a writer forever.
  const auto fifo = temp.path() / "fila.mdb";
  // mkfifo returns 0 on success, and 0600 gives the owner read and write.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    ErrorNumber number;
  };
  // A missing path, a directory, a FIFO, 5000 'a' bytes and an empty file each map to their own
  // error number.
  const Case cases[] = {
      {missing, ErrorNumber::kFileNotFound},
      {temp.path(), ErrorNumber::kPathAccess},
      {fifo, ErrorNumber::kPathAccess},
      {text_file, ErrorNumber::kNotDatabaseOrDamaged},
      {empty_file, ErrorNumber::kNotDatabaseOrDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<PageSource> pages;
    const Status status = OpenPageSource(c.path.string(), "", &pages);
    EXPECT_EQ(status.number(), c.number) << status.ToString();
    EXPECT_NE(status.message().find(c.path.string()), std::string::npos) << status.message();
    // A failed open leaves the out pointer null.
    EXPECT_EQ(pages, nullptr);
  }
}

TEST(PageSourceTest, UnreadableFileIsAPermissionError) {
  VORNEL_REQUIRE_CORPUS();
  // Root ignores permission bits, so the open would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without permission";
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet4/test2000.mdb", temp.path());
  // perms::none clears every permission bit, so opening for read is refused.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  std::unique_ptr<PageSource> pages;
  const Status status = OpenPageSource(path.string(), "", &pages);
  EXPECT_EQ(status.number(), ErrorNumber::kPermissionDenied) << status.ToString();
}

}  // namespace
}  // namespace vornel::engine

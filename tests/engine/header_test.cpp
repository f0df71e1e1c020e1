// The header page: version, page size, code page, sort order, key and
// password, read from real files of each version, and damaged headers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/header_page.h"
#include "engine/format/page_source.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

// Reads at most the first 4096 bytes of the file. If the file is shorter, the vector is shrunk to
// what was read. A file that can't be opened gives an empty vector, because gcount() is then 0.
std::vector<uint8_t> FirstPage(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> page(4096);
  in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
  // Trimming keeps short files short, so ParseHeaderPage sees their real length and must judge it,
  // rather than seeing trailing zeros it could mistake for header fields.
  page.resize(static_cast<size_t>(in.gcount()));
  return page;
}

// Every file in the table is expected to share code page 1252 and sort LCID 0x0409. Only the
// version, page size, sort order version and password flag differ from case to case.
TEST(HeaderTest, ReadsEachVersion) {
  VORNEL_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    JetVersion version;
    const char* version_name;
    uint32_t page_size;
    uint8_t sort_order_version;
    bool password_set;
  };
  const Case cases[] = {
      {"jet3/test97.mdb", JetVersion::kJet3, "Jet 3", 2048, 0, false},
      {"jet4/test2000.mdb", JetVersion::kJet4, "Jet 4", 4096, 0, false},
      {"jet4/password2003.mdb", JetVersion::kJet4, "Jet 4", 4096, 0, true},
      {"ace/test2007.accdb", JetVersion::kAce, "ACE 2007", 4096, 0, false},
      {"ace/test2010.accdb", JetVersion::kAce, "ACE 2010", 4096, 1, false},
      {"ace/bigint.accdb", JetVersion::kAce, "ACE 2016", 4096, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DatabaseHeader header;
    // The corpus file name doubles as the name that ParseHeaderPage puts into any error it
    // reports.
    ASSERT_TRUE(ParseHeaderPage(FirstPage(testing::CorpusDir() / c.file), c.file, &header).ok());
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.VersionName(), c.version_name);
    EXPECT_EQ(header.page_size, c.page_size);
    EXPECT_EQ(header.code_page, 1252);
    EXPECT_EQ(header.sort_order_lcid, 0x0409);
    EXPECT_EQ(header.sort_order_version, c.sort_order_version);
    EXPECT_EQ(header.password_set, c.password_set);
    // Even the file with a password set must report encoded() false and office_encrypted false, so
    // a password alone must not set either flag.
    EXPECT_FALSE(header.encoded());
    EXPECT_FALSE(header.office_encrypted);
    // Jet 4/ACE record a creation date (days since 1899-12-30) after 1995.
    if (c.version != JetVersion::kJet3) {
      EXPECT_GT(header.creation_date, 35000.0);
    }
  }
}

// Toggling the mask twice must give back the stored bytes. The first toggle must also change the
// page, so a mask that does nothing cannot pass.
TEST(HeaderTest, MaskIsItsOwnInverse) {
  VORNEL_REQUIRE_CORPUS();
  std::vector<uint8_t> page = FirstPage(testing::CorpusDir() / "jet4/test2000.mdb");
  const std::vector<uint8_t> stored = page;
  EXPECT_TRUE(ToggleHeaderMask(page, JetVersion::kJet4));
  EXPECT_NE(page, stored);
  EXPECT_EQ(page[0x3C] | (page[0x3D] << 8), 1252);  // the code page, readable once unmasked
  EXPECT_TRUE(ToggleHeaderMask(page, JetVersion::kJet4));
  EXPECT_EQ(page, stored);
}

// Each broken page must fail with the expected kind, and its message must carry the name passed
// in. The parser never opens that path; it only quotes it.
TEST(HeaderTest, DamagedHeadersAreRefusedWithTheFileName) {
  VORNEL_REQUIRE_CORPUS();
  const std::vector<uint8_t> good = FirstPage(testing::CorpusDir() / "jet4/test2000.mdb");
  struct Case {
    const char* what;
    std::vector<uint8_t> page;
    Status::Kind kind;
  };
  std::vector<Case> cases;
  cases.push_back({"not a database", std::vector<uint8_t>(4096, 'x'), Status::Kind::kCorruption});
  auto unknown_version = good;
  // In these cases byte 0x14 is the version byte. Putting 9 there must give kNotSupported, which
  // keeps a format this code doesn't know apart from a damaged file.
  unknown_version[0x14] = 9;
  cases.push_back({"unknown version", unknown_version, Status::Kind::kNotSupported});
  auto ace_byte_in_jet_file = good;
  // The value 3 matches the ACE case named here, but it sits in a Jet 4 file whose signature says
  // otherwise, so the contradiction is reported as corruption.
  ace_byte_in_jet_file[0x14] = 3;
  cases.push_back(
      {"version byte against the signature", ace_byte_in_jet_file, Status::Kind::kCorruption});
  // This case keeps the first 1000 bytes of a good page, so only the length is wrong.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 1000),
                   Status::Kind::kCorruption});
  cases.push_back({"empty", {}, Status::Kind::kCorruption});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseHeader header;
    const Status status = ParseHeaderPage(c.page, "/dados/exemplo.mdb", &header);
    EXPECT_EQ(status.kind(), c.kind);
    EXPECT_NE(status.message().find("/dados/exemplo.mdb"), std::string::npos) << status.message();
  }
}

}  // namespace
}  // namespace vornel::engine

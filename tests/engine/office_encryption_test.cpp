// Office-encrypted .accdb files (Access's "Encrypt with Password"): opened
// only with their password, compacted into a copy encrypted the same way that
// mdb-reader reads with the same values, and encryptions not handled refused
// naming what the header says. Values against mdb-reader for every table are
// compared by export_test.cpp, which reads these files too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/crypto/office_encryption.h"
#include "engine/db_engine.h"
#include "engine/format/header_page.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::ReadAll;
using testing::WriteAll;

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::TempDir;

constexpr size_t kPageSize = 4096;
constexpr size_t kRecord = 0x29B;  // the encryption record on page 0

struct EncryptedFile {
  bool fixture;  // in the fixtures, else in the corpus
  const char* name;
  const char* version;
};

const EncryptedFile kFiles[] = {
    {false, "ace/agile-encrypted.accdb", "4.2"},
    {true, "ace/agile44-encrypted.accdb", "4.4"},
};

void PrintTo(const EncryptedFile& file, std::ostream* out) { *out << file.name; }

fs::path Locate(const EncryptedFile& file) {
  return (file.fixture ? testing::FixturesDir() : testing::CorpusDir()) / file.name;
}




bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += {c, '\0'};
  return wide;
}

class OfficeEncryptionTest : public ::testing::TestWithParam<EncryptedFile> {
 protected:
  void SetUp() override {
    const fs::path original = Locate(GetParam());
    VORNEL_REQUIRE(fs::exists(original), "test database not found: " << original);
    source_ = testing::CopyToTemp(original, dir_.path());
  }

  TempDir dir_;
  fs::path source_;
};

TEST_P(OfficeEncryptionTest, OpensOnlyWithItsPassword) {
  std::unique_ptr<Database> db;
  const Status opened = Database::Open(source_, "password", &db);
  ASSERT_TRUE(opened.ok()) << opened.ToString();
  ASSERT_NE(db->header().page_cipher, nullptr);
  EXPECT_NE(db->FindTable("Table1"), nullptr);

  for (const char* wrong : {"", "Password", "passwor", "password1", "senha-errada"}) {
    const Status status = Database::Open(source_, wrong, &db);
    EXPECT_EQ(status.number(), ErrorNumber::kNotValidPassword) << wrong;
    EXPECT_NE(status.message().find(source_.string()), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("senha-errada"), std::string::npos) << status.message();
  }
  const CommandResult refused =
      RunCommand({VORNEL_DB_TOOL, "--password", "senha-errada", "tables", source_.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("3031"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("senha-errada"), std::string::npos) << refused.err;

  const CommandResult info =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "info", source_.string()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find(std::string("criptografia do Office ") + GetParam().version),
            std::string::npos)
      << info.out;
}

TEST_P(OfficeEncryptionTest, CopyIsEncryptedTheSameWayAndReadsTheSame) {
  const std::vector<uint8_t> original = ReadAll(source_);
  const fs::path copy = dir_.path() / "copy.accdb";
  const Status compacted =
      DBEngine().CompactDatabase(source_, copy, kGeneralLocale, {}, "password");
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();
  EXPECT_EQ(ReadAll(source_), original) << "the source must not change";
  EXPECT_EQ(DBEngine().CompactDatabase(source_, dir_.path() / "refused.accdb", kGeneralLocale, {},
                                       "")
                .number(),
            ErrorNumber::kNotValidPassword);
  EXPECT_FALSE(fs::exists(dir_.path() / "refused.accdb"));

  // Same header page, so the same encryption record and database key; every
  // other page is ciphertext: none reads as it does through the key.
  const std::vector<uint8_t> raw = ReadAll(copy);
  ASSERT_EQ(raw.size() % kPageSize, 0u);
  ASSERT_GT(raw.size(), 3 * kPageSize);
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + kPageSize, original.begin()));
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(copy, "password", &db).ok());
  std::vector<uint8_t> clear;
  for (uint32_t page = 1; page < raw.size() / kPageSize; ++page) {
    ASSERT_TRUE(db->pages().ReadPage(page, &clear).ok());
    EXPECT_FALSE(std::equal(clear.begin(), clear.end(), raw.begin() + page * kPageSize))
        << "page " << page << " is stored in clear";
  }
  ASSERT_TRUE(db->pages().ReadPage(2, &clear).ok());
  EXPECT_EQ(clear[0], 0x02) << "page 2 holds the catalog's table definition";
  EXPECT_NE(raw[2 * kPageSize], 0x02) << "yet its stored bytes read as one";
  // (Page 0 names the password key encryptor by a URI ending in "password".)
  const std::vector<uint8_t> pages(raw.begin() + kPageSize, raw.end());
  for (const std::string& text : {std::string("password"), Utf16("password")})
    EXPECT_FALSE(Contains(pages, text)) << "the password is in the copy";

  std::unique_ptr<Database> refused;
  EXPECT_EQ(Database::Open(copy, "", &refused).number(), ErrorNumber::kNotValidPassword);
  EXPECT_EQ(Database::Open(copy, "wrong", &refused).number(), ErrorNumber::kNotValidPassword);

  const Status verified = DBEngine().VerifyCompactedCopy(source_, copy, "password");
  EXPECT_TRUE(verified.ok()) << verified.ToString();
  const CommandResult checked =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "check", copy.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("consistente"), std::string::npos) << checked.out;

  const fs::path again = dir_.path() / "again.accdb";
  const Status recompacted = DBEngine().CompactDatabase(copy, again, kGeneralLocale, {}, "password");
  ASSERT_TRUE(recompacted.ok()) << recompacted.ToString();
  EXPECT_EQ(fs::file_size(again), fs::file_size(copy)) << "compaction is a fixed point";

  const fs::path node_dir = VORNEL_NODE_DIR;
  VORNEL_REQUIRE(testing::HaveProgram("node") && fs::exists(node_dir / "node_modules/mdb-reader"),
                  "node or mdb-reader (npm) not installed");
  const CommandResult same = RunCommand({"node", (node_dir / "dump_tables.mjs").string(), "compare",
                                         source_.string(), copy.string(), "password"});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_NE(same.out.find(", 0 differences"), std::string::npos) << same.out;
}

// `plain` (an ACE file) given the encryption record and database key of the
// encrypted file `like`, its pages after page 0 encrypted by the engine.
std::vector<uint8_t> EncryptedLike(std::vector<uint8_t> plain, const fs::path& like) {
  const std::vector<uint8_t> model = ReadAll(like);
  constexpr size_t kLength = kRecord - 2;
  const size_t record_end = kRecord + (model[kLength] | model[kLength + 1] << 8);
  std::copy(model.begin() + kLength, model.begin() + record_end, plain.begin() + kLength);
  std::vector<uint8_t> model_header(model.begin(), model.begin() + kPageSize);
  EXPECT_TRUE(ToggleHeaderMask(model_header, JetVersion::kAce));
  std::span<uint8_t> header(plain.data(), kPageSize);
  EXPECT_TRUE(ToggleHeaderMask(header, JetVersion::kAce));
  std::copy(model_header.begin() + 0x3E, model_header.begin() + 0x42, header.begin() + 0x3E);
  EXPECT_TRUE(ToggleHeaderMask(header, JetVersion::kAce));

  DatabaseHeader parsed;
  std::shared_ptr<const PageCipher> cipher;
  EXPECT_TRUE(ParseHeaderPage(header, like.string(), &parsed).ok());
  EXPECT_TRUE(OpenOfficePageCipher(parsed, "password", like.string(), &cipher).ok());
  if (!cipher) return {};
  for (size_t page = 1; page < plain.size() / kPageSize; ++page) {
    EXPECT_TRUE(cipher->Encrypt(static_cast<uint32_t>(page),
                                std::span<uint8_t>(plain.data() + page * kPageSize, kPageSize)));
  }
  return plain;
}

// A database with thousands of rows, deleted rows, memos on long-value pages
// and several indexes, encrypted in each of the two ways: its compacted copy
// reads in mdb-reader exactly as the plain file does, so the engine's page
// encryption is the one Access and mdb-reader use, over thousands of pages.
TEST_P(OfficeEncryptionTest, LargeDatabaseEncryptedSoCompactsAndReadsAsThePlainOne) {
  const fs::path plain_original = testing::CorpusDir() / "ace/churn2010.accdb";
  VORNEL_REQUIRE(fs::exists(plain_original), "test database not found: " << plain_original);
  const fs::path node_dir = VORNEL_NODE_DIR;
  VORNEL_REQUIRE(testing::HaveProgram("node") && fs::exists(node_dir / "node_modules/mdb-reader"),
                  "node or mdb-reader (npm) not installed");
  const fs::path plain = testing::CopyToTemp(plain_original, dir_.path());
  const fs::path encrypted = dir_.path() / "churn-encrypted.accdb";
  WriteAll(encrypted, EncryptedLike(ReadAll(plain), source_));
  const fs::path copy = dir_.path() / "churn-copy.accdb";
  const Status compacted = DBEngine().CompactDatabase(encrypted, copy, kGeneralLocale, {}, "password");
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();
  EXPECT_LT(fs::file_size(copy), fs::file_size(encrypted));
  const CommandResult checked =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "check", copy.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const CommandResult same = RunCommand({"node", (node_dir / "dump_tables.mjs").string(), "compare",
                                         plain.string(), copy.string(), "password"});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_NE(same.out.find(", 0 differences"), std::string::npos) << same.out;
}

INSTANTIATE_TEST_SUITE_P(Files, OfficeEncryptionTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<EncryptedFile>& info) {
                           return std::string("Version") + info.param.version[0] +
                                  info.param.version[2];
                         });

// Header records the engine does not handle, made by editing copies of the
// two files: each is refused with its number, naming the file and what the
// header says.
TEST(OfficeEncryptionRecord, UnhandledOrDamagedRecordsAreRefusedClearly) {
  struct Case {
    const char* what;
    size_t file;  // index into kFiles
    std::function<void(std::vector<uint8_t>&)> edit;
    ErrorNumber number;
    const char* named;
  };
  auto set_version = [](uint16_t major, uint16_t minor) {
    return [=](std::vector<uint8_t>& bytes) {
      bytes[kRecord] = static_cast<uint8_t>(major);
      bytes[kRecord + 2] = static_cast<uint8_t>(minor);
    };
  };
  auto replace_first = [](const std::string& from, const std::string& to) {
    return [=](std::vector<uint8_t>& bytes) {
      const auto at = std::search(bytes.begin(), bytes.begin() + kPageSize, from.begin(), from.end());
      ASSERT_NE(at, bytes.begin() + kPageSize) << from;
      std::copy(to.begin(), to.end(), at);
    };
  };
  const std::vector<Case> cases = {
      {"extensible", 0, set_version(4, 3), ErrorNumber::kUnrecognizedFormat, "4.3"},
      {"plain RC4", 0, set_version(1, 1), ErrorNumber::kUnrecognizedFormat, "1.1"},
      {"unknown version", 1, set_version(9, 9), ErrorNumber::kUnrecognizedFormat, "9.9"},
      {"standard AES",
       0,
       [](std::vector<uint8_t>& bytes) {
         bytes[kRecord + 4] |= 0x20;  // record flags
         bytes[kRecord + 12] |= 0x20;  // header flags
       },
       ErrorNumber::kUnrecognizedFormat, "AES"},
      {"agile DES", 1, replace_first("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""),
       ErrorNumber::kUnrecognizedFormat, "DES"},
      {"agile MD5", 1, replace_first("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"MD5\"   "),
       ErrorNumber::kUnrecognizedFormat, "MD5"},
      {"record past the page", 0,
       [](std::vector<uint8_t>& bytes) { bytes[kRecord - 2] = bytes[kRecord - 1] = 0xFF; },
       ErrorNumber::kNotDatabaseOrDamaged, "0x299"},
      {"agile XML cut", 1,
       [](std::vector<uint8_t>& bytes) { bytes[kRecord - 2] = 100; bytes[kRecord - 1] = 0; },
       ErrorNumber::kNotDatabaseOrDamaged, "XML"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path original = Locate(kFiles[c.file]);
    VORNEL_REQUIRE(fs::exists(original), "test database not found: " << original);
    std::vector<uint8_t> bytes = ReadAll(original);
    c.edit(bytes);
    const fs::path edited = dir.path() / (std::string("edited-") + kFiles[c.file].version + ".accdb");
    WriteAll(edited, bytes);
    std::unique_ptr<Database> db;
    const Status status = Database::Open(edited, "password", &db);
    EXPECT_EQ(status.number(), c.number) << status.ToString();
    EXPECT_NE(status.message().find(c.named), std::string::npos) << status.message();
    EXPECT_NE(status.message().find(edited.string()), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("password"), std::string::npos) << status.message();
  }
}

}  // namespace
}  // namespace vornel::engine

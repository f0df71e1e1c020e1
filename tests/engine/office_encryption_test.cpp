// Office-encrypted .accdb files (Access's "Encrypt with Password"): opened
// only with their password, compacted into a copy encrypted the same way that
// reads with the same values (in mdb-reader where it opens the file), and
// encryptions not handled refused naming what the header says. Values against
// mdb-reader for every table are compared by export_test.cpp, which reads
// these files too. The AES kind, which mdb-reader does not read, is checked
// against keys computed apart.
#include "engine/crypto/office_encryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/check/source_rows.h"
#include "engine/db_engine.h"
#include "engine/format/header_page.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::ReadBytes;
using testing::WriteFile;

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::TempDir;

constexpr size_t kPageSize = 4096;
constexpr size_t kRecord = 0x29B;  // the encryption record on page 0
// Fields of a CryptoAPI record (version x.2).
constexpr size_t kHeaderLength = kRecord + 8;
constexpr size_t kHeaderFlags = kRecord + 12;
constexpr size_t kHeaderCipher = kRecord + 20;
constexpr size_t kHeaderKeyBits = kRecord + 28;

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

struct EncryptedFile {
  bool fixture;  // in the fixtures, else in the corpus
  const char* name;
  const char* label;  // the test's name
  const char* version;
  const char* cipher;  // what `vornel-db info` says of its cipher
  const char* table;   // one of its tables
  bool mdb_reader_opens;
};

const EncryptedFile kFiles[] = {
    {false, "ace/agile-encrypted.accdb", "Version42", "4.2", "RC4 CryptoAPI", "Table1", true},
    {true, "ace/agile44-encrypted.accdb", "Version44", "4.4", "ágil, AES-256 CBC", "Table1", true},
    {true, "ace/standard-aes-encrypted.accdb", "Version42Aes", "4.2", "AES-256 ECB", "Table_One",
     false},
};
constexpr size_t kAesFile = 2;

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

// The lines of `vornel-db export` of `table` in `path`, sorted: a copy keeps
// the rows, not their order.
std::vector<std::string> ExportedLines(const fs::path& path, const std::string& table) {
  const CommandResult exported =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "export", path.string(), table});
  EXPECT_EQ(exported.exit_code, 0) << path << " " << table << ": " << exported.err;
  std::vector<std::string> lines;
  std::istringstream in(exported.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every user table of `original` exports the same rows from `copy`.
void ExpectSameExports(const fs::path& original, const fs::path& copy) {
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(original, "password", &db).ok());
  size_t tables = 0;
  for (const TableInfo& info : db->tables()) {
    if (info.system) continue;
    ++tables;
    const std::vector<std::string> lines = ExportedLines(original, info.name);
    EXPECT_GT(lines.size(), 1u) << info.name << " exports no row";
    EXPECT_EQ(ExportedLines(copy, info.name), lines) << info.name;
  }
  EXPECT_GT(tables, 0u);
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
  EXPECT_NE(db->FindTable(GetParam().table), nullptr);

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
  EXPECT_NE(info.out.find(std::string("criptografia do Office ") + GetParam().version + ": " +
                          GetParam().cipher),
            std::string::npos)
      << info.out;
}

TEST_P(OfficeEncryptionTest, CopyIsEncryptedTheSameWayAndReadsTheSame) {
  const std::vector<uint8_t> original = ReadBytes(source_);
  const fs::path copy = dir_.path() / "copy.accdb";
  SourceRows rows;
  CompactOptions options;
  options.source_rows = &rows;
  const Status compacted =
      DBEngine().CompactDatabase(source_, copy, kGeneralLocale, options, "password");
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();
  EXPECT_EQ(ReadBytes(source_), original) << "the source must not change";
  EXPECT_EQ(DBEngine()
                .CompactDatabase(source_, dir_.path() / "refused.accdb", kGeneralLocale, {}, "")
                .number(),
            ErrorNumber::kNotValidPassword);
  EXPECT_FALSE(fs::exists(dir_.path() / "refused.accdb"));

  // Same header page, so the same encryption record and database key; every
  // other page is ciphertext: none reads as it does through the key.
  const std::vector<uint8_t> raw = ReadBytes(copy);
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

  for (const Status& verified : {DBEngine().VerifyCompactedCopy(rows, copy.string(), "password"),
                                 DBEngine().VerifyCompactedCopy(source_, copy, "password")})
    EXPECT_TRUE(verified.ok()) << verified.ToString();
  const CommandResult checked =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "check", copy.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("consistente"), std::string::npos) << checked.out;

  const fs::path again = dir_.path() / "again.accdb";
  const Status recompacted =
      DBEngine().CompactDatabase(copy, again, kGeneralLocale, {}, "password");
  ASSERT_TRUE(recompacted.ok()) << recompacted.ToString();
  EXPECT_EQ(fs::file_size(again), fs::file_size(copy)) << "compaction is a fixed point";
  ExpectSameExports(source_, copy);

  if (!GetParam().mdb_reader_opens) return;
  const fs::path node_dir = VORNEL_NODE_DIR;
  VORNEL_REQUIRE(testing::HaveMdbReader(), "node or mdb-reader (npm) not installed");
  const CommandResult same = RunCommand({"node", (node_dir / "dump_tables.mjs").string(), "compare",
                                         source_.string(), copy.string(), "password"});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_NE(same.out.find(", 0 differences"), std::string::npos) << same.out;
}

// `plain` (an ACE file) given the encryption record and database key of the
// encrypted file `like`, its pages after page 0 encrypted by the engine.
std::vector<uint8_t> EncryptedLike(std::vector<uint8_t> plain, const fs::path& like) {
  const std::vector<uint8_t> model = ReadBytes(like);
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
// and several indexes, encrypted in each of the ways: its compacted copy
// reads as the plain file does, in mdb-reader too where it reads the kind, so
// the engine's page encryption is the one Access and mdb-reader use, over
// thousands of pages.
TEST_P(OfficeEncryptionTest, LargeDatabaseEncryptedSoCompactsAndReadsAsThePlainOne) {
  const fs::path plain_original = testing::CorpusDir() / "ace/churn2010.accdb";
  VORNEL_REQUIRE(fs::exists(plain_original), "test database not found: " << plain_original);
  const fs::path node_dir = VORNEL_NODE_DIR;
  VORNEL_REQUIRE(!GetParam().mdb_reader_opens || testing::HaveMdbReader(),
                 "node or mdb-reader (npm) not installed");
  const fs::path plain = testing::CopyToTemp(plain_original, dir_.path());
  const fs::path encrypted = dir_.path() / "churn-encrypted.accdb";
  WriteFile(encrypted, EncryptedLike(ReadBytes(plain), source_));
  const fs::path copy = dir_.path() / "churn-copy.accdb";
  const Status compacted =
      DBEngine().CompactDatabase(encrypted, copy, kGeneralLocale, {}, "password");
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();
  EXPECT_LT(fs::file_size(copy), fs::file_size(encrypted));
  const CommandResult checked =
      RunCommand({VORNEL_DB_TOOL, "--password", "password", "check", copy.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  ExpectSameExports(plain, copy);
  if (!GetParam().mdb_reader_opens) return;
  const CommandResult same = RunCommand({"node", (node_dir / "dump_tables.mjs").string(), "compare",
                                         plain.string(), copy.string(), "password"});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_NE(same.out.find(", 0 differences"), std::string::npos) << same.out;
}

INSTANTIATE_TEST_SUITE_P(Files, OfficeEncryptionTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<EncryptedFile>& info) {
                           return std::string(info.param.label);
                         });

// The AES record's keys against values computed apart (Python's hashlib and
// cryptography, whose page keys Jackcess reads): the fixture's record as
// Access wrote it, and that record made the standard kind (AES flag, 50,000
// more password rounds) with a verifier made there for "password". The zero
// block encrypted as page 1 must be the bytes computed there, and only
// "password" may open each.
TEST(OfficeEncryptionAes, KeysAreTheOnesComputedApart) {
  struct Case {
    const char* what;
    bool aes_flag;
    uint32_t cipher;
    uint32_t key_bits;
    const char* verifier;  // encrypted verifier and verifier hash; null: the file's
    const char* page_one_zero_block;
    const char* description;
  };
  const Case cases[] = {
      {"AES-256 without the AES flag, as Access wrote it", false, 0x6610, 256, nullptr,
       "981084a605d58fb5ec322dece52dc169", "AES-256 ECB, hash SHA-1, CryptoAPI"},
      {"standard AES-256", true, 0x6610, 256,
       "5063f265dddd0cbb488e1d2b1d1a5872"
       "23104c77ec9ac4b03bdf23fd451a0d5daa6254ef251309a1fce664d96a7224fc",
       "9df9e3ed41cf6e5bce031db6ef2fc8a2", "AES-256 ECB, hash SHA-1, criptografia padrão"},
      {"standard AES-128", true, 0x660E, 128,
       "694bd2623479ee76deb82ec86ae0a59d"
       "e6184b66fda1ef4fa2bed434ddac0bb55b606df5fa9260790ce3a452dcdb17e1",
       "2b14c85db2ccf16cff253c53782ec2da", "AES-128 ECB, hash SHA-1, criptografia padrão"},
  };
  const fs::path original = Locate(kFiles[kAesFile]);
  VORNEL_REQUIRE(fs::exists(original), "test database not found: " << original);
  const std::vector<uint8_t> file = ReadBytes(original);
  ASSERT_GE(file.size(), kPageSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> page(file.begin(), file.begin() + kPageSize);
    if (c.aes_flag) {
      page[kRecord + 4] |= 0x20;
      page[kHeaderFlags] |= 0x20;
    }
    Put32(page, kHeaderCipher, c.cipher);
    Put32(page, kHeaderKeyBits, c.key_bits);
    if (c.verifier) {
      // Salt length and salt, then the verifier, its hash length and hash.
      const size_t verifier = kRecord + 12 + Get32(page, kHeaderLength) + 4 + 16;
      const std::vector<uint8_t> bytes = FromHex(c.verifier);
      std::copy(bytes.begin(), bytes.begin() + 16, page.begin() + verifier);
      std::copy(bytes.begin() + 16, bytes.end(), page.begin() + verifier + 20);
    }
    DatabaseHeader header;
    ASSERT_TRUE(ParseHeaderPage(page, original.string(), &header).ok());
    std::shared_ptr<const PageCipher> cipher;
    EXPECT_EQ(OpenOfficePageCipher(header, "passwort", original.string(), &cipher).number(),
              ErrorNumber::kNotValidPassword);
    const Status opened = OpenOfficePageCipher(header, "password", original.string(), &cipher);
    ASSERT_TRUE(opened.ok()) << opened.ToString();
    EXPECT_NE(cipher->Description().find(c.description), std::string::npos)
        << cipher->Description();
    std::vector<uint8_t> block(16, 0);
    ASSERT_TRUE(cipher->Encrypt(1, block));
    EXPECT_EQ(ToHex(block), c.page_one_zero_block);
    ASSERT_TRUE(cipher->Decrypt(1, block));
    EXPECT_EQ(block, std::vector<uint8_t>(16, 0));
  }
}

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
      const auto at =
          std::search(bytes.begin(), bytes.begin() + kPageSize, from.begin(), from.end());
      ASSERT_NE(at, bytes.begin() + kPageSize) << from;
      std::copy(to.begin(), to.end(), at);
    };
  };
  const std::vector<Case> cases = {
      {"extensible", 0, set_version(4, 3), ErrorNumber::kUnrecognizedFormat, "4.3"},
      {"plain RC4", 0, set_version(1, 1), ErrorNumber::kUnrecognizedFormat, "1.1"},
      {"unknown version", 1, set_version(9, 9), ErrorNumber::kUnrecognizedFormat, "9.9"},
      {"AES flag with the RC4 cipher", 0,
       [](std::vector<uint8_t>& bytes) {
         bytes[kRecord + 4] |= 0x20;   // record flags
         bytes[kRecord + 12] |= 0x20;  // header flags
       },
       ErrorNumber::kUnrecognizedFormat, "AES"},
      {"AES-256 with a 128-bit key", kAesFile,
       [](std::vector<uint8_t>& bytes) { Put32(bytes, kHeaderKeyBits, 128); },
       ErrorNumber::kUnrecognizedFormat, "0x6610"},
      {"unknown cipher", kAesFile,
       [](std::vector<uint8_t>& bytes) { Put32(bytes, kHeaderCipher, 0x6611); },
       ErrorNumber::kUnrecognizedFormat, "0x6611"},
      {"AES verifier hash cut", kAesFile,
       [](std::vector<uint8_t>& bytes) { bytes[kRecord - 2] -= 8; },
       ErrorNumber::kNotDatabaseOrDamaged, "verificador"},
      {"agile DES", 1, replace_first("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""),
       ErrorNumber::kUnrecognizedFormat, "DES"},
      {"agile MD5", 1, replace_first("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"MD5\"   "),
       ErrorNumber::kUnrecognizedFormat, "MD5"},
      {"record past the page", 0,
       [](std::vector<uint8_t>& bytes) { bytes[kRecord - 2] = bytes[kRecord - 1] = 0xFF; },
       ErrorNumber::kNotDatabaseOrDamaged, "0x299"},
      {"agile XML cut", 1,
       [](std::vector<uint8_t>& bytes) {
         bytes[kRecord - 2] = 100;
         bytes[kRecord - 1] = 0;
       },
       ErrorNumber::kNotDatabaseOrDamaged, "XML"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path original = Locate(kFiles[c.file]);
    VORNEL_REQUIRE(fs::exists(original), "test database not found: " << original);
    std::vector<uint8_t> bytes = ReadBytes(original);
    c.edit(bytes);
    const fs::path edited =
        dir.path() / (std::string("edited-") + kFiles[c.file].version + ".accdb");
    WriteFile(edited, bytes);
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

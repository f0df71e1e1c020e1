// Database passwords and RC4-encoded pages (Office encryption: see
// office_encryption_test.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/crypto/rc4.h"
#include "engine/format/header_page.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteFile;

// Each protected file opens with its password, and the stored password reads back from the header.
// The command-line tool refuses the file without the password and lists its one table with it.
TEST(PasswordTest, ProtectedFilesOpenOnlyWithTheirPassword) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  for (const char* name : {"jet4/password2000.mdb", "jet4/password2003.mdb"}) {
    SCOPED_TRACE(name);
    const std::string path = testing::CopyToTemp(testing::CorpusDir() / name, temp.path()).string();

    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "password", &db).ok());
    EXPECT_TRUE(db->header().password_set);
    EXPECT_EQ(StoredPassword(db->header()), "password");
    EXPECT_NE(db->FindTable("Table1"), nullptr);

    // The wrong passwords are empty, differing in case, one character short and one extra, so the
    // match must be exact and case-sensitive.
    for (const char* wrong : {"", "Password", "passwor", "password1"}) {
      const Status status = Database::Open(path, wrong, &db);
      EXPECT_EQ(status.number(), ErrorNumber::kNotValidPassword) << wrong;
      EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
    }

    const auto refused = RunCommand({VORNEL_DB_TOOL, "tables", path});
    // Refused, the tool exits with 2, names error 3031 on stderr and prints nothing on stdout.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("3031"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.out.empty());
    const auto opened = RunCommand({VORNEL_DB_TOOL, "--password", "password", "tables", path});
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(opened.out, "Table1\n");
  }
}

TEST(PasswordTest, UnprotectedFileHasNoPassword) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const std::string path =
      testing::CopyToTemp(testing::CorpusDir() / "jet4/test2000.mdb", temp.path()).string();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_FALSE(db->header().password_set);
  // With no password set, StoredPassword gives an empty string.
  EXPECT_EQ(StoredPassword(db->header()), "");
}

// Access "encodes" a Jet 3/Jet 4 database by RC4 over every page but the
// header, keyed by the database key XOR the page number. No corpus file is
// encoded, so the test encodes copies itself and expects every table to read
// exactly as the plain file does.
TEST(EncodedTest, Rc4EncodedPagesReadLikeThePlainFile) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  for (const char* name : {"jet4/test2000.mdb", "jet3/test97.mdb"}) {
    SCOPED_TRACE(name);
    const auto plain = testing::CopyToTemp(testing::CorpusDir() / name, temp.path());
    const auto encoded = temp.path() / ("encoded-" + plain.filename().string());
    std::vector<uint8_t> bytes = ReadBytes(plain);
    // Byte 0x14 of the header being zero marks Jet 3, with 2048-byte pages. Any other value is
    // taken as Jet 4, with 4096-byte pages.
    const JetVersion version = bytes[0x14] == 0 ? JetVersion::kJet3 : JetVersion::kJet4;
    const size_t page_size = version == JetVersion::kJet3 ? 2048 : 4096;
    constexpr uint32_t kKey = 0x5A17C3E9;
    std::span<uint8_t> header(bytes.data(), page_size);
    // The header is toggled out of its mask, given the key's four bytes little-endian at 0x3E, and
    // toggled back. The key thus lies under the mask like the rest of the header.
    EXPECT_TRUE(ToggleHeaderMask(header, version));
    for (int i = 0; i < 4; ++i) header[0x3E + i] = static_cast<uint8_t>(kKey >> (8 * i));
    EXPECT_TRUE(ToggleHeaderMask(header, version));
    // Page 0 stays plain, and each later whole page is encoded with the key and its own number.
    for (size_t page = 1; page < bytes.size() / page_size; ++page) {
      EXPECT_TRUE(Rc4ApplyPage(kKey, static_cast<uint32_t>(page),
                               std::span<uint8_t>(bytes.data() + page * page_size, page_size)));
    }
    WriteFile(encoded, bytes);

    std::unique_ptr<Database> db;
    // No password is given: the key comes from the header, and it must read back as kKey.
    ASSERT_TRUE(Database::Open(encoded.string(), "", &db).ok());
    EXPECT_TRUE(db->header().encoded());
    EXPECT_EQ(db->header().database_key, kKey);
    const auto info = RunCommand({VORNEL_DB_TOOL, "info", encoded.string()});
    EXPECT_NE(info.out.find("Codificado: sim"), std::string::npos) << info.out;

    // Every table exported from the encoded copy must match the plain file's export, and at least
    // nine tables are compared.
    size_t tables = 0;
    for (const TableInfo& table : db->tables()) {
      const auto expected = RunCommand({VORNEL_DB_TOOL, "export", plain.string(), table.name});
      const auto actual = RunCommand({VORNEL_DB_TOOL, "export", encoded.string(), table.name});
      ASSERT_EQ(expected.exit_code, 0) << expected.err;
      EXPECT_EQ(actual.exit_code, 0) << actual.err;
      EXPECT_EQ(actual.out, expected.out) << table.name;
      ++tables;
    }
    EXPECT_GE(tables, 9u);
  }
}

}  // namespace
}  // namespace vornel::engine

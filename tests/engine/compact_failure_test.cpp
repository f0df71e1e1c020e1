// What DBEngine::CompactDatabase and `vornel-db compact` promise when things
// go wrong (and the variants of a source that must still compact): every
// failure carries its number and names the file, the source is never
// changed, and no destination or temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"
#include "damage_support.h"
#include "engine/crypto/rc4.h"
#include "engine/db_engine.h"
#include "engine/format/data_page.h"
#include "engine/format/header_page.h"
#include "engine/format/locale.h"
#include "engine/format/usage_map.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "reader_support.h"
#include "run/numbers.h"

namespace vornel::engine {
namespace {

using testing::ReadBytes;
using testing::WriteFile;

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::CopyToTemp;
using testing::CorpusDir;
using testing::HaveProgram;
using testing::RunCommand;
using testing::TempDir;

// Every page offset in these tests is a page number times this size, which holds for the Jet 4 and
// ACE files used here.
constexpr uint32_t kPageSize = 4096;

// Lists the folder's entry names, sorted so that two listings compare equal whatever order the
// directory iterator returns them in.
std::vector<std::string> FolderContents(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Compacts `source` to `destination` expecting a failure numbered `number`
// that names `named`, and nothing new in the destination's folder. Returns
// the failure.
Status ExpectFailure(const fs::path& source, const fs::path& destination, ErrorNumber number,
                     const std::string& named, std::string_view password = {}) {
  // Snapshots the destination's folder before compacting, so any leftover destination or temporary
  // file shows up as a difference in the listing below.
  const auto before = FolderContents(destination.parent_path());
  // Compacts in the general sort order with default options; an empty password stands for none
  // given.
  Status status = DBEngine().CompactDatabase(source, destination, kGeneralLocale, {}, password);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.number(), number) << status.ToString();
  EXPECT_NE(status.message().find(named), std::string::npos) << status.ToString();
  EXPECT_EQ(FolderContents(destination.parent_path()), before) << "no file may be left behind";
  return status;
}

// Each test works on a private copy of the corpus database, so damaging or locking it never
// touches the corpus. The destination sits in the same folder.
class CompactFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VORNEL_REQUIRE_CORPUS();
    source_ = CopyToTemp(CorpusDir() / "jet4/test2003.mdb", dir_.path());
    // Not created here: CompactDatabase refuses a destination that already exists.
    destination_ = dir_.path() / "test2003.tmp";
  }
  TempDir dir_;
  fs::path source_;
  fs::path destination_;
};

TEST_F(CompactFailureTest, ContractErrors) {
  // A source that does not exist must be named by its own file name in the failure.
  ExpectFailure(dir_.path() / "missing.mdb", destination_, ErrorNumber::kFileNotFound,
                "missing.mdb");

  // An existing destination is refused and must keep its bytes; the check below proves nothing was
  // written over it.
  WriteFile(destination_, {'k', 'e', 'e', 'p'});
  ExpectFailure(source_, destination_, ErrorNumber::kDatabaseAlreadyExists, "test2003.tmp");
  EXPECT_EQ(ReadBytes(destination_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  fs::remove(destination_);

  // A lock file beside the source blocks it whatever the case of its extension; each lock is
  // removed before the next case.
  for (const char* lock : {"test2003.ldb", "test2003.LDB"}) {
    WriteFile(dir_.path() / lock, "");
    ExpectFailure(source_, destination_, ErrorNumber::kDatabaseInUse, lock);
    fs::remove(dir_.path() / lock);
  }
  // A .laccdb lock beside an .mdb does not block it, so this compaction must succeed.
  WriteFile(dir_.path() / "test2003.laccdb", "");  // another kind's lock: no matter
  ASSERT_TRUE(DBEngine().CompactDatabase(source_, destination_, kGeneralLocale).ok());
  fs::remove(destination_);
  fs::remove(dir_.path() / "test2003.laccdb");

  const fs::path accdb = CopyToTemp(CorpusDir() / "ace/test2010.accdb", dir_.path());
  WriteFile(dir_.path() / "test2010.laccdb", "");
  // For an .accdb the .laccdb lock blocks it, and the failure names the lock file rather than the
  // database.
  ExpectFailure(accdb, dir_.path() / "test2010.tmp", ErrorNumber::kDatabaseInUse,
                "test2010.laccdb");
  // An .accde copy with the same stem is blocked by the same test2010.laccdb, so the lock's name
  // follows the stem and not the extension.
  fs::copy_file(accdb, dir_.path() / "test2010.accde");
  ExpectFailure(dir_.path() / "test2010.accde", dir_.path() / "test2010.tmp",
                ErrorNumber::kDatabaseInUse, "test2010.laccdb");

  const fs::path encrypted = CopyToTemp(CorpusDir() / "ace/agile-encrypted.accdb", dir_.path());
  // An encrypted database fails the same way with no password and with a wrong one, and both
  // failures name the source.
  ExpectFailure(encrypted, dir_.path() / "agile.tmp", ErrorNumber::kNotValidPassword,
                "agile-encrypted.accdb");
  ExpectFailure(encrypted, dir_.path() / "agile.tmp", ErrorNumber::kNotValidPassword,
                "agile-encrypted.accdb", "wrong");

  // A connect string that does not parse is an invalid argument rather than a numbered database
  // failure, and it creates no destination.
  Status bad_locale = DBEngine().CompactDatabase(source_, destination_, ";LANGID=banana");
  EXPECT_EQ(bad_locale.kind(), Status::Kind::kInvalidArgument);
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(CompactFailureTest, PasswordIsRequiredAndKept) {
  const fs::path source = CopyToTemp(CorpusDir() / "jet4/password2003.mdb", dir_.path());
  const fs::path copy = dir_.path() / "password2003.tmp";
  // Both a missing and a wrong password are refused before anything is written.
  ExpectFailure(source, copy, ErrorNumber::kNotValidPassword, "password2003.mdb");
  ExpectFailure(source, copy, ErrorNumber::kNotValidPassword, "password2003.mdb", "wrong");
  ASSERT_TRUE(DBEngine().CompactDatabase(source, copy, kGeneralLocale, {}, "password").ok());
  std::unique_ptr<Database> db;
  // With no password the copy refuses to open, so the source's password was carried into it rather
  // than dropped.
  EXPECT_EQ(Database::Open(copy, "", &db).number(), ErrorNumber::kNotValidPassword);
  EXPECT_TRUE(Database::Open(copy, "password", &db).ok());
}

// Damage in any structure the copy is built from stops the compaction.
TEST_F(CompactFailureTest, DamagedSourcesFailCleanly) {
  std::unique_ptr<Database> db;
  // Opens the intact source first to learn where Table1's first data page and first index root
  // lie, so each case can damage a real structure.
  ASSERT_TRUE(Database::Open(source_, "", &db).ok());
  TableDefinition table;
  ASSERT_TRUE(db->OpenTable("Table1", &table).ok());
  UsageMap data_pages;
  ASSERT_TRUE(ReadUsageMap(db->pages(), table.owned_map, &data_pages).ok());
  ASSERT_FALSE(data_pages.pages.empty());
  ASSERT_FALSE(table.real_indexes.empty());
  const uint32_t data_page = data_pages.pages.front();
  const uint32_t index_root = table.real_indexes.front().first_page;
  // Closes the database before the file is rewritten, so the reads below see only the damaged
  // bytes.
  db.reset();

  const std::vector<uint8_t> good = ReadBytes(source_);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // 3 * 4096 keeps only pages 0 to 2. The second case drops 2048 + 9 * 4096 bytes, nine and a half
  // pages, so the file ends halfway through a page.
  const Case cases[] = {
      {"truncated after the catalog", [](auto& f) { f.resize(3 * kPageSize); }},
      {"truncated mid-page", [](auto& f) { f.resize(f.size() - kPageSize / 2 - 9 * kPageSize); }},
      {"catalog definition zeroed",
       [](auto& f) { std::fill_n(f.begin() + 2 * kPageSize, kPageSize, 0); }},
      {"data page of the wrong type", [&](auto& f) { f[data_page * kPageSize] = 0x04; }},
      {"row offset past the page",
       [&](auto& f) {
         // Per the case's label, these two bytes hold a row offset. Read low byte first they give
         // 0x1FFF, 8191, which lies past a 4096-byte page.
         f[data_page * kPageSize + 14] = 0xFF;
         f[data_page * kPageSize + 15] = 0x1F;
       }},
      {"index root zeroed",
       [&](auto& f) { std::fill_n(f.begin() + index_root * kPageSize, kPageSize, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the intact bytes, so one damage never stacks on another.
    std::vector<uint8_t> damaged = good;
    c.damage(damaged);
    WriteFile(source_, damaged);
    const Status status =
        ExpectFailure(source_, destination_, ErrorNumber::kNotDatabaseOrDamaged, "test2003.mdb");
    EXPECT_EQ(status.file(), source_.string());
    // A damaged source must also report a page, not only the file.
    EXPECT_TRUE(status.page().has_value()) << status.ToString();
    EXPECT_EQ(ReadBytes(source_), damaged) << "the source is never written";
  }
}

// Rows listed by a primary key have their long values read on helper
// threads: a value that does not read there stops the compaction as it
// would on one thread, naming its page, and leaves nothing.
TEST_F(CompactFailureTest, LongValueReadAheadThatFailsStopsTheCompaction) {
  // This corpus file has long values stored in chains, which the table copy reads ahead on helper
  // threads.
  const fs::path churned = CopyToTemp(CorpusDir() / "jet4/churn2003.mdb", dir_.path());
  uint32_t chain_page = 0;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(churned, "", &db).ok());
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable("Clientes", &table).ok());
    const std::optional<LongValueRef> chain = FirstChain(*db, table);
    ASSERT_TRUE(chain.has_value());
    // The page where Table1's first long-value chain begins; zeroing it breaks that value alone.
    chain_page = chain->first.page;
  }
  std::vector<uint8_t> damaged = ReadBytes(churned);
  // The page number is widened to 64 bits before the multiply, so the byte offset cannot wrap in
  // 32-bit arithmetic.
  std::fill_n(damaged.begin() + uint64_t{chain_page} * kPageSize, kPageSize, 0);
  WriteFile(churned, damaged);
  const Status status = ExpectFailure(churned, dir_.path() / "churn2003.tmp",
                                      ErrorNumber::kNotDatabaseOrDamaged, "churn2003.mdb");
  // The failure must carry the zeroed page itself, even though the read that found it ran on
  // another thread.
  EXPECT_EQ(status.page(), chain_page) << status.ToString();
  EXPECT_EQ(ReadBytes(churned), damaged) << "the source is never written";
}

// Damage a scan could pass over unseen: a data page that Table1's usage map
// lists but whose owner field names another table (its rows would vanish
// from the copy and from the counts that verify it alike), and a catalog
// whose Id column is not a Long (no table would have a place). Both fail
// with the page, and the offset where it is known, as fields and on
// vornel-db's lines.
TEST_F(CompactFailureTest, HiddenDamageIsReportedWithItsPlace) {
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(source_, "", &db).ok());
  TableDefinition table1, table2, catalog;
  ASSERT_TRUE(db->OpenTable("Table1", &table1).ok());
  ASSERT_TRUE(db->OpenTable("Table2", &table2).ok());
  // Table 2 is opened by number: it is the catalog whose definition page this test patches.
  ASSERT_TRUE(db->OpenTable(2, &catalog).ok());
  UsageMap data_pages;
  ASSERT_TRUE(ReadUsageMap(db->pages(), table1.owned_map, &data_pages).ok());
  ASSERT_FALSE(data_pages.pages.empty());
  const uint32_t data_page = data_pages.pages.front();
  const Column* id = catalog.FindColumn("Id");
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(id->type, ColumnType::kLong);
  // Without this the Id column's type byte could lie on a later page, and the offset computed next
  // would miss it.
  ASSERT_EQ(catalog.pages.size(), 1u) << "the Id column block lies on page 2 itself";
  // Absolute file offset of the Id column's type byte: page 2 starts at 8192, plus the column
  // block's offset within that page.
  const size_t id_type_at = 2 * kPageSize + id->block_offset;
  db.reset();

  const std::vector<uint8_t> good = ReadBytes(source_);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t page;
    std::optional<uint32_t> offset;
  };
  // The first case expects the owner field's offset as well as the page. The second expects only
  // page 2, with no offset.
  const Case cases[] = {
      {"data page owned by another table",
       [&](auto& f) {
         // Writes Table2's page number into the four-byte owner field, low byte first.
         for (int i = 0; i < 4; ++i)
           f[data_page * kPageSize + kDataPageOwnerOffset + i] = uint8_t(table2.page >> (8 * i));
       },
       data_page, kDataPageOwnerOffset},
      {"catalog Id stored as a Single",
       [&](auto& f) { f[id_type_at] = static_cast<uint8_t>(ColumnType::kSingle); }, 2,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = good;
    c.damage(damaged);
    WriteFile(source_, damaged);
    const auto before = FolderContents(dir_.path());
    Status status = DBEngine().CompactDatabase(source_, destination_, kGeneralLocale, {}, "");
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged) << status.ToString();
    EXPECT_EQ(status.file(), source_.string());
    EXPECT_EQ(status.page(), c.page) << status.ToString();
    EXPECT_EQ(status.offset(), c.offset) << status.ToString();
    EXPECT_EQ(FolderContents(dir_.path()), before) << "no file may be left behind";

    // The command-line tool must report the same failure: exit code 2, the failure number 3049
    // tested here, and one indented line each for the file, the page and, when known, the offset.
    const CommandResult cli =
        RunCommand({VORNEL_DB_TOOL, "compact", source_.string(), destination_.string()});
    EXPECT_EQ(cli.exit_code, 2);
    EXPECT_NE(cli.err.find("3049"), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find("  arquivo: " + source_.string() + "\n"), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find("  página: " + std::to_string(c.page) + "\n"), std::string::npos)
        << cli.err;
    if (c.offset) {
      EXPECT_NE(cli.err.find("  deslocamento: " + std::to_string(*c.offset) + "\n"),
                std::string::npos)
          << cli.err;
    }
  }
}

// A file system mounted for the test; skips when mounting is not allowed.
class Mount {
 public:
  // Mounting needs privileges the test may lack; a failed mount only leaves mounted_ false, and
  // the caller skips.
  Mount(const fs::path& at, const char* options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~Mount() {
    // Unmounts only what this object mounted.
    if (mounted_) ::umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }
  // Remounts the same tmpfs read-only. If the remount fails, mounted() turns false and the caller
  // skips.
  void MakeReadOnly() {
    mounted_ =
        mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(CompactFailureTest, FullDiskLeavesNothing) {
  // A 200k tmpfs is too small for the copy, so the write runs out of room partway and must remove
  // what it wrote.
  Mount small(dir_.path() / "small", "size=200k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ExpectFailure(source_, dir_.path() / "small" / "test2003.tmp", ErrorNumber::kNoRoomForCopy,
                "test2003.tmp");
}

TEST_F(CompactFailureTest, ReadOnlyFolderLeavesNothing) {
  Mount read_only(dir_.path() / "ro", "size=1m");
  if (!read_only.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The folder exists before the remount, so the failure comes from creating a file in it, not
  // from a missing folder.
  read_only.MakeReadOnly();
  if (!read_only.mounted()) GTEST_SKIP() << "cannot remount read-only here";
  ExpectFailure(source_, dir_.path() / "ro" / "test2003.tmp", ErrorNumber::kPermissionDenied,
                "test2003.tmp");
}

// Index sorts and the row map spill past their memory (a small sort memory
// here) to the scratch folder, $TMPDIR: one missing or full fails the
// compaction naming it, with the system's number (a full one 3026, as a
// full destination), and leaves no copy; one that exists takes the spills.
// (Spills once went to /tmp whatever $TMPDIR said.)
TEST_F(CompactFailureTest, SpillsGoToTheScratchFolder) {
  const fs::path churned = CopyToTemp(CorpusDir() / "jet4/churn2003.mdb", dir_.path());
  const fs::path copy = dir_.path() / "copy.mdb";
  CompactOptions spilling;
  // A 4096-byte sort memory forces the index sorts and the row map to spill even for this small
  // file.
  spilling.sort_memory_bytes = 4096;
  Mount full(dir_.path() / "full", "size=64k");
  // Fills the 64k tmpfs with 4096-byte blocks until a write or flush fails, so the first spill
  // finds no room.
  if (full.mounted()) {
    std::ofstream filler(dir_.path() / "full" / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  struct Case {
    const char* what;
    fs::path folder;
    ErrorNumber number;
  };
  const Case cases[] = {
      {"missing", dir_.path() / "missing", ErrorNumber::kFileNotFound},
      {"full", dir_.path() / "full", ErrorNumber::kNoRoomForCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The full case needs the tmpfs; without it only the missing-folder case runs.
    if (c.number == ErrorNumber::kNoRoomForCopy && !full.mounted()) continue;  // no tmpfs here
    // Points the scratch folder at this case's folder for the compaction that follows.
    testing::ScratchFolderSetTo scratch(c.folder);
    const Status status =
        DBEngine().CompactDatabase(churned, copy, kGeneralLocale, spilling, /*password=*/"");
    EXPECT_EQ(status.number(), c.number) << status.ToString();
    // The message must quote the scratch folder and mention TMPDIR, so the user can tell which
    // setting to change.
    EXPECT_NE(status.message().find("'" + c.folder.string() + "'"), std::string::npos)
        << status.ToString();
    EXPECT_NE(status.message().find("TMPDIR"), std::string::npos) << status.ToString();
    EXPECT_FALSE(fs::exists(copy));
  }
  // With a folder that exists the same compaction succeeds, and its spills must be removed once
  // they are used.
  fs::create_directory(dir_.path() / "scratch");
  testing::ScratchFolderSetTo scratch(dir_.path() / "scratch");
  const Status status =
      DBEngine().CompactDatabase(churned, copy, kGeneralLocale, spilling, /*password=*/"");
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_TRUE(fs::is_empty(dir_.path() / "scratch")) << "spills leave no file behind";
}

// The copy's pages are written by a thread of their own: a write that fails
// there (an I/O error injected into its first pwrite) must still fail the
// compaction, with its number and the destination named, and leave nothing.
TEST_F(CompactFailureTest, FailedWriteOnTheWriterThreadLeavesNothing) {
  // The failure is injected into the tool's system calls, so the test needs strace and runs the
  // compaction as a separate process.
  VORNEL_REQUIRE(HaveProgram("strace"), "strace not installed");
  const auto before = FolderContents(dir_.path());
  // -f follows every thread, including the writer, and the trace goes to /dev/null. The inject
  // option makes the first pwrite64 fail with EIO, and the tool must surface that failure.
  CommandResult result =
      RunCommand({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                  "inject=pwrite64:error=EIO:when=1", VORNEL_DB_TOOL, "compact", source_.string(),
                  destination_.string()});
  EXPECT_NE(result.exit_code, 0) << result.out;
  EXPECT_NE(result.err.find("test2003.tmp"), std::string::npos) << result.err;
  // Expects the failure number 75 somewhere in the message, as this test requires for the failed
  // write.
  EXPECT_NE(result.err.find("75"), std::string::npos) << result.err;
  EXPECT_EQ(FolderContents(dir_.path()), before) << "no file may be left behind";
}

// Another file taking the destination's name while the copy is written is
// never replaced.
TEST_F(CompactFailureTest, CommitNeverReplacesAFile) {
  std::unique_ptr<OutputFile> out;
  // Drives OutputFile directly so that another file can take the destination's name between
  // writing a page and committing.
  ASSERT_TRUE(OutputFile::Create(destination_, kPageSize, 0, &out).ok());
  std::vector<uint8_t> page(kPageSize, 7);
  ASSERT_TRUE(out->WritePage(out->AllocatePage(), page).ok());
  // The intruding file appears only after the output was created and written to, so Commit itself
  // must notice it.
  WriteFile(destination_, {'m', 'i', 'n', 'e'});
  Status committed = out->Commit();
  EXPECT_EQ(committed.number(), ErrorNumber::kDatabaseAlreadyExists) << committed.ToString();
  out.reset();
  EXPECT_EQ(ReadBytes(destination_), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  // After the output is destroyed only the source and the intruding file remain: the output's own
  // file was removed, and the intruder was kept.
  EXPECT_EQ(FolderContents(dir_.path()),
            (std::vector<std::string>{"test2003.mdb", "test2003.tmp"}));
}

// The source rewritten with a changed header: `edit` works on the unmasked
// header page; `encode_key`, when not 0, becomes the database key and every
// page after the header is RC4-encoded with it.
void RewriteSource(const fs::path& path, const std::function<void(std::vector<uint8_t>&)>& edit,
                   uint32_t encode_key = 0) {
  std::vector<uint8_t> file = ReadBytes(path);
  // The header is masked on disk. It is unmasked so that edit sees plain fields, then masked again
  // with the same toggle before being written back.
  std::vector<uint8_t> header(file.begin(), file.begin() + kPageSize);
  EXPECT_TRUE(ToggleHeaderMask(header, JetVersion::kJet4));
  edit(header);
  if (encode_key != 0) {
    // Stores the key in the header at 0x3E, low byte first.
    for (int i = 0; i < 4; ++i) header[0x3E + i] = static_cast<uint8_t>(encode_key >> (8 * i));
    // Page 0, the header, stays plain. Each later page is encoded with the key and its own page
    // number; a trailing partial page is left as it is.
    for (size_t page = 1; page < file.size() / kPageSize; ++page)
      EXPECT_TRUE(Rc4ApplyPage(encode_key, static_cast<uint32_t>(page),
                               std::span<uint8_t>(file.data() + page * kPageSize, kPageSize)));
  }
  EXPECT_TRUE(ToggleHeaderMask(header, JetVersion::kJet4));
  std::copy(header.begin(), header.end(), file.begin());
  WriteFile(path, file);
}

TEST_F(CompactFailureTest, EncodedDatabaseStaysEncoded) {
  constexpr uint32_t kKey = 0x5A17C0DE;
  // The edit does nothing: only the key is installed and the pages encoded.
  RewriteSource(
      source_, [](auto&) {}, kKey);
  Status status = DBEngine().CompactDatabase(source_, destination_, kGeneralLocale);
  ASSERT_TRUE(status.ok()) << status.ToString();
  // Compares the copy against the now encoded source, so verification has to decode both.
  Status verified = DBEngine().VerifyCompactedCopy(source_, destination_);
  EXPECT_TRUE(verified.ok()) << verified.ToString();

  std::unique_ptr<Database> copy;
  ASSERT_TRUE(Database::Open(destination_, "", &copy).ok());
  EXPECT_EQ(copy->header().database_key, kKey);
  std::vector<uint8_t> file = ReadBytes(destination_);
  std::span<uint8_t> catalog(file.data() + 2 * kPageSize, kPageSize);
  // Page 2 of the copy is read raw. Encoded, its first byte must differ from 0x02, and decoding
  // with the source's key and page number 2 must give 0x02 back.
  EXPECT_NE(catalog[0], 0x02) << "pages are stored encoded";
  EXPECT_TRUE(Rc4ApplyPage(kKey, 2, catalog));
  EXPECT_EQ(catalog[0], 0x02) << "and decode with the source's key";

  // Outside CI a missing mdb-export only skips the comparison; under CI its absence fails the
  // test.
  EXPECT_TRUE(HaveProgram("mdb-export") || !testing::InCi()) << "mdbtools is required under CI";
  if (HaveProgram("mdb-export")) {
    // mdbtools decodes the copy's pages with its key; rows come in key order.
    auto sorted_lines = [](const fs::path& file) {
      std::string text = RunCommand({"mdb-export", file.string(), "Table1"}).out;
      std::vector<std::string> lines;
      // Splits the output on newlines; any text after the last newline is dropped.
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1)
        lines.push_back(text.substr(start, end - start));
      // Lines are sorted because the copy's row order need not match the original's.
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    // Compares against the untouched corpus file, so rows survive both the encoding and the
    // compaction.
    EXPECT_EQ(sorted_lines(destination_), sorted_lines(CorpusDir() / "jet4/test2003.mdb"));
  }
}

TEST_F(CompactFailureTest, CommandLine) {
  // With only one path given, the command exits with 1 rather than the failure code 2.
  CommandResult usage = RunCommand({VORNEL_DB_TOOL, "compact", source_.string()});
  EXPECT_EQ(usage.exit_code, 1);
  CommandResult missing =
      RunCommand({VORNEL_DB_TOOL, "compact", (dir_.path() / "nope.mdb").string(), destination_});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("53"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("nope.mdb"), std::string::npos) << missing.err;

  CommandResult done = RunCommand({VORNEL_DB_TOOL, "compact", source_.string(), destination_});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  // Sizes are read after the run. The space recovered is before minus after, grouped the same way
  // as the tool's output.
  const auto before = static_cast<int64_t>(fs::file_size(source_));
  const auto after = static_cast<int64_t>(fs::file_size(destination_));
  // Sizes are shown as everywhere else in Portuguese: "1.318.912 bytes".
  EXPECT_NE(done.out.find("Antes: " + run::GroupedNumber(before) + " bytes"), std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("Depois: " + run::GroupedNumber(after) + " bytes"), std::string::npos);
  EXPECT_NE(done.out.find("Espaço recuperado: " + run::GroupedNumber(before - after) + " bytes ("),
            std::string::npos);
  // No note is printed when the sort order is general.
  EXPECT_EQ(done.out.find("Nota:"), std::string::npos) << "General sort order: no note";
}

// A database in another sort order keeps it (its text keys are encoded in
// it), and the command says so.
TEST_F(CompactFailureTest, OtherSortOrderIsKeptAndReported) {
  // Sets the sort-order field at 0x6E to 0x0416, stored low byte first.
  RewriteSource(source_, [](std::vector<uint8_t>& header) {
    header[0x6E] = 0x16;  // 0x0416, Portuguese (Brazil)
    header[0x6F] = 0x04;
  });
  CommandResult done = RunCommand({VORNEL_DB_TOOL, "compact", source_.string(), destination_});
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.out.find("Nota:"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("0x0416"), std::string::npos) << done.out;
  std::unique_ptr<Database> copy;
  ASSERT_TRUE(Database::Open(destination_, "", &copy).ok());
  // The copy keeps the source's sort order instead of taking the general order it was compacted
  // with.
  EXPECT_EQ(copy->header().sort_order_lcid, 0x0416);
  Status verified = DBEngine().VerifyCompactedCopy(source_, destination_);
  EXPECT_TRUE(verified.ok()) << verified.ToString();
}

// A table linked through ODBC may cache its definition on a page named by
// its Id: that definition moves with the others and the Id follows it.
TEST_F(CompactFailureTest, CachedDefinitionOfALinkedTableMoves) {
  // Turn Table1's catalog row into an ODBC link (Type 4) that caches it.
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(source_, "", &db).ok());
  TableDefinition catalog;
  ASSERT_TRUE(db->OpenTable(2, &catalog).ok());
  const Column* name = catalog.FindColumn("Name");
  const Column* type = catalog.FindColumn("Type");
  size_t type_offset = 0;
  // Scans the catalog for Table1's row to find its Type field's absolute place in the file.
  RowCursor rows(*db, catalog);
  FieldBytes field;
  Value value;
  while (rows.Next()) {
    ASSERT_TRUE(rows.Field(*name, &field).ok());
    ASSERT_TRUE(db->DecodeField(*name, field, &value).ok());
    if (value.text != "Table1") continue;
    ASSERT_TRUE(rows.Field(*type, &field).ok());
    std::vector<uint8_t> page;
    ASSERT_TRUE(db->pages().ReadPage(rows.data_location().page, &page).ok());
    DataPage parsed;
    ASSERT_TRUE(DataPage::Parse(db->format(), page, rows.data_location().page, "x", &parsed).ok());
    // Absolute offset = page * 4096 + the row's slot start + the field's distance from the start
    // of the raw row. It is never 0, because the catalog lies on page 2 or later.
    type_offset = size_t{rows.data_location().page} * kPageSize +
                  parsed.slot(rows.data_location().row).start +
                  static_cast<size_t>(field.bytes.data() - rows.raw_row().data());
  }
  ASSERT_NE(type_offset, 0u);
  TableDefinition table1;
  // Table1's columns are read before the change, to compare with the cached definition in the
  // copy.
  ASSERT_TRUE(db->OpenTable("Table1", &table1).ok());
  db.reset();
  std::vector<uint8_t> file = ReadBytes(source_);
  // Sets the Type byte to 4 in the source file itself.
  file[type_offset] = 4;
  WriteFile(source_, file);

  ASSERT_TRUE(DBEngine().CompactDatabase(source_, destination_, kGeneralLocale).ok());
  std::unique_ptr<Database> copy;
  ASSERT_TRUE(Database::Open(destination_, "", &copy).ok());
  // Table1 is no longer found as a local table.
  EXPECT_EQ(copy->FindTable("Table1"), nullptr) << "no longer a local table";
  TableDefinition copied_catalog;
  ASSERT_TRUE(copy->OpenTable(2, &copied_catalog).ok());
  const Column* id = copied_catalog.FindColumn("Id");
  RowCursor copied_rows(*copy, copied_catalog);
  uint32_t linked_id = 0;
  // Finds the Id stored in the copy's catalog row for Table1.
  while (copied_rows.Next()) {
    ASSERT_TRUE(copied_rows.Field(*copied_catalog.FindColumn("Name"), &field).ok());
    ASSERT_TRUE(copy->DecodeField(*copied_catalog.FindColumn("Name"), field, &value).ok());
    if (value.text != "Table1") continue;
    ASSERT_TRUE(copied_rows.Field(*id, &field).ok());
    ASSERT_TRUE(copy->DecodeField(*id, field, &value).ok());
    linked_id = static_cast<uint32_t>(value.integer);
  }
  ASSERT_NE(linked_id, 0u);
  // The Id must name a page inside the copy, so it was renumbered with the moved definition rather
  // than kept from the source.
  EXPECT_LT(linked_id, copy->pages().page_count());
  TableDefinition cached;
  ASSERT_TRUE(copy->OpenTable(linked_id, &cached).ok()) << "the Id names the moved definition";
  // The definition at that page has Table1's columns in the same order and with the same names.
  ASSERT_EQ(cached.columns.size(), table1.columns.size());
  for (size_t i = 0; i < cached.columns.size(); ++i)
    EXPECT_EQ(cached.columns[i].name, table1.columns[i].name);
}

TEST(LocaleTest, ConnectStrings) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t language_id;
    uint16_t code_page;
  };
  // Keys match in any case and spaces around them are trimmed; 1046 decimal equals 0x0416. An
  // empty string gives 0x0409 and 1252. A value above 16 bits, a PWD key and LANGID with no value
  // are all refused.
  const Case cases[] = {
      {";LANGID=0x0409;CP=1252;COUNTRY=0", true, 0x0409, 1252},
      {"langid=1046; cp = 1252 ;", true, 1046, 1252},
      {"", true, 0x0409, 1252},
      {";LANGID=0x0416", true, 0x0416, 1252},
      {";LANGID=banana", false, 0, 0},
      {";LANGID=0x10000", false, 0, 0},
      {";PWD=secret", false, 0, 0},
      {";LANGID", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Locale locale;
    Status status = ParseLocale(c.text, &locale);
    EXPECT_EQ(status.ok(), c.ok) << status.ToString();
    // A refused string leaves nothing to check.
    if (!c.ok) continue;
    EXPECT_EQ(locale.language_id, c.language_id);
    EXPECT_EQ(locale.code_page, c.code_page);
    // The general sort order means exactly the language id 0x0409.
    EXPECT_EQ(locale.is_general_sort_order(), c.language_id == 0x0409);
  }
}

}  // namespace
}  // namespace vornel::engine

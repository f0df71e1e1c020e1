// The run journal read back as the next start reads it: the last complete
// record counts, a record torn by a crash is ignored, any name survives the
// trip, and a journal can only name files of its own folder.
#include "run/journal.h"

#include "files/file_system.h"
#include "run/recovery.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::Journal;
using run::JournalEntry;
using run::JournalPhase;
using run::JournalRecord;

bool ReadBack(const fs::path& folder, JournalRecord* record) {
  return run::LastRecordIn(ReadFile(run::JournalPath(folder.string())), record);
}

TEST(JournalTest, TheLastCompleteRecordCounts) {
  TempDir dir;
  JournalRecord compacting;
  compacting.entries.push_back(
      {"tab\there.mdb", "tab\there.old", "tab\there.tmp", "tab\there.mdb", -1, "", {}});
  // A backslash where a name may hold one (not on Windows, where it
  // separates folders).
  const std::string odd = files::IsPlainName("a\\b") ? "new\nline\\" : "new\nline";
  compacting.entries.push_back(
      {odd + ".mdb", odd + ".old", odd + ".tmp", odd + ".XYZ", -1, "", {}});
  JournalRecord renaming = compacting;
  renaming.phase = JournalPhase::kRenaming;
  renaming.entries[0].copy_size = 4096;
  renaming.entries[0].copy_checksum = std::string(64, 'a');
  // The largest identity a file system may give (64 bits) survives too.
  renaming.entries[0].original = {8192, {1700000000, 999999999}, {}, 2049, UINT64_MAX};

  std::unique_ptr<Journal> journal;
  files::FileError error;
  ASSERT_TRUE(Journal::Start(dir.path().string(), compacting, &journal, &error)) << error.message;
  std::unique_ptr<Journal> second;
  EXPECT_FALSE(Journal::Start(dir.path().string(), compacting, &second, &error));
  EXPECT_EQ(58, error.Number());
  JournalRecord read;
  ASSERT_TRUE(ReadBack(dir.path(), &read));
  EXPECT_EQ(JournalPhase::kCompacting, read.phase);
  ASSERT_TRUE(journal->Append(renaming, &error)) << error.message;
  ASSERT_TRUE(ReadBack(dir.path(), &read));
  EXPECT_EQ(JournalPhase::kRenaming, read.phase);
  ASSERT_EQ(2u, read.entries.size());
  EXPECT_EQ("tab\there.mdb", read.entries[0].database);
  EXPECT_EQ(odd + ".XYZ", read.entries[1].final_name);
  EXPECT_EQ(4096, read.entries[0].copy_size);
  EXPECT_EQ(std::string(64, 'a'), read.entries[0].copy_checksum);
  EXPECT_TRUE(read.entries[0].original.NotWrittenSince(renaming.entries[0].original));
  EXPECT_EQ(-1, read.entries[1].copy_size);
  EXPECT_EQ(-1, read.entries[1].original.size);

  // Cut anywhere inside the second record, the first one counts.
  const std::string whole = ReadFile(run::JournalPath(dir.path().string()));
  const size_t second_start = whole.find("vornel journal 1 renaming");
  for (size_t cut : {second_start + 10, whole.size() - 30, whole.size() - 1}) {
    WriteFile(run::JournalPath(dir.path().string()), whole.substr(0, cut));
    ASSERT_TRUE(ReadBack(dir.path(), &read)) << cut;
    EXPECT_EQ(JournalPhase::kCompacting, read.phase) << cut;
  }
  // Torn inside the first, nothing counts.
  WriteFile(run::JournalPath(dir.path().string()), whole.substr(0, second_start - 5));
  EXPECT_FALSE(ReadBack(dir.path(), &read));
  ASSERT_TRUE(journal->Finish(&error)) << error.message;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A line of an earlier version has no fingerprint and still reads (the
// original then unknown); a fingerprint that is not five numbers in range is
// no line of a journal.
TEST(JournalTest, TheOriginalsFingerprintIsReadOrRefusedWhole) {
  TempDir dir;
  const std::string names = "a.mdb\ta.old\ta.tmp\ta.mdb\t4\t" + std::string(64, 'a');
  struct Line {
    std::string tail;  // after the checksum
    bool reads;
    int64_t size;  // of the original read
  };
  const std::vector<Line> lines = {{"", true, -1},
                                   {"\t-", true, -1},
                                   {"\t8,1700000000,5,2049,18446744073709551615", true, 8},
                                   {"\t8,1700000000,5,2049", false, 0},
                                   {"\t8,1700000000,1000000000,2049,7", false, 0},
                                   {"\t8,1700000000,5,2049,18446744073709551616", false, 0},
                                   {"\t8,-1,5,2049,7", false, 0}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.tail);
    const std::string body = "vornel journal 1 renaming\n" + names + line.tail + "\n";
    WriteFile(dir.path() / "body", body);
    int64_t size = 0;
    std::string sha;
    files::FileError error;
    ASSERT_TRUE(run::ChecksumOfFile((dir.path() / "body").string(), &size, &sha, &error));
    JournalRecord read;
    EXPECT_EQ(line.reads, run::LastRecordIn(body + "end " + sha + "\n", &read));
    if (line.reads) {
      EXPECT_EQ(line.size, read.entries.at(0).original.size);
    }
  }
}

// A journal is text anyone may edit: one naming a path (another folder, the
// folder's parent) is refused as a whole, and recovery then touches nothing.
TEST(JournalTest, ANameOutsideTheFolderIsRefused) {
  TempDir dir;
  for (const std::string& name :
       {std::string("../a.mdb"), std::string(".."), std::string("sub/a.mdb")}) {
    SCOPED_TRACE(name);
    JournalRecord record;
    record.phase = JournalPhase::kRenaming;
    record.entries.push_back({"a.mdb", "a.old", name, "a.mdb", -1, "", {}});
    std::unique_ptr<Journal> journal;
    files::FileError error;
    ASSERT_TRUE(Journal::Start(dir.path().string(), record, &journal, &error)) << error.message;
    JournalRecord read;
    EXPECT_FALSE(ReadBack(dir.path(), &read));
    ASSERT_TRUE(journal->Finish(&error)) << error.message;
  }
}

// The journal of a run still working is locked: the recovery a window or a
// second run starts meanwhile leaves its folder alone.
TEST(JournalTest, RecoveryLeavesALiveRunsFolderAlone) {
  TempDir dir;
  WriteFile(dir.path() / "a.old", "original");
  WriteFile(dir.path() / "a.tmp", "copy");
  JournalRecord record;
  record.phase = JournalPhase::kRenaming;
  record.entries.push_back({"a.mdb", "a.old", "a.tmp", "a.mdb", 4, std::string(64, 'a'), {}});
  std::unique_ptr<Journal> journal;
  files::FileError error;
  ASSERT_TRUE(Journal::Start(dir.path().string(), record, &journal, &error)) << error.message;
  const run::RecoveryReport recovered = run::RecoverFolder(dir.path().string());
  EXPECT_TRUE(recovered.ok) << recovered.text;
  EXPECT_EQ("", recovered.text);
  EXPECT_EQ("original", ReadFile(dir.path() / "a.old"));
  EXPECT_EQ("copy", ReadFile(dir.path() / "a.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.mdb"));
  ASSERT_TRUE(journal->Finish(&error)) << error.message;
}

}  // namespace
}  // namespace vornel::testing

// The run journal read back as the next start reads it: the last whole
// record counts, what follows it and is not whole is told as cut or damaged,
// any name survives the trip, and a journal can only name files of its own
// folder.
#include "run/journal.h"

#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "files/file_system.h"
#include "files/folder_lock.h"
#include "run/recovery.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::Journal;
using run::JournalEntry;
using run::JournalPhase;
using run::JournalRecord;

using run::JournalDamage;

bool ReadBack(const fs::path& folder, JournalRecord* record, JournalDamage* after = nullptr) {
  run::JournalReading reading = run::ReadJournal(ReadFile(run::JournalPath(folder.string())));
  if (after) *after = reading.after;
  *record = std::move(reading.record);
  return reading.found;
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

  ASSERT_TRUE(journal->Finish(&error)) << error.message;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A journal of two records cut or with one byte changed, at every byte of
// each: the last whole record counts, and what follows it is told.
TEST(JournalTest, ACutOrDamagedRecordIsToldAndTheWholeOneBeforeItCounts) {
  JournalRecord compacting;
  compacting.entries.push_back({"a.mdb", "a.old", "a.tmp", "a.mdb", -1, "", {}});
  compacting.entries.push_back({"c.accdb", "c.old", "c.tmp", "c.mdb", -1, "", {}});
  JournalRecord renaming = compacting;
  renaming.phase = JournalPhase::kRenaming;
  for (JournalEntry& entry : renaming.entries) {
    entry.copy_size = 98304;
    entry.copy_checksum = std::string(64, 'e');
    entry.original = {118784, {1797274654, 136969356}, {}, 65024, 10953403};
  }
  TempDir dir;
  std::unique_ptr<Journal> journal;
  files::FileError error;
  ASSERT_TRUE(Journal::Start(dir.path().string(), compacting, &journal, &error)) << error.message;
  ASSERT_TRUE(journal->Append(renaming, &error)) << error.message;
  const std::string whole = ReadFile(run::JournalPath(dir.path().string()));
  ASSERT_TRUE(journal->Finish(&error)) << error.message;
  const size_t second = whole.find("vornel journal 2 renaming");
  ASSERT_NE(std::string::npos, second);
  struct Expected {
    bool found;
    JournalPhase phase;
    JournalDamage after;
  };
  const auto expect = [](const std::string& text, const Expected& expected) {
    const run::JournalReading reading = run::ReadJournal(text);
    EXPECT_EQ(expected.found, reading.found);
    if (reading.found) {
      EXPECT_EQ(expected.phase, reading.record.phase);
      EXPECT_EQ(2u, reading.record.entries.size());
    }
    EXPECT_EQ(expected.after, reading.after);
  };
  expect(whole, {true, JournalPhase::kRenaming, JournalDamage::kNone});
  expect(whole.substr(0, second), {true, JournalPhase::kCompacting, JournalDamage::kNone});
  for (size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE(at);
    const bool in_first = at < second;
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    if (in_first) {
      // The later record says all.
      expect(flipped, {true, JournalPhase::kRenaming, JournalDamage::kNone});
      if (at > 0) expect(whole.substr(0, at), {false, {}, JournalDamage::kCut});
    } else {
      // A changed digit of the record's length may make it end past the text.
      const run::JournalReading reading = run::ReadJournal(flipped);
      EXPECT_TRUE(reading.found);
      EXPECT_EQ(JournalPhase::kCompacting, reading.record.phase);
      EXPECT_NE(JournalDamage::kNone, reading.after);
      if (at > second)
        expect(whole.substr(0, at), {true, JournalPhase::kCompacting, JournalDamage::kCut});
    }
  }
  expect("", {false, {}, JournalDamage::kCut});
  expect(std::string(4096, '\0'), {false, {}, JournalDamage::kDamaged});
  // Zeros where a crash left the file longer than what was written.
  expect(whole + std::string(512, '\0'), {true, JournalPhase::kRenaming, JournalDamage::kDamaged});
}

// What a killed earlier version wrote ("vornel journal 1", no length) still
// reads, and is cut or damaged the same way.
TEST(JournalTest, AnEarlierVersionsJournalReads) {
  const auto record = [](const std::string& phase, const std::string& line) {
    const std::string body = "vornel journal 1 " + phase + "\n" + line + "\n";
    TempDir dir;
    WriteFile(dir.path() / "body", body);
    int64_t size = 0;
    std::string sha;
    files::FileError error;
    EXPECT_TRUE(run::ChecksumOfFile((dir.path() / "body").string(), &size, &sha, &error));
    return body + "end " + sha + "\n";
  };
  const std::string first = record("compacting", "a.mdb\ta.old\ta.tmp\ta.mdb\t-\t-");
  const std::string second =
      record("renaming", "a.mdb\ta.old\ta.tmp\ta.mdb\t4\t" + std::string(64, 'a'));
  run::JournalReading reading = run::ReadJournal(first + second);
  ASSERT_TRUE(reading.found);
  EXPECT_EQ(JournalPhase::kRenaming, reading.record.phase);
  EXPECT_EQ(4, reading.record.entries.at(0).copy_size);
  EXPECT_EQ(JournalDamage::kNone, reading.after);
  reading = run::ReadJournal(first + second.substr(0, second.size() - 10));
  EXPECT_EQ(JournalPhase::kCompacting, reading.record.phase);
  EXPECT_EQ(JournalDamage::kCut, reading.after);
  std::string damaged = first + second;
  damaged[first.size() + 30] ^= 1;
  reading = run::ReadJournal(damaged);
  EXPECT_EQ(JournalPhase::kCompacting, reading.record.phase);
  EXPECT_EQ(JournalDamage::kDamaged, reading.after);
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
    const run::JournalReading read = run::ReadJournal(body + "end " + sha + "\n");
    EXPECT_EQ(line.reads, read.found);
    if (line.reads) {
      EXPECT_EQ(line.size, read.record.entries.at(0).original.size);
    }
  }
}

// A journal is text anyone may edit: one naming a path (another folder, the
// folder's parent) is refused as a whole, as damaged, and recovery then
// judges only by the names of the folder itself.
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
    JournalDamage after = JournalDamage::kNone;
    EXPECT_FALSE(ReadBack(dir.path(), &read, &after));
    EXPECT_EQ(JournalDamage::kDamaged, after);
    ASSERT_TRUE(journal->Finish(&error)) << error.message;
  }
}

// A damaged journal costs no file recovery cannot prove redundant: a
// temporary the engine does not find a copy of its database is kept and
// told, one it does find so goes, and a database missing from its name gets
// its backup back when its copy does not verify against it.
TEST(JournalTest, ADamagedJournalDeletesOnlyWhatItProvesRedundant) {
  VORNEL_REQUIRE_CORPUS();
  const fs::path corpus = CorpusDir() / "jet4/test2003.mdb";
  const std::string original = ReadFile(corpus);
  TempDir scratch;
  ASSERT_TRUE(engine::DBEngine()
                  .CompactDatabase(corpus.string(), (scratch.path() / "copy.mdb").string(),
                                   engine::kGeneralLocale)
                  .ok());
  const std::string copy = ReadFile(scratch.path() / "copy.mdb");
  JournalRecord compacting;
  compacting.entries.push_back({"sales.mdb", "sales.old", "sales.tmp", "sales.mdb", -1, "", {}});
  const auto journal_text = [&] {
    TempDir dir;
    std::unique_ptr<Journal> journal;
    files::FileError error;
    EXPECT_TRUE(Journal::Start(dir.path().string(), compacting, &journal, &error));
    const std::string text = ReadFile(run::JournalPath(dir.path().string()));
    journal->Finish(nullptr);
    return text;
  }();
  struct Case {
    const char* label;
    std::string journal;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    const char* told;
  };
  const std::string own_file = "not a database: the user's own file";
  const std::vector<Case> cases = {
      {"no whole record, a temporary of the user's",
       "",
       {{"sales.mdb", original}, {"sales.tmp", own_file}},
       {{"sales.mdb", original}, {"sales.tmp", own_file}},
       "sales.tmp' foi mantido"},
      {"no whole record, a copy of the database",
       journal_text.substr(0, 20),
       {{"sales.mdb", original}, {"sales.tmp", copy}},
       {{"sales.mdb", original}},
       "sales.tmp' foi apagada"},
      {"the renames' record lost, a temporary that is no copy of the backup",
       journal_text + "vornel journal 2 renaming 90\n",
       {{"sales.old", original}, {"sales.tmp", own_file}},
       {{"sales.mdb", original}, {"sales.tmp", own_file}},
       "sales.tmp' foi mantido"},
      {"the renames' record lost, the copy of the backup",
       journal_text + "vornel journal 2 renaming 90\n",
       {{"sales.old", original}, {"sales.tmp", copy}},
       {{"sales.mdb", copy}, {"sales.old", original}},
       "a cópia compactada e conferida foi colocada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) WriteFile(dir.path() / name, bytes);
    WriteFile(run::JournalPath(dir.path().string()), c.journal);
    const run::RecoveryReport recovered = run::RecoverFolder(dir.path().string());
    EXPECT_TRUE(recovered.ok) << recovered.text;
    EXPECT_NE(std::string::npos, recovered.text.find(c.told)) << recovered.text;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      after[entry.path().filename().string()] = ReadFile(entry.path());
    after.erase(files::kFolderLockName);
    EXPECT_EQ(c.after.size(), after.size());
    for (const auto& [name, bytes] : c.after)
      EXPECT_TRUE(after.count(name) && after[name] == bytes) << name;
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

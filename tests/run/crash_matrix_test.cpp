// Runs killed (SIGKILL) or failed (EIO, ENOSPC) at each link, rename, unlink
// and sync they make and at each write of the journal, over a folder of a
// Jet 3, a Jet 4 and an ACE database. The run is a separate program
// (run_driver) under strace, which ends it or fails the call at the chosen
// system call. After a kill, the next start (vornel-db recover) must leave
// every database under its name with its original bytes or a copy that
// verifies, every backup the original, and nothing else in the folder; a
// run started again must then succeed. After a failed call the run itself
// must leave the same, at most with a journal the next start removes.
#include "crash_folder.h"

namespace vornel::testing {
namespace {

// The system calls a run makes that change names or make them durable, and
// the journal's writes.
const char* const kCalls[] = {"link",   "linkat", "rename",    "renameat2",
                              "unlink", "fsync",  "fdatasync", "write"};

// How many times a complete run makes each call, under `file_system`
// (strace options that make the file system behave some way).
std::map<std::string, int> CallsOfACompleteRun(const std::string& file_system = "") {
  CrashFolder folder;
  const fs::path log =
      folder.path().parent_path() / (folder.path().filename().string() + ".strace");
  std::string calls;
  for (const char* call : kCalls) calls += std::string(calls.empty() ? "" : ",") + call;
  const std::string command = "strace -f -qq -o " + ShellQuote(log) + " -e trace=" + calls + " " +
                              file_system + " " + folder.RunCommand() + " >/dev/null 2>&1";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  std::map<std::string, int> counts;
  for (const std::string& line : Lines(ReadFile(log))) {
    // "PID call(arguments) = result", the PID only when strace gives it.
    const size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    const size_t space = line.rfind(' ', paren);
    const size_t name_start = space == std::string::npos ? 0 : space + 1;
    ++counts[line.substr(name_start, paren - name_start)];
  }
  EXPECT_FALSE(counts.empty()) << ReadFile(log);
  fs::remove(log);
  return counts;
}

// Both ways of backing up: hard links, and, where the file system refuses
// them (as FAT does, with EPERM), renames.
TEST(CrashMatrixTest, KilledAtEachCallTheNextStartLeavesEveryDatabaseUnderItsName) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  for (const std::string& file_system :
       {std::string(), std::string("-e inject=link:error=EPERM")}) {
    SCOPED_TRACE(file_system.empty() ? "hard links allowed" : "hard links refused");
    std::map<std::string, int> counts = CallsOfACompleteRun(file_system);
    ASSERT_GE(counts["renameat2"] + counts["rename"], 3);
    if (!file_system.empty()) {
      EXPECT_EQ(6, counts["renameat2"]) << "every database renamed to its backup and back";
      counts.erase("link");  // refused already
    }
    int kills = 0;
    for (const auto& [call, count] : counts) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " #" + std::to_string(n));
        CrashFolder folder;
        const Outcome killed =
            RunUnder(file_system + " -e trace=" + call + ",link -e inject=" + call +
                         ":signal=SIGKILL:when=" + std::to_string(n),
                     folder.RunCommand());
        EXPECT_EQ(-1, killed.exit_status) << killed.output;
        kills += killed.exit_status == -1;
        const Outcome recovered = RunUnder("", folder.RecoverCommand());
        EXPECT_EQ(0, recovered.exit_status) << recovered.output;
        folder.ExpectEveryDatabaseStands(false);
        const Outcome again = RunUnder(file_system, folder.RunCommand());
        EXPECT_EQ(0, again.exit_status) << again.output;
      }
    }
    EXPECT_GE(kills, 20);
  }
}

// A folder's files as they stand, names of one file kept as one (a backup
// that is a hard link of its database stays one when put back).
class FolderSnapshot {
 public:
  explicit FolderSnapshot(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      files_.push_back({entry.path().filename(), ReadFile(entry.path()),
                        files::FingerprintOf(entry.path().string()).inode});
    }
  }
  void Restore(const fs::path& folder) const {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    std::map<uint64_t, fs::path> first_name;
    for (const File& file : files_) {
      const auto [first, inserted] = first_name.emplace(file.inode, folder / file.name);
      if (inserted)
        WriteFile(first->second, file.bytes);
      else
        fs::create_hard_link(first->second, folder / file.name);
    }
  }

 private:
  struct File {
    fs::path name;
    std::string bytes;
    uint64_t inode;
  };
  std::vector<File> files_;
};

// What recovery acts on: the reading of a journal's text.
std::string ReadingOf(const std::string& text) {
  const run::JournalReading reading = run::ReadJournal(text);
  std::string told = std::to_string(reading.found) + " " +
                     std::to_string(static_cast<int>(reading.after)) + " " +
                     std::to_string(static_cast<int>(reading.record.phase));
  for (const run::JournalEntry& entry : reading.record.entries) {
    told += "\n" + entry.database + " " + entry.backup + " " + entry.temporary + " " +
            entry.final_name + " " + std::to_string(entry.copy_size) + " " + entry.copy_checksum +
            " " + std::to_string(entry.original.size) + " " + std::to_string(entry.original.inode);
  }
  return told;
}

// A run killed in passes 2 and 3 (at each link, rename and unlink), then its
// journal cut at every byte or with one byte changed, in its last record and
// in the one before: the next start leaves every database under its name
// (its original or a copy that verifies) and nothing else, or, where no
// whole record names the databases, tells the rename to do and deletes no
// file it cannot prove redundant: every original stays under its name or
// its backup's. Recovery acts on what the journal's reader makes of the text
// (run::ReadJournal, tested at every byte in journal_test.cpp), so it runs
// once for each distinct reading.
TEST(CrashMatrixTest, ADamagedJournalNeverStrandsADatabase) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  for (const std::string& file_system :
       {std::string(), std::string("-e inject=link:error=EPERM")}) {
    SCOPED_TRACE(file_system.empty() ? "hard links allowed" : "hard links refused");
    std::map<std::string, int> counts = CallsOfACompleteRun(file_system);
    if (!file_system.empty()) counts.erase("link");
    int readings = 0;
    for (const char* call : {"link", "renameat2", "unlink"}) {
      for (int n = 1; n <= counts[call]; ++n) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
        CrashFolder folder;
        const Outcome killed =
            RunUnder(file_system + " -e trace=" + call + ",link -e inject=" + call +
                         ":signal=SIGKILL:when=" + std::to_string(n),
                     folder.RunCommand());
        ASSERT_EQ(-1, killed.exit_status) << killed.output;
        const fs::path journal = folder.path() / run::kJournalName;
        if (!fs::exists(journal)) continue;
        const std::string text = ReadFile(journal);
        const FolderSnapshot snapshot(folder.path());
        std::map<std::string, std::string> damaged;  // reading -> a text that reads so
        for (size_t at = 0; at < text.size(); ++at) {
          std::string flipped = text;
          flipped[at] = static_cast<char>(flipped[at] ^ 1);
          for (const std::string& variant : {text.substr(0, at), flipped})
            damaged.emplace(ReadingOf(variant), variant);
        }
        for (const auto& [reading, variant] : damaged) {
          SCOPED_TRACE(reading);
          ++readings;
          snapshot.Restore(folder.path());
          WriteFile(journal, variant);
          const Outcome recovered = RunUnder("", folder.RecoverCommand());
          if (recovered.exit_status == 0) {
            folder.ExpectEveryDatabaseStands(false);
            continue;
          }
          EXPECT_EQ(2, recovered.exit_status) << recovered.output;
          EXPECT_NE(std::string::npos, recovered.output.find("ATENÇÃO")) << recovered.output;
          for (const Database& database : kDatabases) {
            SCOPED_TRACE(database.name);
            const std::string original = ReadFile(Corpus(database.corpus));
            const fs::path own = folder.path() / database.name,
                           backup = folder.path() / database.backup;
            if (fs::exists(own)) continue;  // judged below
            EXPECT_TRUE(fs::exists(backup) && ReadFile(backup) == original);
            EXPECT_NE(std::string::npos, recovered.output.find(backup.string()))
                << recovered.output;
          }
        }
      }
    }
    EXPECT_GE(readings, 20);
  }
}

TEST(CrashMatrixTest, AFailedCallLeavesEveryDatabaseUnderItsName) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  const std::map<std::string, int> counts = CallsOfACompleteRun();
  for (const char* error : {"EIO", "ENOSPC"}) {
    for (const auto& [call, count] : counts) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string(error) + " at " + call + " #" + std::to_string(n));
        CrashFolder folder;
        const Outcome failed = RunUnder("-e trace=" + call + " -e inject=" + call +
                                            ":error=" + error + ":when=" + std::to_string(n),
                                        folder.RunCommand());
        EXPECT_NE(-1, failed.exit_status) << failed.output;
        // Every message is Portuguese: no system text in English.
        EXPECT_EQ(std::string::npos, failed.output.find("Input/output error")) << failed.output;
        EXPECT_EQ(std::string::npos, failed.output.find("No space left")) << failed.output;
        folder.ExpectEveryDatabaseStands(true);
        const Outcome recovered = RunUnder("", folder.RecoverCommand());
        EXPECT_EQ(0, recovered.exit_status) << recovered.output;
        folder.ExpectEveryDatabaseStands(false);
      }
    }
  }
}

// A second fault: c's copy cannot take its name (EIO), and then c's backup
// cannot take the database's name back either. The message says, database
// by database, only what is true on disk, and the next start finishes c.
TEST(CrashMatrixTest, AfterASecondFaultTheMessageTellsWhatIsOnDisk) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  CrashFolder folder;
  const auto path = [&](const char* name) { return (folder.path() / name).string(); };
  // renameat2 #1 is c's backup rename in pass 2, #2 and #3 put a and b in
  // place; from #4 on (c's copy, then its backup), every one fails.
  const Outcome failed =
      RunUnder("-e trace=renameat2 -e inject=renameat2:error=EIO:when=4+", folder.RunCommand());
  ASSERT_EQ(2, failed.exit_status) << failed.output;
  for (const std::string& truth :
       {"Já compactados e no lugar:\n  " + path("a.mdb") + " (original em " + path("a.old") + ")",
        "  " + path("b.mdb") + " (original em " + path("b.old") + ")",
        path("c.accdb") + " (erro de leitura ou gravação no disco): o banco de dados está em '" +
            path("c.old") + "' e sua cópia compactada em '" + path("c.tmp") + "'",
        std::string("O diário da execução foi mantido")}) {
    EXPECT_NE(std::string::npos, failed.output.find(truth)) << truth << "\n" << failed.output;
  }
  for (const char* untrue : {"Nenhum banco de dados foi renomeado", "foram apagadas", "devolvidos"})
    EXPECT_EQ(std::string::npos, failed.output.find(untrue)) << untrue << "\n" << failed.output;
  const Outcome recovered = RunUnder("", folder.RecoverCommand());
  EXPECT_EQ(0, recovered.exit_status) << recovered.output;
  EXPECT_NE(std::string::npos,
            recovered.output.find("a cópia compactada e conferida foi colocada em '" +
                                  path("c.mdb") + "'"))
      << recovered.output;
  folder.ExpectEveryDatabaseStands(false);
  EXPECT_TRUE(fs::exists(folder.path() / "c.mdb"));
}

// The window's run finds what a killed run left and finishes it before
// running: no error 58 for a temporary left behind, and the user is told.
TEST(CrashMatrixTest, ARunStartedAgainFinishesTheInterruptedOneFirst) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  CrashFolder folder;
  // Killed at pass 3's first swap (renameat2 #1 is c's backup rename in
  // pass 2): every copy made, every backup made.
  const Outcome killed =
      RunUnder("-e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=2", folder.RunCommand());
  ASSERT_EQ(-1, killed.exit_status) << killed.output;
  ASSERT_TRUE(fs::exists(folder.path() / "a.tmp"));
  ASSERT_TRUE(fs::exists(folder.path() / run::kJournalName));
  const Outcome again = RunUnder("", folder.RunCommand());
  EXPECT_EQ(0, again.exit_status) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("execução interrompida")) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("a.tmp' foi apagada")) << again.output;
  std::map<std::string, Content> expected;
  for (const Database& database : kDatabases) {
    expected.emplace(database.final_name, CompactedFrom(Corpus(database.corpus)));
    // The second run backed up what stood under each name then: the
    // originals of a and b, and c's copy (c was renamed before the kill).
    if (std::string(database.name) != "c.accdb")
      expected.emplace(database.backup, OriginalOf(Corpus(database.corpus)));
  }
  expected.emplace("c.old", CompactedFrom(Corpus("ace/test2010.accdb")));
  ExpectFolderHolds(folder.path(), expected);
}

// Without a journal (left by an older version, or deleted), a database
// missing from its name beside its backup and a temporary is told, and
// nothing is moved.
TEST(CrashMatrixTest, WithoutAJournalAMissingDatabaseIsToldNotMoved) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  const std::string original = ReadFile(Corpus("jet4/empty2000.mdb"));
  WriteFile(dir.path() / "sales.old", original);
  WriteFile(dir.path() / "sales.tmp", "copy");
  WriteFile(dir.path() / "other.old", "backup of a database that stands");
  WriteFile(dir.path() / "other.tmp", "copy");
  WriteFile(dir.path() / "other.mdb", "database");
  const Outcome told =
      RunUnder("", ShellQuote(VORNEL_DB_TOOL) + " recover " + ShellQuote(dir.path()));
  EXPECT_EQ(2, told.exit_status) << told.output;
  EXPECT_NE(std::string::npos, told.output.find((dir.path() / "sales.old").string()))
      << told.output;
  EXPECT_EQ(std::string::npos, told.output.find("other")) << told.output;
  ExpectFolderHolds(dir.path(), {{"sales.old", Bytes(original)},
                                 {"sales.tmp", Bytes("copy")},
                                 {"other.old", Bytes("backup of a database that stands")},
                                 {"other.tmp", Bytes("copy")},
                                 {"other.mdb", Bytes("database")}});
}

// A thread that cannot be started (EAGAIN, as under a limit on processes)
// throws inside the run: the run still ends with a report in Portuguese
// rather than ending the program, every database stays as it was, and the
// next start removes the journal.
TEST(CrashMatrixTest, AnExceptionInsideTheRunEndsItWithAReport) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  CrashFolder folder;
  const Outcome failed = RunUnder(
      "-e trace=clone,clone3 -e inject=clone,clone3:error=EAGAIN",
      ShellQuote(VORNEL_DB_TOOL) + " compact-folder " + ShellQuote(folder.path()) + " --jobs 2");
  EXPECT_EQ(2, failed.exit_status) << failed.output;
  EXPECT_NE(std::string::npos,
            failed.output.find(
                "Erro 75: Falha inesperada ao compactar os bancos de dados da lista: recurso "
                "temporariamente indisponível."))
      << failed.output;
  folder.ExpectEveryDatabaseStands(true);
  const Outcome recovered = RunUnder("", folder.RecoverCommand());
  EXPECT_EQ(0, recovered.exit_status) << recovered.output;
  folder.ExpectEveryDatabaseStands(false);
}

// The index, among the openat calls of `command`, of the one that opens an
// unnamed file (O_TMPFILE); 0 when there is none.
int UnnamedFileOpening(const std::string& command, const fs::path& log) {
  std::system(
      ("strace -f -qq -o " + ShellQuote(log) + " -e trace=openat " + command + " >/dev/null 2>&1")
          .c_str());
  int index = 0;
  for (const std::string& line : Lines(ReadFile(log))) {
    if (line.find("openat(") == std::string::npos) continue;
    ++index;
    if (line.find("O_TMPFILE") != std::string::npos) return index;
  }
  return 0;
}

// A compaction (vornel-db compact) killed while it writes, syncs or names
// its copy leaves nothing, or a complete copy under the destination's name;
// where the file system has no unnamed files (forced here by failing that
// open with EOPNOTSUPP), it leaves a hidden temporary that the next start in
// the folder removes. A failed folder sync after naming removes the copy
// again. Names up to the limit of 255 bytes work either way.
TEST(CrashMatrixTest, AKilledCompactionLeavesNothingTheNextStartDoesNotRemove) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  const fs::path corpus = Corpus("ace/test2010.accdb");
  const std::string longest(255 - std::string(".accdb").size(), 'd');
  int unnamed_opening = 0;
  {
    TempDir probe;
    fs::copy_file(corpus, probe.path() / "source.accdb");
    unnamed_opening = UnnamedFileOpening(ShellQuote(VORNEL_DB_TOOL) + " compact " +
                                             ShellQuote(probe.path() / "source.accdb") + " " +
                                             ShellQuote(probe.path() / "copy.accdb"),
                                         probe.path() / "openat.log");
  }
  ASSERT_GT(unnamed_opening, 0) << "the copy is not written as an unnamed file here";
  const std::string without_unnamed_files =
      " -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed_opening);
  struct Case {
    const char* label;
    std::string strace_options;
    int exit_status;        // -1: killed
    bool copy_may_stand;    // a complete copy under the destination's name
    bool leaves_temporary;  // a hidden temporary the next start removes
  };
  const std::vector<Case> cases = {
      {"killed writing", "-e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=1", -1, false,
       false},
      {"killed syncing", "-e trace=fsync -e inject=fsync:signal=SIGKILL:when=1", -1, false, false},
      {"killed naming", "-e trace=linkat -e inject=linkat:signal=SIGKILL:when=1", -1, false, false},
      {"killed syncing the folder", "-e trace=fsync -e inject=fsync:signal=SIGKILL:when=2", -1,
       true, false},
      {"folder sync failed", "-e trace=fsync -e inject=fsync:error=EIO:when=2", 2, false, false},
      {"no unnamed files, killed writing",
       "-e trace=openat,pwrite64" + without_unnamed_files +
           " -e inject=pwrite64:signal=SIGKILL:when=1",
       -1, false, true},
      {"no unnamed files, killed naming",
       "-e trace=openat,renameat2" + without_unnamed_files +
           " -e inject=renameat2:signal=SIGKILL:when=1",
       -1, false, true},
      {"no unnamed files, complete", "-e trace=openat" + without_unnamed_files, 0, true, false},
  };
  for (const Case& c : cases) {
    for (const std::string& destination : {std::string("copy.accdb"), longest + ".accdb"}) {
      SCOPED_TRACE(std::string(c.label) + ", destination of " + std::to_string(destination.size()) +
                   " bytes");
      TempDir dir;
      fs::copy_file(corpus, dir.path() / "source.accdb");
      const Outcome outcome =
          RunUnder(c.strace_options, ShellQuote(VORNEL_DB_TOOL) + " compact " +
                                         ShellQuote(dir.path() / "source.accdb") + " " +
                                         ShellQuote(dir.path() / destination));
      EXPECT_EQ(c.exit_status, outcome.exit_status) << outcome.output;
      EXPECT_EQ(std::string::npos, outcome.output.find("File name too long")) << outcome.output;
      int temporaries = 0;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "source.accdb") continue;
        if (name == destination && c.copy_may_stand) {
          ExpectCompactedCopy(corpus, entry.path());
          continue;
        }
        EXPECT_TRUE(c.leaves_temporary && name[0] == '.' && name.size() <= 255)
            << "left behind: " << name;
        ++temporaries;
      }
      EXPECT_EQ(c.leaves_temporary ? 1 : 0, temporaries);
      const Outcome recovered =
          RunUnder("", ShellQuote(VORNEL_DB_TOOL) + " recover " + ShellQuote(dir.path()));
      EXPECT_EQ(0, recovered.exit_status) << recovered.output;
      if (c.leaves_temporary) {
        EXPECT_NE(std::string::npos, recovered.output.find("compactação interrompida"))
            << recovered.output;
      }
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "source.accdb" || (name == destination && c.copy_may_stand))
            << "left behind: " << name;
      }
    }
  }
}

}  // namespace
}  // namespace vornel::testing

// Runs that fail, each from a real cause: names already taken, an
// undeletable backup, a read-only folder, a full disk, and other programs
// changing the folder during the run (a database that cannot be compacted is
// skipped instead: skipping_run_test.cpp). After each,
// every database stands under its name with its original bytes or its
// verified compacted copy, and nothing else in the folder changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "linux_support.h"
#include "run/journal.h"
#include "run/numbers.h"
#include "run/recovery.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::RunReport;

fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

// The folder every case starts from: three databases of two versions.
const std::map<std::string, std::string>& Databases() {
  static const std::map<std::string, std::string> databases = {
      {"a.mdb", "jet4/numeric2000.mdb"}, {"b.mdb", "jet4/dates.mdb"}, {"c.mdb", "jet3/test97.mdb"}};
  return databases;
}

class Folder {
 public:
  Folder() {
    for (const auto& [name, corpus] : Databases()) {
      fs::copy_file(Corpus(corpus), dir_.path() / name);
      // Copies keep the corpus's read-only bits; cases that damage them write.
      fs::permissions(dir_.path() / name, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  const fs::path& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return (dir_.path() / name).string(); }
  std::vector<std::string> List() const {
    return {*this / "a.mdb", *this / "b.mdb", *this / "c.mdb"};
  }

  RunReport Run(const std::string& typed = "MDB", std::function<void(int, int)> at_selection = {}) {
    ObserverLog log;
    log.at_selection = std::move(at_selection);
    return run_.Run(List(), typed, log.Observer());
  }
  bool engine_obtained() const { return run_.engine_obtained(); }

  // The three databases as they were, with `changes` (other files, or what
  // some databases hold instead) and without the databases `gone`.
  static std::map<std::string, Content> Originals(std::map<std::string, Content> changes = {},
                                                  const std::vector<std::string>& gone = {}) {
    for (const auto& [name, corpus] : Databases())
      changes.emplace(name, OriginalOf(Corpus(corpus)));
    for (const std::string& name : gone) changes.erase(name);
    return changes;
  }

 private:
  TempDir dir_;
  CompactionRun run_;
};

void ExpectFailure(const RunReport& report, int number, const std::string& file,
                   const std::string& step) {
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(number, report.error_number) << report.error_text;
  EXPECT_EQ(0u, report.error_text.rfind("Erro " + std::to_string(number) + ": ", 0))
      << report.error_text;
  EXPECT_NE(std::string::npos, report.error_text.find("Arquivo: " + file)) << report.error_text;
  EXPECT_NE(std::string::npos, report.error_text.find("Etapa: " + step)) << report.error_text;
}

struct Obstacle {
  const char* label;
  std::function<void(const Folder&)> place;
  const char* typed;
  int number;
  const char* file;                     // the file the message must name
  std::map<std::string, Content> left;  // what the obstacle itself leaves in the folder
  std::vector<std::string> gone = {};   // databases the obstacle removed
};

// Conflicts that can be foreseen stop the run before the engine starts.
TEST(RunFailureTest, ObstaclesSeenBeforeCompactingChangeNothing) {
  VORNEL_REQUIRE_CORPUS();
  const std::vector<Obstacle> obstacles = {
      {"temporary left by an earlier run",
       [](const Folder& f) { WriteFile(f / "b.tmp", "left over"); },
       "MDB",
       58,
       "b.tmp",
       {{"b.tmp", Bytes("left over")}}},
      {"final name taken",
       [](const Folder& f) { WriteFile(f / "c.XYZ", "someone's"); },
       "XYZ",
       58,
       "c.XYZ",
       {{"c.XYZ", Bytes("someone's")}}},
      {"backup name is a folder",
       [](const Folder& f) { fs::create_directory(f / "b.old"); },
       "MDB",
       58,
       "b.old",
       {{"b.old", AFolder()}}},
      {"backup name is a link",
       [](const Folder& f) { fs::create_symlink("a.mdb", f / "b.old"); },
       "MDB",
       58,
       "b.old",
       {{"b.old", OriginalOf(Corpus("jet4/numeric2000.mdb"))}}},  // read through the link
      {"extension of the backups", [](const Folder&) {}, "old", 58, "a.old", {}},
      {"wildcard left in the extension", [](const Folder&) {}, "*", 52, "a.mdb", {}},
      {"folder in the extension", [](const Folder&) {}, "x/y", 52, "a.mdb", {}},
      {"database gone since the scan",
       [](const Folder& f) { fs::remove(f / "b.mdb"); },
       "MDB",
       53,
       "b.mdb",
       {},
       {"b.mdb"}},
  };
  for (const Obstacle& obstacle : obstacles) {
    SCOPED_TRACE(obstacle.label);
    Folder folder;
    obstacle.place(folder);
    ExpectFailure(folder.Run(obstacle.typed), obstacle.number, folder / obstacle.file,
                  "preparação");
    EXPECT_FALSE(folder.engine_obtained());
    ExpectFolderHolds(folder.path(), Folder::Originals(obstacle.left, obstacle.gone));
  }
}

// Two listed databases that would share a derived name (the same name with
// two extensions, or one listed twice) stop the run before anything is made.
TEST(RunFailureTest, DatabasesSharingANameChangeNothing) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  fs::copy_file(Corpus("ace/test2010.accdb"), folder.path() / "a.accdb");
  const std::vector<std::pair<std::vector<std::string>, std::string>> lists = {
      {{folder / "a.mdb", folder / "a.accdb"}, folder / "a.tmp"},
      {{folder / "b.mdb", folder / "c.mdb", folder / "b.mdb"}, folder / "b.mdb"},
  };
  for (const auto& [list, shared_name] : lists) {
    CompactionRun run;
    ExpectFailure(run.Run(list, "MDB", {}), 58, shared_name, "preparação");
    EXPECT_FALSE(run.engine_obtained());
  }
  ExpectFolderHolds(folder.path(),
                    Folder::Originals({{"a.accdb", OriginalOf(Corpus("ace/test2010.accdb"))}}));
}

// Access keeps name.laccdb beside an open .accdb and name.ldb beside an open
// .mdb; only the lock of the database's own kind means it is in use.
TEST(RunFailureTest, LockFileOfTheDatabasesKindSkipsTheDatabase) {
  VORNEL_REQUIRE_CORPUS();
  struct LockCase {
    const char* database;
    const char* corpus;
    const char* lock;
    bool in_use;
  };
  const std::vector<LockCase> cases = {
      {"sales.accdb", "ace/test2007.accdb", "sales.laccdb", true},
      {"sales.accdb", "ace/test2007.accdb", "Sales.LACCDB", true},
      {"sales.accdb", "ace/test2007.accdb", "sales.ldb", false},
      {"sales.mdb", "jet4/numeric2000.mdb", "sales.laccdb", false},
  };
  for (const LockCase& lock : cases) {
    SCOPED_TRACE(std::string(lock.database) + " beside " + lock.lock);
    TempDir dir;
    fs::copy_file(Corpus(lock.corpus), dir.path() / lock.database);
    WriteFile(dir.path() / lock.lock, "");
    const std::string extension = fs::path(lock.database).extension().string().substr(1);
    const RunReport report =
        CompactionRun().Run({(dir.path() / lock.database).string()}, extension, {});
    std::map<std::string, Content> expected = {{lock.lock, Bytes("")}};
    EXPECT_TRUE(report.ok) << report.error_text;
    ASSERT_EQ(1u, report.databases.size());
    if (lock.in_use) {
      EXPECT_EQ(run::DatabaseOutcome::Result::kSkipped, report.databases[0].result);
      EXPECT_EQ(3356, report.databases[0].error_number);
      expected.emplace(lock.database, OriginalOf(Corpus(lock.corpus)));
    } else {
      expected.emplace(lock.database, CompactedFrom(Corpus(lock.corpus)));
      expected.emplace("sales.old", OriginalOf(Corpus(lock.corpus)));
    }
    ExpectFolderHolds(dir.path(), expected);
  }
}

// Permission bits do not stop the superuser: there the immutable flag, which
// stops everyone, makes a backup undeletable or a folder read-only.
TEST(RunFailureTest, UndeletableBackupChangesNothing) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  WriteFile(folder / "b.old", "earlier backup");
  const Immutable locked(folder / "b.old");
  if (!locked.applied())
    GTEST_SKIP() << "cannot set the immutable flag here (needs root on ext4 or alike)";
  ExpectFailure(folder.Run(), 70, folder / "b.old", "preparação");
  ExpectFolderHolds(folder.path(), Folder::Originals({{"b.old", Bytes("earlier backup")}}));
}

TEST(RunFailureTest, ReadOnlyFolderChangesNothing) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  std::optional<Immutable> locked;
  if (geteuid() == 0) {
    locked.emplace(folder.path());
    if (!locked->applied())
      GTEST_SKIP() << "cannot set the immutable flag here (needs ext4 or alike)";
  } else {
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  ExpectFailure(folder.Run(), 70, folder / "a.mdb", "preparação");
  ExpectFolderHolds(folder.path(), Folder::Originals());
}

// Room enough when the run starts, but another program fills the disk while
// the first copy is made: the engine fails on the second, and the first
// copy goes.
TEST(RunFailureTest, DiskFilledDuringPassOneRemovesTheCopies) {
  VORNEL_REQUIRE_CORPUS();
  const fs::path first = Corpus("jet4/dates.mdb"), second = Corpus("jet4/test2000.mdb");
  SmallFileSystem small(fs::file_size(first) + 3 * fs::file_size(second));
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  fs::copy_file(first, small.path() / "a.mdb");
  fs::copy_file(second, small.path() / "b.mdb");
  const fs::path filler = small.path() / "filler";
  ObserverLog log;
  log.at_selection = [&](int pass, int position) {
    if (pass != 1 || position != 1) return;
    const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t room = static_cast<off_t>(fs::space(small.path()).available);
    EXPECT_EQ(0, posix_fallocate(fd, 0, room - 16 * 1024));
    close(fd);
  };

  const RunReport report =
      CompactionRun().Run({(small.path() / "a.mdb").string(), (small.path() / "b.mdb").string()},
                          "MDB", log.Observer());

  EXPECT_FALSE(report.ok);
  EXPECT_NE(std::string::npos,
            report.error_text.find("Arquivo: " + (small.path() / "b.mdb").string()))
      << report.error_text;
  EXPECT_NE(std::string::npos, report.error_text.find("Etapa: passo 1")) << report.error_text;
  fs::remove(filler);
  ExpectFolderHolds(small.path(), {{"a.mdb", OriginalOf(first)}, {"b.mdb", OriginalOf(second)}});
}

TEST(RunFailureTest, TooLittleFreeSpaceStopsBeforeCompacting) {
  VORNEL_REQUIRE_CORPUS();
  const fs::path database = Corpus("jet4/test2003.mdb");
  SmallFileSystem small(fs::file_size(database) + 512 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  fs::copy_file(database, small.path() / "a.mdb");
  CompactionRun run;
  const RunReport report = run.Run({(small.path() / "a.mdb").string()}, "MDB", {});
  ExpectFailure(report, 61, (small.path() / "a.mdb").string(), "preparação");
  EXPECT_FALSE(run.engine_obtained());
  ExpectFolderHolds(small.path(), {{"a.mdb", OriginalOf(database)}});
}

// Pass 1 keeps every copy until pass 3: room for the largest copy alone is
// not enough when two copies must stand side by side.
TEST(RunFailureTest, RoomForOneCopyButNotForAllStopsBeforeCompacting) {
  VORNEL_REQUIRE_CORPUS();
  const fs::path smaller = Corpus("jet4/test2000.mdb"), larger = Corpus("jet4/test2003.mdb");
  const uint64_t sizes = fs::file_size(smaller) + fs::file_size(larger);
  SmallFileSystem small(sizes + fs::file_size(larger) + 512 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  fs::copy_file(smaller, small.path() / "a.mdb");
  fs::copy_file(larger, small.path() / "b.mdb");
  const uint64_t available = fs::space(small.path()).available;
  ASSERT_GE(available, fs::file_size(larger));
  ASSERT_LT(available, sizes);
  CompactionRun run;
  const RunReport report =
      run.Run({(small.path() / "a.mdb").string(), (small.path() / "b.mdb").string()}, "MDB", {});
  ExpectFailure(report, 61, (small.path() / "b.mdb").string(), "preparação");
  EXPECT_NE(std::string::npos,
            report.error_text.find(run::GroupedNumber(static_cast<int64_t>(sizes)) + " bytes"))
      << report.error_text;
  EXPECT_FALSE(run.engine_obtained());
  ExpectFolderHolds(small.path(), {{"a.mdb", OriginalOf(smaller)}, {"b.mdb", OriginalOf(larger)}});
}

struct Interference {
  const char* label;
  int pass, position;  // when another program acts: as the run selects this item
  std::function<void(const Folder&)> act;
  const char* typed;
  int number;
  const char* file;
  const char* step;
  std::map<std::string, Content> changes;  // what differs from the three originals afterwards
  std::vector<std::string> gone = {};
};

// Another program changes the folder while the run works. Whatever the pass,
// the run undoes its renames and removes its copies not yet in place.
TEST(RunFailureTest, ChangesDuringTheRunAreUndone) {
  VORNEL_REQUIRE_CORPUS();
  const std::string a_bytes = ReadFile(Corpus("jet4/numeric2000.mdb"));
  const std::vector<Interference> interferences = {
      {"backup name taken by a folder in pass 2",
       2,
       1,
       [](const Folder& f) { fs::create_directory(f / "b.old"); },
       "MDB",
       58,
       "b.old",
       "passo 2",
       {{"b.old", AFolder()}}},
      {"final name taken in pass 3",
       3,
       1,
       [](const Folder& f) { WriteFile(f / "b.XYZ", "someone's"); },
       "XYZ",
       58,
       "b.XYZ",
       "passo 3",
       {{"a.XYZ", CompactedFrom(Corpus("jet4/numeric2000.mdb"))},
        {"a.old", OriginalOf(Corpus("jet4/numeric2000.mdb"))},
        {"b.XYZ", Bytes("someone's")}},
       {"a.mdb"}},
      {"compacted copy deleted in pass 3",
       3,
       1,
       [](const Folder& f) { fs::remove(f / "b.tmp"); },
       "MDB",
       53,
       "b.tmp",
       "passo 3",
       {{"a.mdb", CompactedFrom(Corpus("jet4/numeric2000.mdb"))},
        {"a.old", OriginalOf(Corpus("jet4/numeric2000.mdb"))}}},
  };
  for (const Interference& interference : interferences) {
    SCOPED_TRACE(interference.label);
    Folder folder;
    const RunReport report = folder.Run(interference.typed, [&](int pass, int position) {
      if (pass == interference.pass && position == interference.position) interference.act(folder);
    });
    ExpectFailure(report, interference.number, folder / interference.file, interference.step);
    if (interference.pass >= 2) {
      EXPECT_NE(std::string::npos, report.error_text.find("seus nomes, sem alteração"))
          << report.error_text;
    }
    ExpectFolderHolds(folder.path(), Folder::Originals(interference.changes, interference.gone));
  }
}

// When the copy takes another name (the run extension differs), the
// database is renamed to its backup name in pass 2; should its own name be
// taken meanwhile, it cannot be put back: it stays under the backup name,
// the message says where, and the journal stays for the next start, which
// touches neither the intruder nor the backup.
TEST(RunFailureTest, DatabaseThatCannotBePutBackIsNamedInTheMessage) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  const RunReport report = folder.Run("XYZ", [&](int pass, int position) {
    if (pass != 3 || position != 1) return;
    fs::remove(folder.path() / "b.tmp");
    WriteFile(folder / "b.mdb", "intruder");
  });
  ExpectFailure(report, 53, folder / "b.tmp", "passo 3");
  EXPECT_NE(std::string::npos,
            report.error_text.find("o banco de dados está em '" + folder / "b.old" + "'"))
      << report.error_text;
  EXPECT_EQ(std::string::npos, report.error_text.find("Nenhum banco de dados foi renomeado"))
      << report.error_text;
  EXPECT_TRUE(fs::exists(folder.path() / run::kJournalName));
  const run::RecoveryReport recovered = run::RecoverFolder(folder.path());
  EXPECT_TRUE(recovered.ok) << recovered.text;
  ExpectFolderHolds(folder.path(),
                    Folder::Originals({{"a.XYZ", CompactedFrom(Corpus("jet4/numeric2000.mdb"))},
                                       {"a.old", OriginalOf(Corpus("jet4/numeric2000.mdb"))},
                                       {"b.mdb", Bytes("intruder")},
                                       {"b.old", OriginalOf(Corpus("jet4/dates.mdb"))}},
                                      {"a.mdb"}));
}

// A rollback that keeps a copy beside a database it could not put back says
// only what is true on disk: the other copies were deleted, and that one is
// named with the database's place.
TEST(RunFailureTest, ARollBackTellsWhichCopyItKept) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  const RunReport report = folder.Run("XYZ", [&](int pass, int position) {
    if (pass != 3 || position != 1) return;
    WriteFile(folder / "b.XYZ", "final name taken");
    WriteFile(folder / "b.mdb", "intruder");
  });
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.error_number, 58) << report.error_text;
  EXPECT_NE(report.error_text.find("o banco de dados está em '" + folder / "b.old" +
                                   "' e sua cópia compactada em '" + folder / "b.tmp" + "'"),
            std::string::npos)
      << report.error_text;
  EXPECT_NE(report.error_text.find("As outras cópias compactadas que não chegaram ao lugar foram "
                                   "apagadas."),
            std::string::npos)
      << report.error_text;
  EXPECT_EQ(report.error_text.find("\nAs cópias compactadas"), std::string::npos)
      << report.error_text;
  EXPECT_TRUE(fs::exists(folder.path() / "b.tmp"));
  EXPECT_FALSE(fs::exists(folder.path() / "c.tmp"));
}

// Databases a rollback cannot give their names back (the folder turned
// read-only) are reported missing, not unchanged; the next start mends them.
TEST(RunFailureTest, DatabasesLeftAwayFromTheirNamesAreReportedMissing) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  std::optional<Immutable> locked;
  const RunReport report = folder.Run("XYZ", [&](int pass, int position) {
    if (pass == 3 && position == 1) locked.emplace(folder.path());
  });
  if (!locked->applied())
    GTEST_SKIP() << "cannot set the immutable flag here (needs root on ext4 or alike)";
  EXPECT_FALSE(report.ok);
  using Result = run::DatabaseOutcome::Result;
  EXPECT_EQ(report.databases.at(0).result, Result::kCompacted);
  EXPECT_EQ(report.databases.at(1).result, Result::kMissing);
  EXPECT_EQ(report.databases.at(2).result, Result::kMissing);
  locked.reset();
  const run::RecoveryReport recovered = run::RecoverFolder(folder.path());
  EXPECT_TRUE(recovered.ok) << recovered.text;
  EXPECT_TRUE(fs::exists(folder.path() / "b.mdb") || fs::exists(folder.path() / "b.XYZ"));
}

}  // namespace
}  // namespace vornel::testing

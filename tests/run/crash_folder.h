// Shared by the tests that run a run (run_driver) or vornel-db as a separate
// program under strace, to kill it, fail or hold one of its system calls: a
// folder of a Jet 3, a Jet 4 and an ACE database (the last one's copy takes
// another name, so it goes through the renames), and what each must be after.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>

#include "files/folder_lock.h"
#include "linux_support.h"
#include "run/journal.h"

namespace vornel::testing {

inline fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

// a and b keep their names (the backup is a hard link, the copy is renamed
// over the database); c.accdb's copy takes another name, c.mdb, so c goes
// through the renames.
struct Database {
  const char* name;
  const char* corpus;
  const char* backup;
  const char* final_name;
};
inline const Database kDatabases[] = {{"a.mdb", "jet3/test97.mdb", "a.old", "a.mdb"},
                                      {"b.mdb", "jet4/empty2000.mdb", "b.old", "b.mdb"},
                                      {"c.accdb", "ace/test2010.accdb", "c.old", "c.mdb"}};

inline bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

struct Outcome {
  int exit_status = -1;  // -1: killed
  std::string output;
};

inline Outcome RunUnder(const std::string& strace_options, const std::string& program) {
  const std::string command =
      (strace_options.empty() ? "" : "strace -f -qq -o /dev/null " + strace_options + " ") +
      program + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.output.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) < 128) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

class CrashFolder {
 public:
  CrashFolder() {
    for (const Database& database : kDatabases) {
      fs::copy_file(Corpus(database.corpus), dir_.path() / database.name);
      fs::permissions(dir_.path() / database.name, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  const fs::path& path() const { return dir_.path(); }

  // The run as the window starts it, over the databases standing now.
  std::string RunCommand() const {
    std::string command = ShellQuote(VORNEL_RUN_DRIVER) + " mdb";
    for (const Database& database : kDatabases) {
      const bool moved = !fs::exists(dir_.path() / database.name);
      command += " " + ShellQuote(dir_.path() / (moved ? database.final_name : database.name));
    }
    return command;
  }
  std::string RecoverCommand() const {
    return ShellQuote(VORNEL_DB_TOOL) + " recover " + ShellQuote(dir_.path());
  }

  // Every database under its name (its original or a verified copy), every
  // backup the original and its own file (never a second name of the live
  // database), and nothing else but, when `leftovers_allowed`, the journal
  // and the folder's lock file a failed run may leave for the next start.
  void ExpectEveryDatabaseStands(bool leftovers_allowed) const {
    std::set<std::string> allowed;
    engine::DBEngine engine;
    for (const Database& database : kDatabases) {
      SCOPED_TRACE(database.name);
      const std::string original = ReadFile(Corpus(database.corpus));
      const fs::path own = dir_.path() / database.name,
                     final_name = dir_.path() / database.final_name,
                     backup = dir_.path() / database.backup;
      allowed.insert({database.name, database.backup, database.final_name});
      if (fs::exists(backup)) {
        EXPECT_EQ(original, ReadFile(backup)) << backup << " is not the original";
      }
      if (fs::exists(own) && own != final_name) {
        EXPECT_EQ(original, ReadFile(own)) << own;
        EXPECT_FALSE(fs::exists(final_name)) << final_name;
        continue;
      }
      if (!fs::exists(final_name)) {
        ADD_FAILURE() << database.name << " is missing from its name";
        continue;
      }
      if (ReadFile(final_name) == original) continue;
      EXPECT_TRUE(fs::exists(backup)) << "a compacted copy stands without its backup";
      const engine::Status verified =
          engine.VerifyCompactedCopy(Corpus(database.corpus), final_name);
      EXPECT_TRUE(verified.ok()) << final_name << ": " << verified.ToString();
    }
    if (leftovers_allowed)
      allowed.insert({run::kJournalName, files::kFolderLockName});
    else
      ExpectNoSecondNames(dir_.path());
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_TRUE(allowed.count(entry.path().filename().string()))
          << "left behind: " << entry.path();
    }
  }

 private:
  TempDir dir_;
};

#define VORNEL_REQUIRE_STRACE() VORNEL_REQUIRE(HaveStrace(), "strace is not installed")

}  // namespace vornel::testing

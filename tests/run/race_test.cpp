// Other programs acting in the moments no check of the run can cover: between
// its last look at a database and the rename that follows (pass 2's backup
// name, pass 3's swap), and when another run starts in the same folder; and
// between a copy and its check, which compares the copy with the rows the
// compaction read.
// strace holds the run inside such a moment (delay_enter or delay_exit on a
// call traced for one database's files only, -P), the test acts as the other
// program meanwhile, and some runs are also killed (SIGKILL) or failed at a
// later call. Whatever happens, no write of the other program is lost, a
// database another program opened is skipped, and no backup is left a second
// name of its database.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "crash_folder.h"

namespace vornel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long strace holds the run; the test acts well within it.
constexpr std::chrono::seconds kHold{2};
const std::string kHoldMicroseconds = "2000000";

// What another program writes into a database: a few bytes in place, its
// size unchanged.
constexpr char kWritten[] = "ALTERADO";
constexpr off_t kWrittenAt = 2064;

void WriteInPlace(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(static_cast<ssize_t>(sizeof kWritten - 1),
            pwrite(fd, kWritten, sizeof kWritten - 1, kWrittenAt));
  close(fd);
}

Content Written(const std::string& corpus) {
  std::string bytes = ReadFile(Corpus(corpus));
  bytes.replace(kWrittenAt, sizeof kWritten - 1, kWritten);
  return Bytes(bytes);
}

// One system call as strace logged it.
struct Call {
  std::string name;
  std::string pid;
  std::string line;
};

std::vector<Call> CallsIn(const fs::path& log) {
  std::vector<Call> calls;
  for (const std::string& line : Lines(ReadFile(log))) {
    // "PID name(arguments...": signals, exits and resumed calls are not calls.
    const size_t space = line.find(' '), paren = line.find('(');
    if (space == std::string::npos || paren == std::string::npos || paren < space) continue;
    const size_t start = line.find_first_not_of(' ', space);
    const std::string name = line.substr(start, paren - start);
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
      continue;
    calls.push_back({name, line.substr(0, space), line});
  }
  return calls;
}

// The `count`-th of `calls` named one of `names`; nullptr when there is none.
const Call* NthCall(const std::vector<Call>& calls, const std::set<std::string>& names, int count) {
  for (const Call& call : calls) {
    if (names.count(call.name) && --count == 0) return &call;
  }
  return nullptr;
}

std::set<std::string> Split(const std::string& calls) {
  std::set<std::string> names;
  for (size_t start = 0; start <= calls.size();) {
    const size_t comma = std::min(calls.find(',', start), calls.size());
    if (comma > start) names.insert(calls.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The strace options that trace the calls `calls` (comma-separated) made on
// the files `names` of `folder` only.
std::string OnFiles(const CrashFolder& folder, const std::vector<std::string>& names,
                    const std::set<std::string>& calls) {
  std::string options = "-s 4096 -e trace=";
  for (const std::string& call : calls) options += call + ",";
  options.pop_back();
  for (const std::string& name : names) options += " -P " + ShellQuote(folder.path() / name);
  return options;
}

// Runs `program` under strace with `options`, logging the traced calls to
// `log`. Once the log shows the `count`-th call named one of `held` (the one
// strace holds), `act` runs with the run's process id while that call waits.
Outcome RunHolding(const std::string& options, const std::string& program, const fs::path& log,
                   const std::set<std::string>& held, int count,
                   const std::function<void(const std::string& pid)>& act) {
  const std::string command =
      "strace -f -qq -o " + ShellQuote(log) + " " + options + " " + program + " 2>&1";
  int output[2];
  if (pipe(output) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    close(output[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  int status = 0;
  bool exited = false;
  if (!held.empty()) {
    bool acted = false;
    for (const auto deadline = Clock::now() + std::chrono::minutes(2);
         !acted && Clock::now() < deadline;) {
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      const std::vector<Call> calls = CallsIn(log);
      if (const Call* call = NthCall(calls, held, count)) {
        const auto start = Clock::now();
        act(call->pid);
        EXPECT_LT(Clock::now() - start, kHold / 2) << "the other program acted too late";
        acted = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_TRUE(acted) << "the run never reached the held call #" << count << "\n" << ReadFile(log);
  }
  Outcome outcome;
  char buffer[4096];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
    outcome.output.append(buffer, static_cast<size_t>(got));
  close(output[0]);
  if (!exited) waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) < 128) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

fs::path LogOf(const CrashFolder& folder) {
  return folder.path().parent_path() / (folder.path().filename().string() + ".strace");
}

// The folder once every database is compacted, with `changes` and without
// `gone`.
std::map<std::string, Content> AllCompacted(const std::map<std::string, Content>& changes,
                                            const std::vector<std::string>& gone) {
  std::map<std::string, Content> expected;
  for (const Database& database : kDatabases) {
    expected.emplace(database.final_name, CompactedFrom(Corpus(database.corpus)));
    expected.emplace(database.backup, OriginalOf(Corpus(database.corpus)));
  }
  for (const auto& [name, content] : changes) expected.insert_or_assign(name, content);
  for (const std::string& name : gone) expected.erase(name);
  return expected;
}

struct Race {
  const char* label;
  std::vector<std::string> watched;  // the files whose calls strace sees
  std::string held;  // the call strace holds (its first on those files) while `act` runs
  std::string more;  // further injections on those files' calls
  std::function<void(const CrashFolder&, const std::string& pid)> act;
  int exit_status;                // of the run; -1 killed. After -1 or 2, the next start runs.
  std::vector<std::string> told;  // by the run or the next start
  std::map<std::string, Content> changes;  // from every database compacted, in the end
  std::vector<std::string> gone = {};
};

TEST(RaceTest, WhatOtherProgramsDoInTheRunsWindowsIsNeverLost) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  const std::string a = "jet3/test97.mdb", b = "jet4/empty2000.mdb", c = "ace/test2010.accdb";
  const std::string hold = ":delay_enter=" + kHoldMicroseconds + ":when=1";
  const std::vector<Race> races = {
      // Its copy is checked against the rows the compaction read: they are
      // no longer the database's.
      {"a written into between its copy and the copy's check",
       {"a.tmp"},
       "openat",
       "",
       [](const CrashFolder& f, const std::string&) { WriteInPlace(f.path() / "a.mdb"); },
       3,
       {"Erro 3356", "foi alterado por outro programa depois de compactado"},
       {{"a.mdb", Written(a)}},
       {"a.old"}},
      {"a written into during its swap",
       {"a.tmp"},
       "rename,renameat2",
       "",
       [](const CrashFolder& f, const std::string&) { WriteInPlace(f.path() / "a.mdb"); },
       3,
       {"Erro 3356", "foi alterado por outro programa enquanto sua cópia compactada era colocada"},
       {{"a.mdb", Written(a)}},
       {"a.old"}},
      {"a replaced by another file during its swap",
       {"a.tmp"},
       "rename,renameat2",
       "",
       [](const CrashFolder& f, const std::string&) {
         WriteFile(f.path() / "a.new", "replacement");
         fs::rename(f.path() / "a.new", f.path() / "a.mdb");
       },
       3,
       {"Erro 3356", "pôs outro arquivo no lugar do banco de dados"},
       {{"a.mdb", Bytes("replacement")}}},
      // c.accdb's copy takes another name: from pass 2 on the original is
      // c.old, where a program that has it open writes.
      {"c written into during its swap",
       {"c.tmp"},
       "rename,renameat2",
       "",
       [](const CrashFolder& f, const std::string&) { WriteInPlace(f.path() / "c.old"); },
       3,
       {"Erro 3356"},
       {{"c.accdb", Written(c)}},
       {"c.mdb", "c.old"}},
      // Held between creating its journal and locking it, the first run
      // already holds the folder: a second run refuses, naming it.
      {"a second run starts while the first holds the folder",
       {run::kJournalName},
       "flock",
       "",
       [](const CrashFolder& f, const std::string& pid) {
         const Outcome second = RunUnder("", f.RunCommand());
         EXPECT_EQ(2, second.exit_status) << second.output;
         EXPECT_NE(std::string::npos,
                   second.output.find("Outra execução do Vornel está trabalhando na pasta '" +
                                      f.path().string() + "' (processo " + pid))
             << second.output;
         EXPECT_NE(std::string::npos, second.output.find("Nenhum arquivo foi alterado"))
             << second.output;
         const Outcome recovery = RunUnder("", f.RecoverCommand());
         EXPECT_EQ(0, recovery.exit_status) << recovery.output;
         EXPECT_NE(std::string::npos, recovery.output.find("(processo " + pid)) << recovery.output;
         EXPECT_TRUE(fs::exists(f.path() / run::kJournalName));
       },
       0,
       {},
       {}},
      {"a opened while pass 2 gives it its backup name",
       {"a.old"},
       "link,linkat,rename,renameat2",
       "",
       [](const CrashFolder& f, const std::string&) { WriteFile(f.path() / "a.ldb", ""); },
       3,
       {"Erro 3356", "a.ldb"},
       {{"a.mdb", OriginalOf(Corpus(a))}, {"a.ldb", Bytes("")}},
       {"a.old"}},
      {"b opened while a's copy is put in place",
       {"a.tmp"},
       "rename,renameat2",
       "",
       [](const CrashFolder& f, const std::string&) { WriteFile(f.path() / "b.ldb", ""); },
       3,
       {"Erro 3356", "b.ldb"},
       {{"b.mdb", OriginalOf(Corpus(b))}, {"b.ldb", Bytes("")}},
       {"b.old"}},
      // a and b are linked to their backups then: the next start leaves each
      // database under its name, and its second name goes.
      {"killed at a's swap",
       {"a.tmp"},
       "",
       "-e inject=rename,renameat2:signal=SIGKILL:when=1",
       {},
       -1,
       {"a.old' era só um segundo nome do banco de dados", "b.old' era só um segundo nome"},
       {{"a.mdb", OriginalOf(Corpus(a))}, {"b.mdb", OriginalOf(Corpus(b))}},
       {"a.old", "b.old"}},
      // Where the file system has no renameat2, a rename that may not replace
      // is a link, then an unlink of the old name.
      {"killed between the two names of c's backup rename, without renameat2",
       {"c.accdb"},
       "",
       "-e inject=renameat2:error=EINVAL -e inject=unlink:signal=SIGKILL:when=1",
       {},
       -1,
       {"c.old' era só um segundo nome do banco de dados"},
       {{"a.mdb", OriginalOf(Corpus(a))},
        {"b.mdb", OriginalOf(Corpus(b))},
        {"c.accdb", OriginalOf(Corpus(c))}},
       {"a.old", "b.old", "c.old", "c.mdb"}},
      {"a's swap fails and its second name cannot be removed",
       {"a.tmp", "a.old"},
       "",
       "-e inject=rename,renameat2:error=EIO:when=1 -e inject=unlink:error=EIO:when=1",
       {},
       2,
       {"segundo nome do banco de dados '", "a.old' era só um segundo nome"},
       {{"a.mdb", OriginalOf(Corpus(a))},
        {"b.mdb", OriginalOf(Corpus(b))},
        {"c.accdb", OriginalOf(Corpus(c))}},
       {"a.old", "b.old", "c.old", "c.mdb"}},
  };
  for (const Race& race : races) {
    SCOPED_TRACE(race.label);
    CrashFolder folder;
    const std::set<std::string> held = Split(race.held);
    std::set<std::string> traced = held;
    for (const char* call : {"rename", "renameat2", "unlink"}) {
      if (race.more.find(call) != std::string::npos) traced.insert(call);
    }
    const std::string options = OnFiles(folder, race.watched, traced) +
                                (held.empty() ? "" : " -e inject=" + race.held + hold) + " " +
                                race.more;
    const Outcome run = RunHolding(options, folder.RunCommand(), LogOf(folder), held, 1,
                                   [&](const std::string& pid) { race.act(folder, pid); });
    fs::remove(LogOf(folder));
    EXPECT_EQ(race.exit_status, run.exit_status) << run.output;
    std::string told = run.output;
    if (race.exit_status == -1 || race.exit_status == 2) {
      const Outcome recovered = RunUnder("", folder.RecoverCommand());
      EXPECT_EQ(0, recovered.exit_status) << recovered.output;
      told += recovered.output;
    }
    for (const std::string& words : race.told)
      EXPECT_NE(std::string::npos, told.find(words)) << words << "\n" << told;
    ExpectFolderHolds(folder.path(), AllCompacted(race.changes, race.gone));
  }
}

// The crash matrix of putting back. A database is written into between the
// run's last look at its files and its swap (strace holds the run right
// after that look: delay_exit), and the run is killed at each later call on
// those files: at the swap, while what was written is put back, while the
// names left are removed. The next start finishes each the same way: what
// was written stands under the database's name, with no backup nor copy of
// it left, and the databases around it stand as the crash matrix requires.
TEST(CrashMatrixTest, KilledAtEachCallWhileAWriteIsPutBackTheNextStartFinishesIt) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  const std::string a = "jet3/test97.mdb", b = "jet4/empty2000.mdb", c = "ace/test2010.accdb";
  struct Case {
    const char* label;
    std::vector<std::string> names;  // the database's; the copy's name comes third
    const char* written;             // where the original is at the swap, written into there
    std::map<std::string, Content> after;
  };
  const std::vector<Case> cases = {
      // a goes first: b and c are still to be put in place when it is killed.
      {"a, whose copy takes its name",
       {"a.mdb", "a.old", "a.tmp"},
       "a.mdb",
       {{"a.mdb", Written(a)},
        {"b.mdb", OriginalOf(Corpus(b))},
        {"c.mdb", CompactedFrom(Corpus(c))},
        {"c.old", OriginalOf(Corpus(c))}}},
      {"c, whose copy takes another name",
       {"c.accdb", "c.old", "c.tmp", "c.mdb"},
       "c.old",
       {{"a.mdb", CompactedFrom(Corpus(a))},
        {"a.old", OriginalOf(Corpus(a))},
        {"b.mdb", CompactedFrom(Corpus(b))},
        {"b.old", OriginalOf(Corpus(b))},
        {"c.accdb", Written(c)}}},
  };
  const std::set<std::string> renames = {"rename", "renameat2", "unlink", "link", "linkat"};
  std::set<std::string> traced = renames;
  traced.insert("newfstatat");
  for (const Case& kind : cases) {
    SCOPED_TRACE(kind.label);
    const auto write = [&](const CrashFolder& folder) {
      return [&](const std::string&) { WriteInPlace(folder.path() / kind.written); };
    };
    // The run's last look at the files before the swap. strace counts each
    // thread's calls apart: the run makes these in one.
    int last_look = 0;
    {
      CrashFolder probe;
      RunHolding(OnFiles(probe, kind.names, traced), probe.RunCommand(), LogOf(probe), {}, 0, {});
      const std::vector<Call> calls = CallsIn(LogOf(probe));
      const std::string copy = "\"" + (probe.path() / kind.names[2]).string() + "\", ";
      const auto swap = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.name.starts_with("rename") && call.line.find(copy) != std::string::npos;
      });
      ASSERT_NE(calls.end(), swap) << ReadFile(LogOf(probe));
      for (const Call& call : calls) EXPECT_EQ(swap->pid, call.pid) << call.line;
      last_look = static_cast<int>(std::count_if(
          calls.begin(), swap, [](const Call& call) { return call.name == "newfstatat"; }));
      fs::remove(LogOf(probe));
    }
    ASSERT_GT(last_look, 0);
    const std::string hold = " -e inject=newfstatat:delay_exit=" + kHoldMicroseconds +
                             ":when=" + std::to_string(last_look);
    // Every call on the files from the held look on, as a run held there
    // makes them (it skips the database: 3).
    std::vector<std::pair<std::string, int>> kills;
    {
      CrashFolder probe;
      const Outcome held = RunHolding(OnFiles(probe, kind.names, traced) + hold, probe.RunCommand(),
                                      LogOf(probe), {"newfstatat"}, last_look, write(probe));
      EXPECT_EQ(3, held.exit_status) << held.output;
      std::map<std::string, int> made;
      int looks = 0;
      for (const Call& call : CallsIn(LogOf(probe))) {
        if (call.name == "newfstatat") ++looks;
        if (!renames.count(call.name)) continue;
        const int n = ++made[call.name];
        if (looks >= last_look) kills.emplace_back(call.name, n);
      }
      fs::remove(LogOf(probe));
    }
    EXPECT_GE(kills.size(), 2u);
    for (const auto& [call, n] : kills) {
      SCOPED_TRACE("killed at " + call + " #" + std::to_string(n));
      CrashFolder folder;
      const Outcome killed =
          RunHolding(OnFiles(folder, kind.names, traced) + hold + " -e inject=" + call +
                         ":signal=SIGKILL:when=" + std::to_string(n),
                     folder.RunCommand(), LogOf(folder), {"newfstatat"}, last_look, write(folder));
      fs::remove(LogOf(folder));
      EXPECT_EQ(-1, killed.exit_status) << killed.output;
      const Outcome recovered = RunUnder("", folder.RecoverCommand());
      EXPECT_EQ(0, recovered.exit_status) << recovered.output;
      ExpectFolderHolds(folder.path(), kind.after);
    }
  }
}

}  // namespace
}  // namespace vornel::testing

// vornel-db compact-folder DIR [--ext EXT] [--jobs N] [--password-file FILE]
// [--dry-run] [--json] [--repair] [--min-gain PERCENT] [--remove-stale-locks]:
// the window's "Executar" for servers and schedules. Passwords come from the
// file, else VORNEL_PASSWORD, else the terminal (see passwords.h).
//
// In order: what an interrupted run left in DIR is finished or undone (and
// told), so that a database it puts back is listed; the databases of DIR
// are listed by name (none: exit 4, naming the folder and the extension);
// the run goes, a progress line following it on a terminal (from its first
// second, moving inside each database), else one line per database; a table
// or JSON tells the end (folder_summary.h). SIGINT or SIGTERM stop the run
// as "Fechar" does in the window: no database is left half done, and the
// process then ends by that signal (exit status 128 + its number).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "files/file_system.h"
#include "files/name_order.h"
#include "folder_summary.h"
#include "passwords.h"
#include "run/compaction_run.h"
#include "run/folder_tree.h"
#include "run/history.h"
#include "run/journal.h"
#include "run/progress_line.h"
#include "run/recovery.h"
#include "run/run_control.h"

namespace vornel::tools {
namespace {

using run::DatabaseOutcome;

// The signal that asked the run to stop (0: none yet), and the control it
// asks; a handler may touch nothing else.
volatile sig_atomic_t stop_signal = 0;
run::RunControl* stoppable = nullptr;

void AskToStop(int signal_number) {
  stop_signal = signal_number;
  if (stoppable) stoppable->RequestStop();  // a lock-free flag
}

// While alive, SIGINT and SIGTERM ask `control`'s run to stop.
class StopOnSignals {
 public:
  explicit StopOnSignals(run::RunControl* control) {
    stoppable = control;
    caught_.emplace(AskToStop);
  }
  ~StopOnSignals() {
    caught_.reset();
    stoppable = nullptr;
  }

 private:
  std::optional<console::StopSignalsCaught> caught_;
};

// The progress line, rewritten in place on a terminal a few times a second,
// and at once when a database begins, while the run works; a password
// prompt takes the terminal meanwhile.
class ProgressLine {
 public:
  ProgressLine(FILE* out, const run::RunControl& control) : out_(out), control_(control) {}

  // Shows the line until `done` becomes true.
  void Follow(const std::atomic<bool>& done) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!borrowed_) Show(run::ProgressLine(control_.Progress(), seconds));
      wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
    Show("");
  }
  // Redraws the line now. Never waits for a prompt to be answered.
  void Wake() {
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }

  // While alive, the terminal is free for a question, the line cleared.
  class Borrowed {
   public:
    explicit Borrowed(ProgressLine* line) : line_(line) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() {
      const std::lock_guard<std::mutex> lock(line_->mutex_);
      line_->borrowed_ = false;
    }

   private:
    ProgressLine* line_;
  };
  Borrowed Borrow() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Show("");
    borrowed_ = true;
    return Borrowed(this);
  }

 private:
  void Show(const std::string& line) {
    std::string shown = line;
    // A line longer than the terminal would wrap, and "\r" not reach its start.
    const int columns = console::TerminalColumns(out_) - 1;
    while (console::DisplayWidth(shown) > columns) {
      shown.pop_back();
      while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
        shown.pop_back();
    }
    std::fprintf(out_, "\r\033[K%s", shown.c_str());
    std::fflush(out_);
  }

  FILE* out_;
  const run::RunControl& control_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool borrowed_ = false;  // guarded by mutex_
};

// The signal that stopped the run, when it did (0: none): the process ends
// by it once the end is told, unless the run it came during went through to
// its end anyway.
int StopSignal(bool stopped) { return stopped ? static_cast<int>(stop_signal) : 0; }

// As its parent expects of a process interrupted by a signal.
int EndBySignal(int status, bool stopped) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (const int signal_number = StopSignal(stopped); signal_number != 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return status;
}

// Tells how the run of one folder ended; returns the exit status.
int Finish(FolderSummary& summary, bool json) {
  const int signal_number = StopSignal(summary.report.stopped || !summary.run_began);
  if (signal_number != 0) summary.exit_status = 128 + signal_number;
  if (json) {
    PrintJson(summary, stdout);
  } else if (summary.run_began) {
    PrintTable(summary, stdout);
  } else {
    PrintLeftOut(summary, stdout);
  }
  if (!summary.report.ok)
    std::fprintf(stderr, "vornel-db: %s\n", summary.report.error_text.c_str());
  return summary.exit_status;
}

bool AnyStopped(const TreeSummary& tree) {
  return std::any_of(tree.folders.begin(), tree.folders.end(),
                     [](const FolderSummary& folder) { return folder.report.stopped; });
}

// Tells how the run of a tree ended; returns the exit status.
int FinishTree(TreeSummary& tree, bool json) {
  tree.exit_status = ExitStatusOf(tree);
  if (const int signal_number = StopSignal(AnyStopped(tree)); signal_number != 0)
    tree.exit_status = 128 + signal_number;
  if (json)
    PrintTreeJson(tree, stdout);
  else
    PrintTreeTable(tree, stdout);
  if (!tree.nothing_found.empty())
    std::fprintf(stderr, "vornel-db: %s\n", tree.nothing_found.c_str());
  return tree.exit_status;
}

// The metrics file and the report page, when asked for: a failure to write
// either is told and changes no exit status (the databases are as the table
// says).
void WriteAfterRun(const CommandArgs& args, const FolderSummary& summary, double seconds) {
  files::FileError error;
  if (!args.metrics_file.empty() &&
      !run::WriteMetricsFile(args.metrics_file, FiguresOf(summary, seconds), run::Now(), &error))
    std::fprintf(stderr, "vornel-db: as métricas não foram gravadas: %s\n", error.message.c_str());
}

// Marks `summary` as a run that never began, for `text`.
void NotBegun(FolderSummary& summary, int exit_status, ErrorNumber number,
              const std::string& text) {
  summary.run_began = false;
  summary.exit_status = exit_status;
  summary.report.ok = false;
  summary.report.error_number = Number(number);
  summary.report.error_text = text;
}

// What every folder of one invocation shares: the options and passwords,
// the history, the stop and what the terminal shows.
class FolderRuns {
 public:
  explicit FolderRuns(const CommandArgs& args)
      : args_(args),
        history_(run::History::UserFile()),
        progress_out_(args.json ? stderr : stdout),
        line_(progress_out_, control_) {
    options_.jobs = args.jobs > 0 ? args.jobs : run::DefaultJobs();
    options_.dry_run = args.dry_run;
    options_.repair = args.repair;
    options_.control = &control_;
    options_.remove_left_over_locks = args.remove_stale_locks;
    options_.min_gain_percent = args.min_gain_percent;
    options_.history = &history_;
  }
  ~FolderRuns() {
    for (std::string& password : options_.passwords) Wipe(&password);
  }

  // The passwords to try: the file's, else the environment's, else (on a
  // terminal) what the user types for each database that asks.
  bool TakePasswords() {
    if (!args_.password_file.empty()) {
      if (!ReadPasswordFile(args_.password_file, &options_.passwords)) return false;
    } else if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
      options_.passwords.emplace_back(variable);
    }
    const bool ask = args_.password_file.empty() && options_.passwords.empty() && CanAskPassword();
    const bool terminal = console::IsTerminal(progress_out_);
    if (terminal) {
      observer_.item_selected = [this](int pass, int) {
        if (pass == 1) line_.Wake();
      };
    } else if (!args_.json) {
      observer_.item_done = [this](int, const DatabaseOutcome& outcome) {
        std::fprintf(progress_out_, "%s\n", PassOneLine(outcome).c_str());
        std::fflush(progress_out_);
      };
    }
    if (ask) {
      observer_.password_needed = [this](const std::string& database, bool wrong_before) {
        const auto terminal_taken = line_.Borrow();
        if (wrong_before) TellTerminal("Senha incorreta.\n");
        run::PasswordAnswer answer;
        if (control_.stop_requested()) return answer;
        if (++asked_[database] > kPasswordTries) {
          TellTerminal("'" + database + "' será pulado: nenhuma das senhas digitadas o abre.\n");
          return answer;
        }
        Secret typed;
        answer.given = AskPassword("Senha de '" + database + "' (Enter pula): ", &typed);
        answer.password.assign(typed.view());  // the run wipes its answer
        answer.try_on_others = true;
        return answer;
      };
    }
    terminal_ = terminal;
    return true;
  }

  run::RunControl& control() { return control_; }
  FILE* progress_out() const { return progress_out_; }

  // One folder as `compact-folder` runs it: what an interrupted run left
  // there is finished or undone (and told), its databases are listed and run.
  // In a tree a folder without databases is no failure, and says nothing.
  FolderSummary Run(const std::string& folder, bool in_tree) {
    FolderSummary summary;
    summary.folder = folder;
    // ".accdb" names the extension as well as "accdb".
    summary.extension =
        args_.extension.starts_with('.') ? args_.extension.substr(1) : args_.extension;
    summary.dry_run = args_.dry_run;
    // Recovery first: a database it gives back its name is then listed. A
    // dry run changes nothing, so it only says that recovery is due.
    if (!args_.dry_run) {
      const run::RecoveryReport recovered = run::RecoverFolder(folder);
      if (!recovered.text.empty()) {
        summary.recovery = recovered;
        std::fprintf(progress_out_, "%s\n", recovered.text.c_str());
      }
    } else if (run::FindJournal(folder) == run::JournalFound::kLeftBehind) {
      std::fprintf(progress_out_,
                   "Uma execução interrompida deixou restos na pasta '%s'; a simulação não mexe "
                   "neles. 'vornel-db recover %s' (ou uma execução sem --dry-run, que começa por "
                   "aí) os termina ou desfaz.\n\n",
                   folder.c_str(), folder.c_str());
    }
    std::vector<std::string> names;
    files::FileError error;
    if (!files::FindFiles(folder, summary.extension, &names, &error, &summary.left_out)) {
      NotBegun(summary, kExitDatabase, error.number, error.message);
      return summary;
    }
    std::sort(summary.left_out.begin(), summary.left_out.end(),
              [](const files::LeftOut& a, const files::LeftOut& b) { return a.name < b.name; });
    if (names.empty()) {
      NotBegun(summary, kExitNothingFound, ErrorNumber::kFileNotFound,
               in_tree ? "" : NothingFound("na pasta '" + folder + "'"));
      return summary;
    }
    // As the window lists them: by name, letter case aside.
    files::SortByName(&names);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(files::JoinPath(folder, name));

    // The line on a thread of its own; without one (threads exhausted) the
    // run goes on without it.
    std::atomic<bool> done{false};
    std::optional<std::thread> follower;
    if (terminal_) {
      try {
        follower.emplace([&] { line_.Follow(done); });
      } catch (const std::system_error&) {
      }
    }
    summary.report = run::CompactionRun().Run(paths, summary.extension, observer_, options_);
    done = true;
    line_.Wake();
    if (follower) follower->join();
    if (!summary.report.history_warning.empty())
      std::fprintf(stderr, "vornel-db: %s\n", summary.report.history_warning.c_str());
    if (summary.run_began) summary.exit_status = ExitStatusOf(summary);
    return summary;
  }

  std::string NothingFound(const std::string& where) const {
    const std::string extension =
        args_.extension.starts_with('.') ? args_.extension.substr(1) : args_.extension;
    return "Nenhum banco de dados '*." + extension + "' " + where +
           ": nada a compactar. Confira a pasta e a extensão (--ext accdb para os arquivos "
           ".accdb; a extensão padrão é mdb).";
  }

 private:
  const CommandArgs& args_;
  run::RunControl control_;
  run::RunOptions options_;
  run::History history_;
  FILE* progress_out_;
  bool terminal_ = false;
  ProgressLine line_;
  std::map<std::string, int> asked_;  // how many times each database asked
  run::RunObserver observer_;
};

// Every folder of the tree under `root`, one run each, then one table (or
// JSON) for them all.
int CompactTree(FolderRuns& runs, const CommandArgs& args, TreeSummary& tree) {
  std::string message;
  run::TreeOptions options;
  options.excludes = args.excludes;
  options.follow = args.follow;
  run::FolderTree folders;
  if (!run::WalkTree(tree.root, options, &folders, &message)) {
    FolderSummary failed;
    failed.folder = tree.root;
    NotBegun(failed, kExitDatabase, ErrorNumber::kPathAccess, message);
    tree.folders.push_back(failed);
    return FinishTree(tree, args.json);
  }
  tree.passed_over = folders.passed_over;
  tree.unreadable = folders.unreadable;
  for (const run::TreeFolder& folder : folders.folders) {
    if (runs.control().stop_requested()) break;
    FolderSummary summary = runs.Run(folder.path, true);
    // A folder the walk could not read is told once.
    if (!summary.run_began && summary.exit_status == kExitDatabase &&
        std::none_of(tree.unreadable.begin(), tree.unreadable.end(),
                     [&](const run::PassedOver& told) { return told.path == folder.path; }))
      tree.unreadable.push_back({folder.path, summary.report.error_text});
    if (summary.run_began && !summary.report.ok)
      std::fprintf(stderr, "vornel-db: %s\n", summary.report.error_text.c_str());
    tree.folders.push_back(std::move(summary));
  }
  if (std::none_of(tree.folders.begin(), tree.folders.end(),
                   [](const FolderSummary& folder) { return folder.run_began; }) &&
      tree.unreadable.empty())
    tree.nothing_found = runs.NothingFound("na pasta '" + tree.root + "' nem abaixo dela");
  return FinishTree(tree, args.json);
}

}  // namespace

int CommandCompactFolder(const CommandArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  FolderRuns runs(args);
  // From here a signal asks for a stop: the recovery below is never cut
  // short, and the run then stops before its first page.
  const StopOnSignals stop_on_signals(&runs.control());
  if (!runs.TakePasswords()) return kExitUsage;
  if (args.recursive) {
    TreeSummary tree;
    tree.root = args.operands.at(0);
    tree.dry_run = args.dry_run;
    const int status = CompactTree(runs, args, tree);
    WriteAfterRun(args, Merged(tree), seconds());
    return EndBySignal(status, AnyStopped(tree));
  }
  FolderSummary summary = runs.Run(args.operands.at(0), false);
  const int status = Finish(summary, args.json);
  WriteAfterRun(args, summary, seconds());
  return EndBySignal(status, summary.report.stopped || !summary.run_began);
}

}  // namespace vornel::tools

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

// Tells how the run ended and returns the exit status, or ends the process
// by the signal that stopped the run.
int Finish(FolderSummary& summary, bool json) {
  if (summary.run_began) summary.exit_status = ExitStatusOf(summary);
  // A signal ends the process by itself, unless the run it came during went
  // through to its end anyway.
  const int signal_number =
      summary.report.stopped || !summary.run_began ? static_cast<int>(stop_signal) : 0;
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
  std::fflush(stdout);
  std::fflush(stderr);
  if (signal_number != 0) {
    // As its parent expects of a process interrupted by a signal.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return summary.exit_status;
}

int NotBegun(FolderSummary& summary, bool json, int exit_status, ErrorNumber number,
             const std::string& text) {
  summary.run_began = false;
  summary.exit_status = exit_status;
  summary.report.ok = false;
  summary.report.error_number = Number(number);
  summary.report.error_text = text;
  return Finish(summary, json);
}

}  // namespace

int CommandCompactFolder(const CommandArgs& args) {
  FolderSummary summary;
  summary.folder = args.operands.at(0);
  const std::string& folder = summary.folder;
  // ".accdb" names the extension as well as "accdb".
  summary.extension = args.extension.starts_with('.') ? args.extension.substr(1) : args.extension;
  summary.dry_run = args.dry_run;
  run::RunControl control;
  // From here a signal asks for a stop: the recovery below is never cut
  // short, and the run then stops before its first page.
  const StopOnSignals stop_on_signals(&control);
  run::RunOptions options;
  options.jobs = args.jobs > 0 ? args.jobs : run::DefaultJobs();
  options.dry_run = args.dry_run;
  options.repair = args.repair;
  options.control = &control;
  options.remove_left_over_locks = args.remove_stale_locks;
  options.min_gain_percent = args.min_gain_percent;
  // The passwords to try: the file's, else the environment's, else (on a
  // terminal) what the user types for each database that asks.
  if (!args.password_file.empty()) {
    if (!ReadPasswordFile(args.password_file, &options.passwords)) return kExitUsage;
  } else if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
    options.passwords.emplace_back(variable);
  }
  const bool ask = args.password_file.empty() && options.passwords.empty() && CanAskPassword();
  FILE* progress_out = args.json ? stderr : stdout;

  // Recovery first: a database it gives back its name is then listed. A dry
  // run changes nothing, so it only says that recovery is due.
  if (!args.dry_run) {
    const run::RecoveryReport recovered = run::RecoverFolder(folder);
    if (!recovered.text.empty()) {
      summary.recovery = recovered;
      std::fprintf(progress_out, "%s\n", recovered.text.c_str());
    }
  } else if (run::FindJournal(folder) == run::JournalFound::kLeftBehind) {
    std::fprintf(progress_out,
                 "Uma execução interrompida deixou restos na pasta '%s'; a simulação não mexe "
                 "neles. 'vornel-db recover %s' (ou uma execução sem --dry-run, que começa por "
                 "aí) os termina ou desfaz.\n\n",
                 folder.c_str(), folder.c_str());
  }

  std::vector<std::string> names;
  files::FileError error;
  if (!files::FindFiles(folder, summary.extension, &names, &error, &summary.left_out))
    return NotBegun(summary, args.json, kExitDatabase, error.number, error.message);
  std::sort(summary.left_out.begin(), summary.left_out.end(),
            [](const files::LeftOut& a, const files::LeftOut& b) { return a.name < b.name; });
  if (names.empty()) {
    std::string text = "Nenhum banco de dados '*." + summary.extension + "' na pasta '" + folder +
                       "': nada a compactar. Confira a pasta e a extensão (--ext accdb para os "
                       "arquivos .accdb; a extensão padrão é mdb).";
    return NotBegun(summary, args.json, kExitNothingFound, ErrorNumber::kFileNotFound, text);
  }
  // As the window lists them: by name, letter case aside.
  files::SortByName(&names);
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(files::JoinPath(folder, name));

  const bool terminal = console::IsTerminal(progress_out);
  ProgressLine line(progress_out, control);
  run::RunObserver observer;
  if (terminal) {
    observer.item_selected = [&](int pass, int) {
      if (pass == 1) line.Wake();
    };
  } else if (!args.json) {
    observer.item_done = [&](int, const DatabaseOutcome& outcome) {
      std::fprintf(progress_out, "%s\n", PassOneLine(outcome).c_str());
      std::fflush(progress_out);
    };
  }
  std::map<std::string, int> asked;  // how many times each database asked
  if (ask) {
    observer.password_needed = [&](const std::string& database, bool wrong_before) {
      const auto terminal_taken = line.Borrow();
      if (wrong_before) TellTerminal("Senha incorreta.\n");
      run::PasswordAnswer answer;
      if (control.stop_requested()) return answer;
      if (++asked[database] > kPasswordTries) {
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

  {
    // The line on a thread of its own; without one (threads exhausted) the
    // run goes on without it.
    std::atomic<bool> done{false};
    std::optional<std::thread> follower;
    if (terminal) {
      try {
        follower.emplace([&] { line.Follow(done); });
      } catch (const std::system_error&) {
      }
    }
    summary.report = run::CompactionRun().Run(paths, summary.extension, observer, options);
    done = true;
    line.Wake();
    if (follower) follower->join();
  }
  for (std::string& password : options.passwords) Wipe(&password);
  return Finish(summary, args.json);
}

}  // namespace vornel::tools

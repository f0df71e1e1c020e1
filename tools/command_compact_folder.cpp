// vornel-db compact-folder DIR [--ext EXT] [--jobs N] [--password-file FILE]
// [--dry-run] [--json] [--repair] [--min-gain PERCENT]: the window's "Executar" for servers and
// schedules. Passwords come from the file, else VORNEL_PASSWORD, else the
// terminal (see passwords.h).
// The same run (names, backups, checks, messages) over the databases of DIR
// sorted by name; a progress line on a terminal, else one line per database;
// then a table, or the same summary as JSON.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "files/file_system.h"
#include "files/name_order.h"
#include "passwords.h"
#include "run/compaction_run.h"

namespace vornel::tools {
namespace {

using run::DatabaseOutcome;
using Result = DatabaseOutcome::Result;

constexpr int kExitSomeSkipped = 3;

const char* ResultText(const DatabaseOutcome& outcome) {
  if (outcome.repaired) return "reparado";
  switch (outcome.result) {
    case Result::kCompacted: return "compactado";
    case Result::kSkipped: return "pulado";
    case Result::kLeftAlone: return "deixado (old/tmp)";
    case Result::kNotReached: return "não alterado";
    case Result::kWouldCompact: return "seria compactado";
  }
  return "";
}

const char* ResultKey(const DatabaseOutcome& outcome) {
  if (outcome.repaired) return "repaired";
  switch (outcome.result) {
    case Result::kCompacted: return "compacted";
    case Result::kSkipped: return "skipped";
    case Result::kLeftAlone: return "left_alone";
    case Result::kNotReached: return "unchanged";
    case Result::kWouldCompact: return "would_compact";
  }
  return "";
}

int64_t SizeAfter(const DatabaseOutcome& outcome) {
  return outcome.result == Result::kCompacted ? outcome.size_after : outcome.size_before;
}

std::string Mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

std::string Clock(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The progress as databases finish: a line rewritten in place on a
// terminal, otherwise one line per database.
class Progress {
 public:
  Progress(FILE* out, bool per_database_lines, int64_t total_bytes, int databases)
      : out_(out),
        terminal_(isatty(fileno(out)) != 0),
        lines_(per_database_lines),
        total_bytes_(total_bytes),
        databases_(databases),
        start_(std::chrono::steady_clock::now()) {}

  void Done(const DatabaseOutcome& outcome) {
    ++done_;
    done_bytes_ += std::max<int64_t>(outcome.size_before, 0);
    if (terminal_) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      const double rate = elapsed > 0 ? static_cast<double>(done_bytes_) / elapsed : 0;
      const std::string left = rate > 0
                                   ? Clock(static_cast<double>(total_bytes_ - done_bytes_) / rate)
                                   : std::string("?");
      std::fprintf(out_, "\r\033[K%d/%d bancos, %s de %s, %s/s, faltam %s", done_, databases_,
                   Mebibytes(static_cast<double>(done_bytes_)).c_str(),
                   Mebibytes(static_cast<double>(total_bytes_)).c_str(), Mebibytes(rate).c_str(),
                   left.c_str());
    } else if (lines_) {
      std::fprintf(out_, "%s: %s", ResultText(outcome), outcome.path.c_str());
      if (outcome.result == Result::kCompacted)
        std::fprintf(out_, " (%lld -> %lld bytes)", static_cast<long long>(outcome.size_before),
                     static_cast<long long>(outcome.size_after));
      if (outcome.result == Result::kSkipped && outcome.error_number != 0)
        std::fprintf(out_, " (erro %d)", outcome.error_number);
      if (outcome.repaired) std::fprintf(out_, " (%zu perda(s))", outcome.losses.size());
      std::fputc('\n', out_);
    }
    std::fflush(out_);
  }

  // Makes room for a question on the terminal.
  void ClearLine() {
    if (terminal_ && done_ > 0) std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }

  void End() {
    if (terminal_ && done_ > 0) std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }

 private:
  FILE* out_;
  bool terminal_;
  bool lines_;
  int64_t total_bytes_;
  int databases_;
  int done_ = 0;
  int64_t done_bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
};

void PrintTable(const run::RunReport& report) {
  size_t width = std::string("Banco de dados").size();
  for (const DatabaseOutcome& outcome : report.databases)
    width = std::max(width, outcome.path.size());
  const int w = static_cast<int>(width);
  std::printf("%-*s %14s %14s %14s  %s\n", w, "Banco de dados", "Antes", "Depois", "Recuperado",
              "Resultado");
  int64_t before = 0, after = 0;
  for (const DatabaseOutcome& outcome : report.databases) {
    const int64_t size_after = SizeAfter(outcome);
    before += std::max<int64_t>(outcome.size_before, 0);
    after += std::max<int64_t>(size_after, 0);
    std::string result = ResultText(outcome);
    // 0: skipped by choice (--min-gain), not for an error.
    if (outcome.result == Result::kSkipped && outcome.error_number != 0)
      result += " (erro " + std::to_string(outcome.error_number) + ")";
    std::printf("%-*s %14lld %14lld %14lld  %s\n", w, outcome.path.c_str(),
                static_cast<long long>(outcome.size_before), static_cast<long long>(size_after),
                static_cast<long long>(outcome.size_before - size_after), result.c_str());
  }
  std::printf("%-*s %14lld %14lld %14lld  %d de %zu compactados\n", w, "Total",
              static_cast<long long>(before), static_cast<long long>(after),
              static_cast<long long>(before - after), report.Count(Result::kCompacted),
              report.databases.size());
  const std::string skipped = report.SkippedList();
  if (!skipped.empty()) std::printf("\nNão compactados:\n%s\n", skipped.c_str());
  const std::string repaired = report.RepairedList();
  if (!repaired.empty())
    std::printf("\nReparados (o original ficou como cópia de segurança):\n%s\n", repaired.c_str());
}

void PrintJson(const std::string& folder, const run::RunReport& report, bool dry_run,
               int exit_status) {
  int64_t before = 0, after = 0;
  std::string databases;
  for (const DatabaseOutcome& outcome : report.databases) {
    const int64_t size_after = SizeAfter(outcome);
    before += std::max<int64_t>(outcome.size_before, 0);
    after += std::max<int64_t>(size_after, 0);
    if (!databases.empty()) databases += ",\n";
    databases += "    {\"path\": " + JsonString(outcome.path) + ", \"result\": \"" +
                 ResultKey(outcome) +
                 "\", \"size_before\": " + std::to_string(outcome.size_before) +
                 ", \"size_after\": " + std::to_string(size_after) +
                 ", \"reclaimed\": " + std::to_string(outcome.size_before - size_after);
    if (outcome.result == Result::kSkipped)
      databases += ", \"error_number\": " + std::to_string(outcome.error_number) +
                   ", \"reason\": " + JsonString(outcome.reason);
    if (outcome.repaired) {
      std::string losses;
      for (const std::string& loss : outcome.losses)
        losses += (losses.empty() ? "" : ", ") + JsonString(loss);
      databases += ", \"losses\": [" + losses + "]";
    }
    databases += "}";
  }
  std::printf(
      "{\n  \"folder\": %s,\n  \"dry_run\": %s,\n  \"ok\": %s,\n  \"exit_status\": %d,\n"
      "  \"compacted\": %d,\n  \"skipped\": %d,\n  \"size_before\": %lld,\n  \"size_after\": "
      "%lld,\n"
      "  \"reclaimed\": %lld,\n  \"error\": %s,\n  \"databases\": [\n%s\n  ]\n}\n",
      JsonString(folder).c_str(), dry_run ? "true" : "false", report.ok ? "true" : "false",
      exit_status, report.Count(Result::kCompacted), report.Count(Result::kSkipped),
      static_cast<long long>(before), static_cast<long long>(after),
      static_cast<long long>(before - after),
      report.ok ? "null"
                : ("{\"number\": " + std::to_string(report.error_number) +
                   ", \"text\": " + JsonString(report.error_text) + "}")
                      .c_str(),
      databases.c_str());
}

}  // namespace

int CommandCompactFolder(const CommandArgs& args) {
  const std::string& folder = args.operands.at(0);
  run::RunOptions options;
  options.jobs = args.jobs > 0 ? args.jobs : run::DefaultJobs();
  options.dry_run = args.dry_run;
  options.repair = args.repair;
  options.min_gain_percent = args.min_gain_percent;
  // The passwords to try: the file's, else the environment's, else (on a
  // terminal) what the user types for each database that asks.
  if (!args.password_file.empty()) {
    if (!ReadPasswordFile(args.password_file, &options.passwords)) return kExitUsage;
  } else if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
    options.passwords.emplace_back(variable);
  }
  const bool ask = args.password_file.empty() && options.passwords.empty() && CanAskPassword();

  std::vector<std::string> names;
  files::FileError error;
  if (!files::FindFiles(folder, args.extension, &names, &error)) {
    std::fprintf(stderr, "vornel-db: erro %d: %s\n", error.Number(), error.message.c_str());
    return kExitDatabase;
  }
  // As the window lists them: by name, letter case aside.
  files::SortByName(&names);
  std::vector<std::string> paths;
  int64_t total_bytes = 0;
  for (const std::string& name : names) {
    paths.push_back(files::JoinPath(folder, name));
    int64_t length = 0;
    if (files::FileLength(paths.back(), &length, &error)) total_bytes += length;
  }

  FILE* progress_out = args.json ? stderr : stdout;
  Progress progress(progress_out, !args.json, total_bytes, static_cast<int>(paths.size()));
  run::RunObserver observer;
  observer.item_done = [&](int, const DatabaseOutcome& outcome) { progress.Done(outcome); };
  std::map<std::string, int> asked;  // how many times each database asked
  if (ask) {
    observer.password_needed = [&](const std::string& database, bool wrong_before) {
      progress.ClearLine();
      if (wrong_before) TellTerminal("Senha incorreta.\n");
      run::PasswordAnswer answer;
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
  const run::RunReport report = run::CompactionRun().Run(paths, args.extension, observer, options);
  progress.End();
  for (std::string& password : options.passwords) Wipe(&password);

  const bool any_loss =
      std::any_of(report.databases.begin(), report.databases.end(),
                  [](const DatabaseOutcome& outcome) { return !outcome.losses.empty(); });
  const int exit_status = !report.ok                                       ? kExitDatabase
                          : report.Count(Result::kSkipped) > 0 || any_loss ? kExitSomeSkipped
                                                                           : kExitOk;
  if (args.json) {
    PrintJson(folder, report, args.dry_run, exit_status);
  } else {
    PrintTable(report);
    if (args.dry_run) std::printf("\nSimulação: nenhum arquivo foi alterado.\n");
  }
  if (!report.ok) std::fprintf(stderr, "vornel-db: %s\n", report.error_text.c_str());
  return exit_status;
}

}  // namespace vornel::tools

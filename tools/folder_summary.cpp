#include "folder_summary.h"

#include <algorithm>
#include <cstdint>

#include "console.h"
#include "run/numbers.h"

namespace vornel::tools {
namespace {

using run::DatabaseOutcome;
using Result = DatabaseOutcome::Result;

// Wider names take a line of their own, the numbers the next.
constexpr int kMaxNameColumns = 50;

// " (erro N)", or nothing for a database skipped by choice (--min-gain).
std::string ErrorOf(const DatabaseOutcome& outcome) {
  return outcome.error_number != 0 ? " (erro " + std::to_string(outcome.error_number) + ")" : "";
}

std::string ResultText(const DatabaseOutcome& outcome, bool dry_run) {
  switch (outcome.result) {
    case Result::kCompacted:
      if (!outcome.repaired) return "compactado";
      return "reparado (" + run::GroupedNumber(static_cast<int64_t>(outcome.losses.size())) +
             (outcome.losses.size() == 1 ? " perda)" : " perdas)");
    case Result::kSkipped: return "pulado" + ErrorOf(outcome);
    case Result::kLeftAlone: return "deixado (old/tmp)";
    case Result::kNotReached: return dry_run ? "não conferido" : "não alterado";
    case Result::kMissing: return "AUSENTE do seu nome";
    case Result::kWouldCompact: return "seria compactado";
  }
  return "";
}

const char* ResultKey(const DatabaseOutcome& outcome) {
  if (outcome.repaired && outcome.result == Result::kCompacted) return "repaired";
  switch (outcome.result) {
    case Result::kCompacted: return "compacted";
    case Result::kSkipped: return "skipped";
    case Result::kLeftAlone: return "left_alone";
    case Result::kNotReached: return "unchanged";
    case Result::kMissing: return "missing";
    case Result::kWouldCompact: return "would_compact";
  }
  return "";
}

int64_t SizeAfter(const DatabaseOutcome& outcome) {
  return outcome.result == Result::kCompacted ? outcome.size_after : outcome.size_before;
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

std::string Padded(const std::string& text, int width) {
  return text +
         std::string(static_cast<size_t>(std::max(0, width - console::DisplayWidth(text))), ' ');
}

// What the reader can do about a database skipped for `outcome`'s reason,
// in this version; empty when the reason says it already.
std::string Advice(const DatabaseOutcome& outcome, const std::string& folder) {
  if (outcome.repairable) {
    return "Para repará-lo: vornel-db compact-folder '" + folder +
           "' --repair (a cópia reparada toma o seu lugar e o original danificado fica como "
           "cópia de segurança '.old').";
  }
  switch (static_cast<ErrorNumber>(outcome.error_number)) {
    case ErrorNumber::kNotDatabaseOrDamaged:
      return "Nem um reparo o abre (o cabeçalho, a senha ou o catálogo não se leem): confira se "
             "é mesmo um banco de dados do Access e, se for, restaure-o de uma cópia de "
             "segurança.";
    case ErrorNumber::kNotValidPassword:
      return "Dê a senha dele numa linha de --password-file ARQUIVO ou em VORNEL_PASSWORD.";
    default: return "";
  }
}

}  // namespace

int ExitStatusOf(const FolderSummary& summary) {
  const run::RunReport& report = summary.report;
  if (!report.ok || (summary.recovery && !summary.recovery->ok)) return kExitDatabase;
  const bool any_loss =
      std::any_of(report.databases.begin(), report.databases.end(),
                  [](const DatabaseOutcome& outcome) { return !outcome.losses.empty(); });
  return report.Count(Result::kSkipped) > 0 || any_loss ? kExitSomeSkipped : kExitOk;
}

std::string PassOneLine(const DatabaseOutcome& outcome) {
  const std::string& path = outcome.path;
  switch (outcome.result) {
    case Result::kCompacted:
      if (outcome.repaired) {
        return "cópia reparada e conferida: " + path + " (" +
               run::GroupedNumber(static_cast<int64_t>(outcome.losses.size())) +
               (outcome.losses.size() == 1 ? " perda)" : " perdas)");
      }
      return "cópia compactada e conferida: " + path + " (" +
             run::GroupedNumber(outcome.size_before) + " -> " +
             run::GroupedNumber(outcome.size_after) + " bytes)";
    case Result::kSkipped: return "pulado: " + path + ErrorOf(outcome);
    case Result::kLeftAlone: return "deixado (old/tmp): " + path;
    case Result::kWouldCompact: return "seria compactado: " + path;
    case Result::kNotReached:
    case Result::kMissing: return "interrompido: " + path;
  }
  return path;
}

void PrintLeftOut(const FolderSummary& summary, FILE* out) {
  if (summary.left_out.empty()) return;
  std::fprintf(out,
               "\nDeixados de fora (não são arquivos comuns, e só um arquivo comum é um banco de "
               "dados):\n");
  for (const files::LeftOut& entry : summary.left_out) {
    std::fprintf(out, "  %s: %s\n", files::JoinPath(summary.folder, entry.name).c_str(),
                 entry.kind.c_str());
  }
}

void PrintTable(const FolderSummary& summary, FILE* out) {
  const run::RunReport& report = summary.report;
  const std::string heading = "Banco de dados";
  int name_width = console::DisplayWidth(heading);
  for (const DatabaseOutcome& outcome : report.databases)
    name_width =
        std::max(name_width, std::min(kMaxNameColumns, console::DisplayWidth(outcome.path)));
  struct Row {
    std::string name, before, after, reclaimed, result;
  };
  std::vector<Row> rows;
  int64_t before = 0, after = 0, reclaimed = 0;
  for (const DatabaseOutcome& outcome : report.databases) {
    const int64_t size_before = std::max<int64_t>(outcome.size_before, 0);
    const int64_t size_after = std::max<int64_t>(SizeAfter(outcome), 0);
    // A repaired copy may outgrow its source: nothing was reclaimed then.
    const int64_t gained = std::max<int64_t>(size_before - size_after, 0);
    before += size_before;
    after += size_after;
    reclaimed += gained;
    const bool measured = outcome.size_before >= 0;
    rows.push_back({outcome.path, measured ? run::GroupedNumber(size_before) : "-",
                    measured ? run::GroupedNumber(size_after) : "-",
                    measured ? run::GroupedNumber(gained) : "-",
                    ResultText(outcome, summary.dry_run)});
  }
  const int compacted = report.Count(summary.dry_run ? Result::kWouldCompact : Result::kCompacted);
  rows.push_back({"Total", run::GroupedNumber(before), run::GroupedNumber(after),
                  run::GroupedNumber(reclaimed),
                  std::to_string(compacted) + " de " + std::to_string(report.databases.size()) +
                      (summary.dry_run ? " seriam compactados" : " compactados")});
  int number_width = 12;
  for (const Row& row : rows) {
    for (const std::string* number : {&row.before, &row.after, &row.reclaimed})
      number_width = std::max(number_width, static_cast<int>(number->size()));
  }
  const auto print = [&](const Row& row) {
    if (console::DisplayWidth(row.name) > name_width) {
      std::fprintf(out, "%s\n", row.name.c_str());
      std::fputs(std::string(static_cast<size_t>(name_width), ' ').c_str(), out);
    } else {
      std::fputs(Padded(row.name, name_width).c_str(), out);
    }
    std::fprintf(out, " %*s %*s %*s  %s\n", number_width, row.before.c_str(), number_width,
                 row.after.c_str(), number_width, row.reclaimed.c_str(), row.result.c_str());
  };
  print({heading, "Antes", "Depois", "Recuperado", "Resultado"});
  for (const Row& row : rows) print(row);

  std::string skipped;
  for (const DatabaseOutcome& outcome : report.databases) {
    if (outcome.result != Result::kSkipped) continue;
    skipped +=
        outcome.path + "\n    " +
        (outcome.error_number != 0 ? "Erro " + std::to_string(outcome.error_number) + ": " : "") +
        outcome.reason + "\n";
    const std::string advice = Advice(outcome, summary.folder);
    if (!advice.empty()) skipped += "    " + advice + "\n";
  }
  if (!skipped.empty())
    std::fprintf(out, "\n%s:\n%s", summary.dry_run ? "Não seriam compactados" : "Não compactados",
                 skipped.c_str());
  const std::string repaired = report.RepairedList();
  if (!repaired.empty()) {
    std::fprintf(out, "\nReparados (o original danificado ficou como cópia de segurança):\n%s\n",
                 repaired.c_str());
  }
  std::string removed;
  for (const DatabaseOutcome& outcome : report.databases)
    if (!outcome.removed_lock_file.empty()) removed += "\n" + outcome.removed_lock_file;
  if (!removed.empty())
    std::fprintf(out, "\nArquivos de bloqueio abandonados, apagados:%s\n", removed.c_str());
  PrintLeftOut(summary, out);
  if (summary.dry_run) std::fprintf(out, "\nSimulação: nenhum arquivo foi alterado.\n");
}

void PrintJson(const FolderSummary& summary, FILE* out) {
  const run::RunReport& report = summary.report;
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
    if (outcome.result == Result::kSkipped) {
      databases += ", \"error_number\": " + std::to_string(outcome.error_number) +
                   ", \"reason\": " + JsonString(outcome.reason) +
                   ", \"repairable\": " + (outcome.repairable ? "true" : "false");
    }
    if (outcome.repaired) {
      std::string losses;
      for (const std::string& loss : outcome.losses)
        losses += (losses.empty() ? "" : ", ") + JsonString(loss);
      databases += ", \"loss_count\": " + std::to_string(outcome.losses.size()) +
                   ", \"loss_report\": " +
                   (outcome.loss_report.empty() ? "null" : JsonString(outcome.loss_report)) +
                   ", \"losses\": [" + losses + "]";
    }
    if (!outcome.removed_lock_file.empty())
      databases += ", \"removed_lock_file\": " + JsonString(outcome.removed_lock_file);
    databases += "}";
  }
  std::string left_out;
  for (const files::LeftOut& entry : summary.left_out) {
    left_out += std::string(left_out.empty() ? "" : ", ") + "{\"name\": " + JsonString(entry.name) +
                ", \"kind\": " + JsonString(entry.kind) + "}";
  }
  const std::string recovery =
      summary.recovery ? "{\"ok\": " + std::string(summary.recovery->ok ? "true" : "false") +
                             ", \"text\": " + JsonString(summary.recovery->text) + "}"
                       : "null";
  const std::string error = report.ok ? "null"
                                      : "{\"number\": " + std::to_string(report.error_number) +
                                            ", \"text\": " + JsonString(report.error_text) + "}";
  std::fprintf(out,
               "{\n  \"folder\": %s,\n  \"extension\": %s,\n  \"dry_run\": %s,\n  \"ok\": %s,\n"
               "  \"stopped\": %s,\n  \"exit_status\": %d,\n  \"recovery\": %s,\n"
               "  \"compacted\": %d,\n  \"skipped\": %d,\n  \"size_before\": %lld,\n"
               "  \"size_after\": %lld,\n  \"reclaimed\": %lld,\n  \"error\": %s,\n"
               "  \"left_out\": [%s],\n  \"databases\": [\n%s\n  ]\n}\n",
               JsonString(summary.folder).c_str(), JsonString(summary.extension).c_str(),
               summary.dry_run ? "true" : "false", report.ok ? "true" : "false",
               report.stopped ? "true" : "false", summary.exit_status, recovery.c_str(),
               report.Count(Result::kCompacted), report.Count(Result::kSkipped),
               static_cast<long long>(before), static_cast<long long>(after),
               static_cast<long long>(before - after), error.c_str(), left_out.c_str(),
               databases.c_str());
}

}  // namespace vornel::tools

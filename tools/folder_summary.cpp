/*
 * Turns the outcomes of a compact-folder run into what the user reads: a column table with totals
 * and notes, or a JSON object, for one folder or for a tree of folders. It also derives the exit
 * status and the metrics figures from the same outcomes. Each printer walks report.databases and
 * sums sizes, counting a negative (unmeasured) size as zero. Tree output first folds every folder
 * whose run began into one FolderSummary with Merged, then reuses the one-folder table, while the
 * tree JSON nests each folder's own object. A folder's exit status is read from its report and
 * recovery; a tree's is the worst status among its folders.
 */
#include "folder_summary.h"

#include <algorithm>
#include <cstdint>

#include "console.h"
#include "run/history.h"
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

// The table's last column. A repaired compaction shows its loss count through run::GroupedNumber,
// singular only for exactly one loss. kNotReached reads differently in a dry run, where nothing
// was checked rather than nothing changed. The final return is reached only for a result outside
// the listed cases.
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

// Pads by display columns rather than bytes, so a name with accented letters still lines up. Text
// already as wide as `width` or wider gets no padding.
std::string Padded(const std::string& text, int width) {
  return text +
         std::string(static_cast<size_t>(std::max(0, width - console::DisplayWidth(text))), ' ');
}

// What the reader can do about a database skipped for `outcome`'s reason,
// in this version; empty when the reason says it already.
std::string Advice(const DatabaseOutcome& outcome, const std::string& folder) {
  // A repairable database gets the --repair advice whatever its error number. The rest depends on
  // the error number alone.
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

// The checks run in order: a failed run or a failed recovery gives kExitDatabase before any skip
// is looked at. A database compacted with repair losses also raises the status to
// kExitSomeSkipped, even though its result is not kSkipped.
int ExitStatusOf(const FolderSummary& summary) {
  const run::RunReport& report = summary.report;
  if (!report.ok || (summary.recovery && !summary.recovery->ok)) return kExitDatabase;
  const bool any_loss =
      std::any_of(report.databases.begin(), report.databases.end(),
                  [](const DatabaseOutcome& outcome) { return !outcome.losses.empty(); });
  return report.Count(Result::kSkipped) > 0 || any_loss ? kExitSomeSkipped : kExitOk;
}

// One line per database as the run goes. kNotReached and kMissing both read as interrupted, and a
// compaction shows its raw sizes before and after.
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

// Each entry's name is joined onto summary.folder, so tree output, whose names carry their
// subfolder, still shows a path under the root.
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

// The name column is as wide as the widest of the heading and the names, capped at
// kMaxNameColumns. A 70-column path is printed alone on its line, and its numbers follow on the
// next, indented by the 50 blank columns.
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
    // A negative size means unmeasured: it adds nothing to the totals and its row shows "-".
    // Totals sum each row's gain, so with A 100 -> 80 and B 50 -> 60 the total reclaimed is 20,
    // not 150 - 140 = 10.
    const int64_t size_before = std::max<int64_t>(outcome.size_before, 0);
    const int64_t size_after = std::max<int64_t>(run::SizeAfterRun(outcome), 0);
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
  // In a dry run the total counts kWouldCompact instead. Repaired databases are kCompacted too, so
  // they count, giving for example "3 de 5 compactados".
  const int compacted = report.Count(summary.dry_run ? Result::kWouldCompact : Result::kCompacted);
  rows.push_back({"Total", run::GroupedNumber(before), run::GroupedNumber(after),
                  run::GroupedNumber(reclaimed),
                  std::to_string(compacted) + " de " + std::to_string(report.databases.size()) +
                      (summary.dry_run ? " seriam compactados" : " compactados")});
  // Numbers get at least 12 columns, widened to the longest formatted number in any row, the Total
  // row included.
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
  // The heading goes through the same print as the rows, so its labels line up over the columns.
  print({heading, "Antes", "Depois", "Recuperado", "Resultado"});
  for (const Row& row : rows) print(row);

  // Each skipped database gives its path, then its reason indented four spaces, prefixed "Erro N:
  // " only when the error number is not 0, then any advice on a further line.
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
  // Printed only when the report lists at least one repaired database.
  const std::string repaired = report.RepairedList();
  if (!repaired.empty()) {
    std::fprintf(out, "\nReparados (o original danificado ficou como cópia de segurança):\n%s\n",
                 repaired.c_str());
  }
  // Every removed lock file goes on its own line after the heading, which is printed only when
  // there is at least one.
  std::string removed;
  for (const DatabaseOutcome& outcome : report.databases)
    if (!outcome.removed_lock_file.empty()) removed += "\n" + outcome.removed_lock_file;
  if (!removed.empty())
    std::fprintf(out, "\nArquivos de bloqueio abandonados, apagados:%s\n", removed.c_str());
  PrintLeftOut(summary, out);
  if (summary.dry_run) std::fprintf(out, "\nSimulação: nenhum arquivo foi alterado.\n");
}

namespace {

// One folder's object, each line after the first indented by `indent`.
std::string FolderJson(const FolderSummary& summary, const std::string& indent) {
  // Unlike the table, each database entry writes size_before, size_after and reclaimed unclamped,
  // so an unmeasured size appears as its negative value. The folder totals clamp negatives to zero
  // as the table does.
  const run::RunReport& report = summary.report;
  int64_t before = 0, after = 0;
  std::string databases;
  for (const DatabaseOutcome& outcome : report.databases) {
    const int64_t size_after = run::SizeAfterRun(outcome);
    before += std::max<int64_t>(outcome.size_before, 0);
    after += std::max<int64_t>(size_after, 0);
    if (!databases.empty()) databases += ",\n";
    databases += "    {\"path\": " + JsonString(outcome.path) + ", \"result\": \"" +
                 run::ResultKey(outcome) +
                 "\", \"size_before\": " + std::to_string(outcome.size_before) +
                 ", \"size_after\": " + std::to_string(size_after) +
                 ", \"reclaimed\": " + std::to_string(outcome.size_before - size_after);
    // Error fields appear only for skipped databases, and loss fields only for repaired ones.
    // loss_report is null when it is empty.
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
  // recovery is null when the run had none, and error is null when the report is ok.
  const std::string recovery =
      summary.recovery ? "{\"ok\": " + std::string(summary.recovery->ok ? "true" : "false") +
                             ", \"text\": " + JsonString(summary.recovery->text) + "}"
                       : "null";
  const std::string error = report.ok ? "null"
                                      : "{\"number\": " + std::to_string(report.error_number) +
                                            ", \"text\": " + JsonString(report.error_text) + "}";
  const auto number = [](int64_t value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  std::string json =
      "{\n  \"folder\": " + JsonString(summary.folder) +
      ",\n  \"extension\": " + JsonString(summary.extension) +
      ",\n  \"dry_run\": " + flag(summary.dry_run) + ",\n  \"ok\": " + flag(report.ok) +
      ",\n  \"stopped\": " + flag(report.stopped) +
      ",\n  \"exit_status\": " + number(summary.exit_status) + ",\n  \"recovery\": " + recovery +
      ",\n  \"compacted\": " + number(report.Count(Result::kCompacted)) +
      ",\n  \"skipped\": " + number(report.Count(Result::kSkipped)) +
      ",\n  \"size_before\": " + number(before) + ",\n  \"size_after\": " + number(after) +
      ",\n  \"reclaimed\": " + number(before - after) + ",\n  \"error\": " + error +
      ",\n  \"left_out\": [" + left_out + "],\n  \"databases\": [\n" + databases + "\n  ]\n}";
  // Adds `indent` after every newline so the object nests inside the tree's folders array. The
  // first line is left for the caller to indent, and newlines inside values are already escaped by
  // JsonString, so only structural lines shift.
  std::string indented;
  for (const char c : json) {
    indented += c;
    if (c == '\n') indented += indent;
  }
  return indented;
}

// An empty list gives "[]".
std::string PassedOverJson(const std::vector<run::PassedOver>& folders) {
  std::string json;
  for (const run::PassedOver& folder : folders) {
    json += std::string(json.empty() ? "" : ", ") + "{\"path\": " + JsonString(folder.path) +
            ", \"why\": " + JsonString(folder.why) + "}";
  }
  return "[" + json + "]";
}

// Each of the two sections is printed only when its list is non-empty.
void PrintPassedOver(const TreeSummary& tree, FILE* out) {
  if (!tree.passed_over.empty()) {
    std::fprintf(out, "\nPastas não percorridas:\n");
    for (const run::PassedOver& folder : tree.passed_over)
      std::fprintf(out, "  %s: %s\n", folder.path.c_str(), folder.why.c_str());
  }
  if (!tree.unreadable.empty()) {
    std::fprintf(out, "\nPastas que não puderam ser lidas (os bancos delas não foram vistos):\n");
    for (const run::PassedOver& folder : tree.unreadable)
      std::fprintf(out, "  %s\n    %s\n", folder.path.c_str(), folder.why.c_str());
  }
}

}  // namespace

void PrintJson(const FolderSummary& summary, FILE* out) {
  std::fprintf(out, "%s\n", FolderJson(summary, "").c_str());
}

run::RunFigures FiguresOf(const FolderSummary& summary, double seconds) {
  run::RunFigures figures;
  for (const DatabaseOutcome& outcome : summary.report.databases) {
    if (outcome.result == Result::kCompacted)
      ++(outcome.repaired ? figures.repaired : figures.compacted);
    if (outcome.result == Result::kSkipped) ++figures.skipped;
    figures.bytes_before += std::max<int64_t>(outcome.size_before, 0);
    figures.bytes_after += std::max<int64_t>(run::SizeAfterRun(outcome), 0);
  }
  figures.seconds = seconds;
  figures.succeeded = summary.run_began && summary.report.ok && !summary.report.stopped &&
                      !summary.dry_run &&
                      (summary.exit_status == kExitOk || summary.exit_status == kExitSomeSkipped);
  return figures;
}

// Any unreadable folder gives kExitDatabase before folders are looked at, and so does the first
// begun folder with that status. Otherwise the worst status wins: begun folders with 0 and 3 give
// 3. When no folder began, the result is kExitNothingFound.
int ExitStatusOf(const TreeSummary& tree) {
  if (!tree.unreadable.empty()) return kExitDatabase;
  bool any_began = false;
  int status = kExitOk;
  for (const FolderSummary& folder : tree.folders) {
    if (!folder.run_began) continue;
    any_began = true;
    const int folder_status = ExitStatusOf(folder);
    if (folder_status == kExitDatabase) return kExitDatabase;
    status = std::max(status, folder_status);
  }
  return any_began ? status : kExitNothingFound;
}

// run_began starts false and turns true with the first folder whose run began. The report keeps
// the first failure's number and text, and the extension comes from the first folder that has one.
// Left-out entries are gathered from every folder, begun or not.
FolderSummary Merged(const TreeSummary& tree) {
  FolderSummary merged;
  merged.folder = tree.root;
  merged.dry_run = tree.dry_run;
  merged.exit_status = tree.exit_status;
  merged.run_began = false;
  for (const FolderSummary& folder : tree.folders) {
    if (merged.extension.empty()) merged.extension = folder.extension;
    // Named from the root, as the table names the databases.
    const std::string under = folder.folder.size() > tree.root.size()
                                  ? folder.folder.substr(tree.root.size() + 1) + "/"
                                  : "";
    for (const files::LeftOut& entry : folder.left_out)
      merged.left_out.push_back({under + entry.name, entry.kind});
    if (!folder.run_began) continue;
    merged.run_began = true;
    const run::RunReport& report = folder.report;
    if (!report.ok && merged.report.ok) {
      merged.report.ok = false;
      merged.report.error_number = report.error_number;
      merged.report.error_text = report.error_text;
    }
    // The merged run counts as stopped when any folder's run was stopped.
    merged.report.stopped = merged.report.stopped || report.stopped;
    merged.report.total_compacted += report.total_compacted;
    merged.report.databases.insert(merged.report.databases.end(), report.databases.begin(),
                                   report.databases.end());
  }
  return merged;
}

// When no folder began a run there is no table, only the left-out entries and the folders passed
// over or unreadable.
void PrintTreeTable(const TreeSummary& tree, FILE* out) {
  const FolderSummary merged = Merged(tree);
  if (merged.run_began)
    PrintTable(merged, out);
  else
    PrintLeftOut(merged, out);
  PrintPassedOver(tree, out);
}

// Totals are summed from every begun folder's databases, clamped as in the table. The folders
// array holds only begun folders, each object indented four spaces by FolderJson.
void PrintTreeJson(const TreeSummary& tree, FILE* out) {
  const FolderSummary merged = Merged(tree);
  int64_t before = 0, after = 0;
  for (const DatabaseOutcome& outcome : merged.report.databases) {
    before += std::max<int64_t>(outcome.size_before, 0);
    after += std::max<int64_t>(run::SizeAfterRun(outcome), 0);
  }
  std::string folders;
  for (const FolderSummary& folder : tree.folders) {
    if (!folder.run_began) continue;
    folders += (folders.empty() ? "    " : ",\n    ") + FolderJson(folder, "    ");
  }
  std::fprintf(out,
               "{\n  \"folder\": %s,\n  \"recursive\": true,\n  \"dry_run\": %s,\n"
               "  \"exit_status\": %d,\n  \"compacted\": %d,\n  \"skipped\": %d,\n"
               "  \"size_before\": %lld,\n  \"size_after\": %lld,\n  \"reclaimed\": %lld,\n"
               "  \"passed_over\": %s,\n  \"unreadable\": %s,\n  \"folders\": [\n%s\n  ]\n}\n",
               JsonString(tree.root).c_str(), tree.dry_run ? "true" : "false", tree.exit_status,
               merged.report.Count(Result::kCompacted), merged.report.Count(Result::kSkipped),
               static_cast<long long>(before), static_cast<long long>(after),
               static_cast<long long>(before - after), PassedOverJson(tree.passed_over).c_str(),
               PassedOverJson(tree.unreadable).c_str(), folders.c_str());
}

}  // namespace vornel::tools

// The report's texts: the counts and lists the windows and the command line
// show at the end of a run.
#include <algorithm>
#include <string>

#include "run/compaction_run.h"
#include "run/numbers.h"

namespace vornel::run {

// Counts the outcomes with exactly this result.
int RunReport::Count(DatabaseOutcome::Result result) const {
  return static_cast<int>(
      std::count_if(databases.begin(), databases.end(),
                    [&](const DatabaseOutcome& outcome) { return outcome.result == result; }));
}

// Lists each skipped database: its path, then an indented line with the reason. The "Erro N: "
// prefix appears only when the number is not zero.
std::string RunReport::SkippedList() const {
  std::string list;
  for (const DatabaseOutcome& outcome : databases) {
    if (outcome.result != DatabaseOutcome::Result::kSkipped) continue;
    if (!list.empty()) list += "\n";
    // Error 0: skipped by choice (RunOptions::min_gain_percent).
    list +=
        outcome.path + "\n    " +
        (outcome.error_number != 0 ? "Erro " + std::to_string(outcome.error_number) + ": " : "") +
        outcome.reason;
  }
  return list;
}

// Covers only databases that were repaired and ended compacted. A repaired one that was skipped
// appears in the skipped list instead.
std::string RunReport::RepairedList() const {
  std::string list;
  for (const DatabaseOutcome& outcome : databases) {
    if (!outcome.repaired || outcome.result != DatabaseOutcome::Result::kCompacted) continue;
    if (!list.empty()) list += "\n";
    const size_t count = outcome.losses.size();
    list += outcome.path + ": ";
    // With no losses the line is short, and `continue` skips the loss-file text.
    if (count == 0) {
      list += "nada se perdeu.";
      continue;
    }
    // For example, a count of 1 gives "1 perda", and larger counts use grouped digits with the
    // plural.
    list += GroupedNumber(static_cast<int64_t>(count)) + (count == 1 ? " perda" : " perdas");
    // An empty loss_report means the list could not be written beside the database, so
    // loss_report_trouble supplies the reason instead.
    if (!outcome.loss_report.empty()) {
      list += ", listada" + std::string(count == 1 ? "" : "s") + " em '" + outcome.loss_report +
              "' e na tabela MSysCompactError da cópia reparada.";
    } else {
      list += ". A lista não pôde ser gravada ao lado (" + outcome.loss_report_trouble +
              "); a cópia reparada a guarda na tabela MSysCompactError.";
    }
  }
  return list;
}

std::string RunReport::RepairSummary() const {
  const int repaired = static_cast<int>(
      std::count_if(databases.begin(), databases.end(), [](const DatabaseOutcome& outcome) {
        // Uses the same test as RepairedList, so the count matches the lines listed.
        return outcome.repaired && outcome.result == DatabaseOutcome::Result::kCompacted;
      }));
  // Counts every skipped outcome.
  const int failed = Count(DatabaseOutcome::Result::kSkipped);
  std::string text;
  if (repaired > 0) {
    text = (repaired == 1 ? std::string("1 banco de dados foi reparado")
                          : std::to_string(repaired) + " bancos de dados foram reparados") +
           " (o original danificado ficou como cópia de segurança '.old'):\n" + RepairedList();
  }
  if (failed > 0) {
    // A blank line separates the two paragraphs only when both are present. With neither, the
    // result is empty.
    if (!text.empty()) text += "\n\n";
    text += (failed == 1 ? std::string("Este não pôde ser reparado e continua sem alteração:")
                         : "Estes " + std::to_string(failed) +
                               " não puderam ser reparados e continuam sem alteração:") +
            "\n" + SkippedList();
  }
  return text;
}

// Returns the databases that were skipped and marked repairable, in list order.
std::vector<std::string> RunReport::Repairable() const {
  std::vector<std::string> paths;
  for (const DatabaseOutcome& outcome : databases) {
    if (outcome.result == DatabaseOutcome::Result::kSkipped && outcome.repairable)
      paths.push_back(outcome.path);
  }
  return paths;
}

std::string RunReport::RepairQuestion() const {
  const std::vector<std::string> paths = Repairable();
  // An empty question means there is nothing to ask.
  if (paths.empty()) return "";
  // With one path, it is named inside the question. With several, each is listed on its own
  // indented line and the question follows.
  std::string text = paths.size() == 1 ? "'" + paths.front() +
                                             "' está danificado e pode ser reparado. Repará-lo "
                                             "agora?"
                                       : "Estes bancos de dados estão danificados e podem ser "
                                         "reparados:";
  if (paths.size() > 1) {
    for (const std::string& path : paths) text += "\n  " + path;
    text += "\nReparar agora?";
  }
  // The explanation of what a repair does follows in both cases.
  return text +
         " O reparo guarda tudo o que ainda se lê numa cópia que, conferida, toma o lugar do "
         "banco de dados; o original danificado fica como cópia de segurança ('.old'), e o que "
         "se perdeu é contado e listado num arquivo ao lado.";
}

std::string RunReport::SkippedSummary() const {
  const int skipped = Count(DatabaseOutcome::Result::kSkipped);
  // Returns empty when none were skipped.
  if (skipped == 0) return "";
  const int compacted = Count(DatabaseOutcome::Result::kCompacted);
  // Left-alone databases are not counted. For example, 3 compacted and 1 skipped gives "3 de 4
  // bancos de dados foram compactados." followed by the singular line.
  const int considered = compacted + skipped;
  return std::to_string(compacted) + " de " + std::to_string(considered) +
         (considered == 1 ? " banco de dados" : " bancos de dados") +
         (compacted == 1 ? " foi compactado. " : " foram compactados. ") +
         (skipped == 1
              ? "Este não foi e continua sem alteração:"
              : "Estes " + std::to_string(skipped) + " não foram e continuam sem alteração:");
}

}  // namespace vornel::run

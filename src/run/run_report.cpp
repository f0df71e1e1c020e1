// The report's texts: the counts and lists the windows and the command line
// show at the end of a run.
#include <algorithm>
#include <string>

#include "run/compaction_run.h"

namespace vornel::run {

int RunReport::Count(DatabaseOutcome::Result result) const {
  return static_cast<int>(
      std::count_if(databases.begin(), databases.end(),
                    [&](const DatabaseOutcome& outcome) { return outcome.result == result; }));
}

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

std::string RunReport::RepairedList() const {
  std::string list;
  for (const DatabaseOutcome& outcome : databases) {
    if (!outcome.repaired) continue;
    if (!list.empty()) list += "\n";
    list += outcome.path + " (" + std::to_string(outcome.losses.size()) +
            (outcome.losses.size() == 1 ? " perda)" : " perdas)");
    for (const std::string& loss : outcome.losses) list += "\n    " + loss;
  }
  return list;
}

std::string RunReport::SkippedSummary() const {
  const int skipped = Count(DatabaseOutcome::Result::kSkipped);
  if (skipped == 0) return "";
  const int compacted = Count(DatabaseOutcome::Result::kCompacted);
  const int considered = compacted + skipped;
  return std::to_string(compacted) + " de " + std::to_string(considered) +
         (considered == 1 ? " banco de dados" : " bancos de dados") +
         (compacted == 1 ? " foi compactado. " : " foram compactados. ") +
         (skipped == 1
              ? "Este não foi e continua sem alteração:"
              : "Estes " + std::to_string(skipped) + " não foram e continuam sem alteração:");
}

}  // namespace vornel::run

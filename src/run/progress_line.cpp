/*
 * Builds one status line from a RunProgress snapshot. It gives databases and bytes finished out of
 * the total, the average rate since pass 1 began, and the time left at that rate. It then adds
 * what is under way: a requested stop, the renames, or each working database with its percentage.
 */
#include "run/progress_line.h"

#include <cmath>
#include <cstdio>

#include "run/numbers.h"

namespace vornel::run {
namespace {

std::string Clock(double seconds) {
  const long total = std::lround(seconds);
  char text[32];
  // Hours do not wrap, so 3725 seconds gives "1:02:05" and 90000 seconds gives "25:00:00".
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// With no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole path is kept.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string ProgressLine(const RunProgress& progress, double seconds) {
  if (progress.databases == 0) return "conferindo a pasta antes de compactar...";
  const double done = static_cast<double>(progress.bytes_finished);
  // At zero seconds, or with nothing finished, the rate is 0 and the time left is shown as "?"
  // instead of dividing by zero.
  const double rate = seconds > 0 ? done / seconds : 0;
  std::string line =
      std::to_string(progress.finished) + " de " + std::to_string(progress.databases) +
      " bancos, " + Mebibytes(done) + " de " + Mebibytes(static_cast<double>(progress.bytes)) +
      ", " + Mebibytes(rate) + "/s, faltam " +
      (rate > 0 ? Clock((static_cast<double>(progress.bytes) - done) / rate) : std::string("?"));
  std::string doing;
  if (progress.stop_requested) {
    doing = "parando a pedido do usuário...";
  } else if (progress.renaming) {
    doing = "colocando as cópias no lugar (passos 2 e 3)";
  } else {
    for (const RunProgress::Working& working : progress.working) {
      if (!doing.empty()) doing += ", ";
      doing += NameOf(working.path) + (working.checking ? ": conferindo " : ": compactando ") +
               std::to_string(static_cast<int>(working.fraction * 100)) + "%";
    }
  }
  return doing.empty() ? line : line + " | " + doing;
}

}  // namespace vornel::run

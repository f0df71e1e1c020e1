// A small program that does one run, as the window does, for the tests that
// kill a run at a chosen system call (under strace) and start again:
//   run_driver EXTENSION DATABASE...
// Exit 0 when every database was compacted, 3 when some were skipped (each
// told with its reason), 2 when the run failed; the messages go to stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "run/compaction_run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("uso: run_driver EXTENSAO BANCO...\n", stderr);
    return 1;
  }
  const std::vector<std::string> items(argv + 2, argv + argc);
  const vornel::run::RunReport report = vornel::run::CompactionRun().Run(items, argv[1], {});
  if (!report.recovery_text.empty()) std::fprintf(stderr, "%s\n", report.recovery_text.c_str());
  if (!report.ok) std::fprintf(stderr, "%s\n", report.error_text.c_str());
  const std::string skipped = report.SkippedList();
  if (!skipped.empty()) std::fprintf(stderr, "%s\n", skipped.c_str());
  return !report.ok ? 2 : skipped.empty() ? 0 : 3;
}

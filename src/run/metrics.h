// A run's figures in the Prometheus text format, for node_exporter's
// textfile collector (`--metrics FILE`): the file is replaced in one step
// (files::ReplaceFile), so the collector never reads half of it.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_system.h"

namespace vornel::run {

struct RunFigures {
  int compacted = 0;  // compacted without a repair
  int skipped = 0;
  int repaired = 0;
  int64_t bytes_before = 0;  // of the databases listed
  int64_t bytes_after = 0;   // what they take after the run
  double seconds = 0;        // the whole run
  // The run went through: it did not fail, stop, or leave a folder unread
  // (some databases may have been skipped).
  bool succeeded = false;
};

// The metrics' text, with the run ended at `now` and the last run that
// succeeded at `last_success` (0: none known).
std::string MetricsText(const RunFigures& figures, int64_t now, int64_t last_success);

// The last success time in the metrics text `text` (0 when absent).
int64_t LastSuccessIn(const std::string& text);

// Writes MetricsText to `path`, replacing what was there; a run that did not
// succeed keeps the last success time the file held.
bool WriteMetricsFile(const std::string& path, const RunFigures& figures, int64_t now,
                      files::FileError* error);

}  // namespace vornel::run

// What vornel-db compact-folder prints once its run is over (or could not
// begin): the table of databases with the reasons and advice that follow
// it, or the same as JSON for monitoring. Numbers in the table are grouped
// the Portuguese way (run/numbers.h); JSON keeps them plain.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "files/file_system.h"
#include "run/compaction_run.h"
#include "run/recovery.h"

namespace vornel::tools {

// Exit statuses of compact-folder beyond those of commands.h: some database
// skipped or repaired with losses; no database of the extension in the
// folder (distinct from 3, which monitoring may accept as success).
inline constexpr int kExitSomeSkipped = 3;
inline constexpr int kExitNothingFound = 4;

struct FolderSummary {
  std::string folder;
  std::string extension;
  bool dry_run = false;
  // What the recovery before the listing did; absent when it found nothing.
  std::optional<run::RecoveryReport> recovery;
  // Matching entries that are not ordinary files (never compacted).
  std::vector<files::LeftOut> left_out;
  run::RunReport report;
  int exit_status = 0;
  // The run never began (the folder could not be read, or held no
  // database): error_number and error_text of `report` say why.
  bool run_began = true;
};

// The exit status of a run that began: 0, 2 (failed, or the recovery left
// something to mend), 3.
int ExitStatusOf(const FolderSummary& summary);

// The table, then the reasons of those not compacted (with what to do), the
// repairs (a count of losses each and where they are listed), the entries
// left out and what a dry run or a stop means.
void PrintTable(const FolderSummary& summary, FILE* out);
// The matching entries that are not ordinary files, each with its kind.
void PrintLeftOut(const FolderSummary& summary, FILE* out);
void PrintJson(const FolderSummary& summary, FILE* out);

// One line for a database pass 1 is done with, for logs (not a terminal):
// what pass 1 made of it, before any rename ("copiado e conferido", never
// "compactado", which only the table says once the copy is in place).
std::string PassOneLine(const run::DatabaseOutcome& outcome);

}  // namespace vornel::tools

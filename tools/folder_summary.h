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
#include "run/folder_tree.h"
#include "run/metrics.h"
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

// A run over a tree (--recursive): one run a folder.
struct TreeSummary {
  std::string root;
  bool dry_run = false;
  // Each folder walked, in the walk's order; those without a database have
  // run_began false.
  std::vector<FolderSummary> folders;
  std::vector<run::PassedOver> passed_over;  // links, mount points, loops, --exclude
  std::vector<run::PassedOver> unreadable;   // with the message saying why
  // Not empty when no folder of the tree held a database: the message.
  std::string nothing_found;
  int exit_status = 0;
};

// As for one folder: 2 when a folder's run failed or a folder could not be
// read, else 3 when some database was skipped or repaired with losses, 4 when
// the tree held no database, else 0.
int ExitStatusOf(const TreeSummary& tree);
// The folders' runs as one: every database (its path under the root), the
// entries left out named from the root, the totals; the folder is the root.
FolderSummary Merged(const TreeSummary& tree);
// The table of every database of the tree, then the folders passed over and
// those that could not be read.
void PrintTreeTable(const TreeSummary& tree, FILE* out);
// The folders with their databases (each as PrintJson gives one folder),
// the totals, the folders passed over and those not read.
void PrintTreeJson(const TreeSummary& tree, FILE* out);

// The table, then the reasons of those not compacted (with what to do), the
// repairs (a count of losses each and where they are listed), the entries
// left out and what a dry run or a stop means.
void PrintTable(const FolderSummary& summary, FILE* out);
// The matching entries that are not ordinary files, each with its kind.
void PrintLeftOut(const FolderSummary& summary, FILE* out);
void PrintJson(const FolderSummary& summary, FILE* out);

// The figures of the metrics file (--metrics) for a run that took `seconds`.
run::RunFigures FiguresOf(const FolderSummary& summary, double seconds);

// One line for a database pass 1 is done with, for logs (not a terminal):
// what pass 1 made of it, before any rename ("copiado e conferido", never
// "compactado", which only the table says once the copy is in place).
std::string PassOneLine(const run::DatabaseOutcome& outcome);

}  // namespace vornel::tools

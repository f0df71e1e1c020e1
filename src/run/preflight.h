// The checks a run makes before pass 1, and again before the renames (a
// long pass 1 gives other programs time to change the folder). Each check
// passes, skips a database (in use, or changed since it was compacted: it
// stays as it is and the run goes on), or fails the run through the log;
// none of them changes a file, apart from a skipped database's copy, which
// goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/database_names.h"
#include "run/run_items.h"

namespace vornel::run {

// The run's extension gives names in the databases' own folders, and every
// name the run will create or take serves one purpose for one item only:
// two listed databases of one name with two extensions, or a run extension
// of "tmp" or "old", would otherwise have one file take another's place.
bool CheckNames(const std::vector<Item>& items, const std::string& extension, RunLog& log);

// Every database is there and may be renamed, or is skipped (in use, or a
// left-over lock file beside it unless `left_over` is kLeave); the names the
// run will take are free (before pass 1) or hold this run's copy (after).
bool CheckItems(std::vector<Item>& items, Step step, files::LeftOverLock left_over, RunLog& log);

// Pass 1 keeps every copy on disk until pass 3, and a copy is at most as
// large as its database: each folder needs room for the sum of its
// databases' sizes. Measures each database (outcome.size_before);
// `*largest` gets the largest size.
bool CheckFreeSpace(std::vector<Item>& items, RunLog& log, int64_t* largest);

// Skips `item` when another program has it open (files::CheckNotInUse);
// true when it did. Pass 1 asks again just before compacting, removing a
// left-over lock file when the run was asked to and taking the database's
// hold (Item::hold); pass 2 asks again just before giving the database its
// backup name.
bool SkippedInUse(Item& item, files::LeftOverLock left_over = files::LeftOverLock::kRefuse,
                  bool take_hold = false);

// Skips `item` when the database is no longer the file its copy was made
// from, as it was then (written, replaced, its times or mode changed); true
// when it did.
bool SkippedChanged(Item& item);

}  // namespace vornel::run

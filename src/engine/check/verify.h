// Whether a compacted copy holds what its source holds, judged from the two
// files as written: the same tables with the same columns, in every table the
// same rows with the same decoded values (long values included), and indexes
// consistent with the copy's rows.
//
// Rows are compared as a multiset: the SHA-256 of each row's decoded values,
// summed lane by lane, so the copy's new row order changes nothing while a
// single changed, lost or repeated value does. Columns that hold table ids
// are compared through the renumbering the compaction makes (each table's
// id is the page of its definition, and the copy moves every definition);
// the old -> new map comes from the tables' names in the two catalogs.
#pragma once

#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Ok, or Corruption (3049) naming the copy, the table and what differed.
Status VerifyCopy(const Database& source, const Database& copy);

}  // namespace vornel::engine

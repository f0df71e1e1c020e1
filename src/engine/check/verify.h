// Whether a compacted copy holds what its source holds, judged from the copy
// as written against the source's rows (source_rows.h): the same tables with
// the same columns, in every table the same rows with the same decoded values
// (long values included), and indexes consistent with the copy's rows.
//
// Rows are compared as multisets of digests (source_rows.h), so the copy's
// new row order changes nothing. Columns that hold table ids are compared
// through the renumbering the compaction makes (each table's id is the page
// of its definition, and the copy moves every definition); the old -> new
// map comes from the tables' names in the two catalogs, and every id the
// source's rows were hashed with must agree with it.
#pragma once

#include <string_view>

#include "engine/check/source_rows.h"
#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Ok, or Corruption (3049) naming the copy, the table and what differed.
// Reads the copy only, unless they differ: the source (opened with
// `password`) is then read again to name the column that differs, or to
// tell a copy that does not check from a source that does not.
Status VerifyCopy(const SourceRows& source, const Database& copy, std::string_view password);

// The same, reading the source's rows from `source`.
Status VerifyCopy(const Database& source, const Database& copy);

}  // namespace vornel::engine

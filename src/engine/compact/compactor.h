// Writes the compacted copy of an open database into a new file: the same
// database with only its live data, every structure rebuilt on fresh pages.
//
// Layout of the copy:
//   page 0        the source's header page, byte for byte (version, key,
//                 password, sort order and code page stay as they were)
//   page 1        the global map (row 0: no page free) and the source's
//                 second row emptied
//   page 2        MSysObjects' definition (a table id is its TDEF page and
//                 MSysObjects' must stay 2)
//   pages 3...    every other table's definition, in catalog order, each on
//                 as many pages as in the source; so every table's new id is
//                 known before the first row is written
//   then, table by table: its data pages, its memo/OLE pages, its indexes,
//                 and the usage-map rows of all of these (on shared pages
//                 owned by 0), the definition written last.
//
// Rows: live rows only, overflow rows brought back inline, in primary-key
// order (the primary key's index walked in key order) or else in storage
// order; any live row the primary key missed follows in storage order. Row
// bytes are kept as they are except the 12-byte headers of memo/OLE values
// stored outside the row (the values move to fresh pages) and the columns
// that hold table ids (MSysObjects.Id and ParentId, MSysACEs.ObjectId, the
// ids of MSysComplexColumns and the navigation-pane tables), renumbered.
//
// Indexes: each real index rebuilt from its entries: key bytes reused (keys
// over renumbered id columns re-encoded), row pointers moved to the rows'
// new places, entries sorted, pages built bottom-up. Entries are sorted in
// batches of bounded size, merged from temporary files when there are
// several; while one index of a table is built, a helper gathers and sorts
// the entries of the next, and the indexes are built in order. The
// map from the rows' old places to their new ones (one table at a time, see
// row_map.h) takes a quarter of the sort memory at most, and spills to a
// temporary file past it.
//
// AutoNumber: an incrementing Long AutoNumber's last value becomes the
// highest value left in the table (0 when none).
//
// In the code: a CopyPlan (the pages of the definitions, and so every
// table's new id) is made first; then a TableCopy, made fresh for each
// table, moves its rows, long values and index entries.
//
// Threads: every page is handed out and filled on the calling thread, in
// one order, so the copy is the same byte for byte however the work is
// shared. Helpers only read: one walks the primary key ahead of the copy
// (row bytes and long values, in bounded batches), another gathers and
// sorts index entries; a writer thread owns the writing of filled pages (see
// OutputFile).
#pragma once

#include <cstddef>

#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Writes every page of the copy of `source` to `out` (not committed).
// `sort_memory_bytes` bounds the memory of the index sorts, shared by the
// two that run at once with more than one thread; a quarter of it bounds the map
// of the rows' new places. With one thread every read happens on the calling
// thread; with more, helpers also read rows and their long values ahead and
// gather index entries. The copy is the same byte for byte whatever their
// number.
//
// With `losses` (a repair) damage of the source is recorded there instead of
// failing the copy, and what it concerns is left out: a page that does not
// read, a row that does not decode (the primary key's order given up when
// its index does not read), a long value whose chain is broken (the field
// becomes null), a table whose definition does not read (dropped with its
// catalog row). A source without damage gives the same copy either way. A
// repair reads and sorts on the calling thread whatever `threads` says.
// `recorded`, in a repair, is the list of losses (from a first pass) the copy
// records in its table MSysCompactError (compact_error_table.h), when not
// empty and the copy can carry the table.
Status WriteCompactedCopy(const Database& source, OutputFile& out, size_t sort_memory_bytes,
                          LossRecord* losses = nullptr, size_t threads = 2,
                          const LossRecord* recorded = nullptr);

}  // namespace vornel::engine

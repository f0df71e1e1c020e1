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
// In the code, in the order of the whole:
//   copy_plan.h      pages 0 and 1 and every definition's pages handed out,
//                    so every table's new id, before any row moves
//   table_copy.h     then each table in turn: rows (live only, in
//                    primary-key order, id columns renumbered), long values,
//                    indexes and maps, its definition last
//   row_reader.h     rows read by location and their long values
//   read_ahead.h     the primary key's rows read ahead on helper threads
//   index_rebuild.h  each index rebuilt from the source's entries, sorted in
//                    bounded memory (entry_sorter.h; the rows' new places in
//                    row_map.h), both spilling to the scratch folder
//   map_rows.h       every usage map as a row on the shared map pages
//   this file        pages 0 and 1 last, once the file's size is known
//
// Threads: every page is handed out and filled on the calling thread, in
// one order, so the copy is the same byte for byte however the work is
// shared. Helpers only read: one walks the primary key ahead of the copy
// (row bytes and long values, in bounded batches), another gathers and
// sorts index entries; a writer thread owns the writing of filled pages (see
// OutputFile).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/check/source_rows.h"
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
//
// Helpers serve only tables of at least `helper_min_rows` rows (as their
// definitions count them): on a smaller one, starting them costs more than
// they save.
//
// With `source_rows` (not in a repair) every row read from the source is
// also digested there as it is placed (check/source_rows.h), from the
// source's bytes, for the verification.
inline constexpr uint32_t kHelperMinRows = 4096;
Status WriteCompactedCopy(const Database& source, OutputFile& out, size_t sort_memory_bytes,
                          LossRecord* losses = nullptr, size_t threads = 2,
                          const LossRecord* recorded = nullptr,
                          uint32_t helper_min_rows = kHelperMinRows,
                          SourceRows* source_rows = nullptr);

}  // namespace vornel::engine

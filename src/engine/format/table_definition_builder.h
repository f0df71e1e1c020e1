// Re-serialises a table definition (layout: table_definition.h) for the
// compacted file: the source's definition stream with its page-dependent and
// counted fields replaced, split over the same number of pages.
//
// Replaced: row count, last AutoNumber, owned and free map pointers, each
// real index's counter block (rows, distinct keys), map pointer and root page
// (first_dp), each foreign key's rel_tbl_page, each memo/OLE column's map
// pointers. Everything else (columns, names, flags, the complex-column
// AutoNumber) is kept byte for byte.
//
// Indexes left out (TableDefinitionUpdate::dropped_real_indexes) shorten
// the stream; the chain keeps the pages planned for the source's length, a
// last page then holding fewer bytes or none.
//
// Pages: the first holds the stream's first page-size bytes, each
// continuation page an 8-byte header (02 01, free space, next page) and the
// next page-size - 8 bytes. Jet 4/ACE free space = page size - bytes used -
// 8 (0 when full), as Access writes it; Jet 3 keeps "VC" there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/table_definition.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct RealIndexUpdate {
  RowPointer map;
  uint32_t root_page = 0;
  uint32_t counter_rows = 0;
  uint32_t counter_distinct = 0;
};

struct LongValueMapsUpdate {
  RowPointer owned_map;
  RowPointer free_map;
};

struct TableDefinitionUpdate {
  uint32_t row_count = 0;
  uint32_t last_autonumber = 0;
  RowPointer owned_map;
  RowPointer free_map;
  std::vector<RealIndexUpdate> real_indexes;  // one per source real index
  // Empty, or one per source real index: whether it is left out of the copy
  // (a repair's index whose keys could not be rebuilt), with its counter
  // block and every logical index over it (block and name); the others'
  // numbers close the gaps. Only when no logical index from the first one
  // left out on takes part in a relationship (RepairIndexes sees to it).
  std::vector<bool> dropped_real_indexes;
  std::vector<LongValueMapsUpdate> long_value_maps;  // one per source entry
  // The new id of a table given its old id, or the id itself when it names
  // no table that was carried over.
  std::function<uint32_t(uint32_t)> renumber_table;
};

// Pages a definition stream of `stream_length` bytes takes.
uint32_t TableDefinitionPageCount(const Format& format, size_t stream_length);

// Builds the pages of `source` updated with `update` onto `new_pages`
// (TableDefinitionPageCount(...) of them, in chain order) into `pages`.
Status BuildTableDefinitionPages(const Format& format, const TableDefinition& source,
                                 const TableDefinitionUpdate& update,
                                 std::span<const uint32_t> new_pages,
                                 std::vector<std::vector<uint8_t>>* pages);

}  // namespace vornel::engine

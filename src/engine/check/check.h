// Consistency check of a whole database, behind `vornel-db check`.
//
// Reads everything a compaction would carry over and compares the structures
// that describe the same thing:
//   - pages: no page claimed by two owners (TDEF chains, usage maps of table
//     data, of indexes and of long values, reference-map pages); every page
//     a map names is of the kind the map lists and names the map's table as
//     owner; no owned page marked free in the global map;
//   - rows: every row of every table parses, and every long value reads back
//     (chains capped) from live rows of long-value pages inside the file that
//     the table's memo/OLE maps list, no long-value row used by two values;
//     calculated values unwrap to data of their result type;
//   - indexes: each index's tree walks (nodes, leaves, tail pages), entries
//     strictly ascending, leaves chained in key order, every entry naming a
//     live row, every live row present once (apart from all-null rows in an
//     IgnoreNulls index), no key twice in a unique index (all-null keys
//     aside), and each key equal to the key built from its row's values as
//     far as its columns' keys are built (row_key.h: numbers, and text of
//     the sort orders built, up to the first column or value that is not).
// Damage becomes a finding and the check goes on with the next structure;
// the check itself fails only when the database cannot be read at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct CheckReport {
  // One sentence per inconsistency (Brazilian Portuguese), naming the table,
  // index or page.
  std::vector<std::string> findings;
  // The findings that are damage at a place in the file (3049 with page and
  // offset), also as statuses: long-value references that lead outside the
  // file or away from the table's long-value pages.
  std::vector<Status> damage;
  uint32_t tables = 0;
  uint64_t rows = 0;
  uint32_t indexes = 0;
  uint64_t index_entries = 0;
  uint64_t compared_keys = 0;  // entries whose key (or its leading columns) was compared
  uint64_t long_values = 0;

  bool consistent() const { return findings.empty(); }
};

// Checks `db` completely.
CheckReport CheckDatabase(const Database& db);

}  // namespace vornel::engine

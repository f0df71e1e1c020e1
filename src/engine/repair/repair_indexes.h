// How a repair keeps each table's indexes consistent with the rows it keeps,
// beside the compactor's copy of the table (which calls it only in a repair).
// Rows come before indexes: no row is dropped because an index over it
// cannot be rebuilt.
//   - an index whose key columns are all of types built here (row_key.h:
//     numbers, and text of a sort order built here) is built from the rows
//     kept; a row whose key is refused (a text value with a character
//     without a known code) takes its key from the source's index instead,
//     read once when the first such row comes. A row the source's index
//     does not name (its walk met damage first) leaves the index without a
//     key for it: the index is left out of the copy and recorded;
//   - an index with other keys (GUID, binary, ...) is read from the source;
//     when its walk meets damage the index is left out and recorded.
//   - A row repeating a key of a unique index is dropped (the first row with
//     the key stays): it is most likely a stray copy of another row.
// An index whose definition is damaged (RealIndex::damage) is left out too.
// An index stays, and the rows it cannot key are dropped as before, only
// where leaving it out would break the table: in the catalog (spared: a
// row whose name's key is lost keeps its object under a name whose key is
// built, RenamedObjectName; one that cannot be renamed stays without its
// entry) and when a logical index from it on takes part in a relationship
// (IndexMayBeLeftOut). Each dropped row and each index left out is recorded
// as a loss, a primary key's plainly. Entries built from rows are held in
// memory until the index is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/table_definition.h"
#include "engine/keys/row_key.h"
#include "engine/read/loss_record.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Whether the real index at `position` may be left out of `table`'s copy:
// no logical index from the first one over it on takes part in a
// relationship (those after it are renumbered; another table names them).
bool IndexMayBeLeftOut(const TableDefinition& table, size_t position);

class RepairIndexes {
 public:
  using EntrySink = std::function<Status(std::span<const uint8_t> key, RowPointer row)>;
  // Reads the source's entries of an index into the sink (keys as the copy
  // holds them, rows where the source has them).
  using SourceWalk = std::function<Status(const RealIndex& index, const EntrySink& add)>;

  RepairIndexes(const std::string& path, const TableDefinition& table, const std::string& name,
                const TextKeys& text, LossRecord* losses);

  // Before any row: walks each index read from the source, keeping the rows
  // named by those whose walk meets damage. `walk` is kept for the keys
  // built indexes cannot build.
  Status FindDamaged(const SourceWalk& walk, bool spare_rows);

  // Whether the row listed at `location`, whose bytes in the copy are
  // `row`, stays (a dropped row is recorded); its keys are noted. A catalog
  // row may come back renamed (see above).
  Status Admit(RowPointer location, std::vector<uint8_t>* row, bool* keep);
  // The new place of the row last admitted.
  Status Placed(RowPointer placed);

  // Whether the index at `position` among the real indexes is built from rows.
  bool BuiltFromRows(size_t position) const { return !built_[position].columns.empty(); }
  // Whether it is left out of the copy.
  bool LeftOut(size_t position) const { return built_[position].left_out; }
  // One per real index: whether it is left out (empty when none is).
  std::vector<bool> LeftOutIndexes() const;
  // Its entries (unsorted).
  Status Entries(size_t position, const EntrySink& add) const;

 private:
  struct BuiltIndex {
    std::vector<const Column*> columns;                    // empty: read from the source
    std::vector<uint8_t> keys;                             // keys back to back
    std::vector<std::pair<uint32_t, RowPointer>> entries;  // end of key, row
    std::unordered_set<std::string> unique_keys;           // unique indexes: keys met
    RowKey key;                                            // the admitted row's
    bool without_entry = false;                            // the admitted row's key is lost
    bool may_leave_out = false;                            // no relationship hinders leaving it out
    bool left_out = false;
    // The source's keys by row, read when a key is first refused.
    std::optional<std::unordered_map<uint32_t, std::string>> source_keys;
  };
  struct DamagedIndex {
    size_t position;
    std::unordered_set<uint32_t> rows;
  };

  // Admit without renaming: `needs_name` when a catalog row (`may_rename`)
  // has a name whose key is neither built nor found.
  Status AdmitRow(RowPointer location, std::span<const uint8_t> row, bool may_rename, bool* keep,
                  bool* needs_name);
  Status Drop(RowPointer location, const std::string& why);
  // Leaves index `position` out of the copy and records it.
  Status LeaveOut(size_t position, const std::string& why);
  // The key of the row at `location` in built index `position` from the source.
  Status SourceKey(size_t position, RowPointer location, bool* found);

  const std::string& path_;
  const TableDefinition& table_;
  const std::string& name_;
  const TextKeys text_;
  LossRecord* const losses_;
  SourceWalk walk_;
  bool spare_rows_ = false;
  std::vector<BuiltIndex> built_;
  std::vector<DamagedIndex> damaged_;
};

}  // namespace vornel::engine

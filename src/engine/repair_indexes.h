// How a repair keeps each table's indexes consistent with the rows it keeps,
// beside the compactor's copy of the table (which calls it only in a repair):
//   - an index whose key columns are all of numeric key types (row_key.h) is
//     never read from the source: its entries are built from the rows kept,
//     and a row repeating a key of a unique such index is dropped (the
//     first row with the key stays);
//   - an index with other keys (text keys depend on the sort order and are
//     not built) is read from the source; when its walk meets damage, the
//     entries read before it are kept and a row they do not name is
//     dropped, or the copy's index would miss it. The catalog is spared
//     this: without its rows every table would go.
// Each dropped row is recorded as a loss. Entries built from rows are held
// in memory until the index is written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/data_page.h"
#include "engine/loss_record.h"
#include "engine/status.h"
#include "engine/table_definition.h"

namespace vornel::engine {

class RepairIndexes {
 public:
  using EntrySink = std::function<Status(std::span<const uint8_t> key, RowPointer row)>;
  // Reads the source's entries of an index into the sink.
  using SourceWalk = std::function<Status(const RealIndex& index, const EntrySink& add)>;

  RepairIndexes(const std::string& path, const TableDefinition& table, const std::string& name,
                LossRecord* losses);

  // Before any row: walks each index read from the source, keeping the rows
  // named by those whose walk meets damage.
  Status FindDamaged(const SourceWalk& walk, bool spare_rows);

  // Whether the row listed at `location`, whose bytes in the copy are
  // `row`, stays (a dropped row is recorded); its keys are noted.
  Status Admit(RowPointer location, std::span<const uint8_t> row, bool* keep);
  // The new place of the row last admitted.
  Status Placed(RowPointer placed);

  // Whether the index at `position` among the real indexes is built from rows.
  bool BuiltFromRows(size_t position) const { return !built_[position].columns.empty(); }
  // Its entries (unsorted).
  Status Entries(size_t position, const EntrySink& add) const;

 private:
  struct BuiltIndex {
    std::vector<const Column*> columns;            // empty: read from the source
    std::vector<uint8_t> keys;                     // keys back to back
    std::vector<std::pair<uint32_t, RowPointer>> entries;  // end of key, row
    std::unordered_set<std::string> unique_keys;   // unique indexes: keys met
    std::vector<uint8_t> key;                      // the admitted row's
    bool all_null = false;
  };
  struct DamagedIndex {
    size_t position;
    std::unordered_set<uint32_t> rows;
  };

  Status Drop(RowPointer location, const std::string& why);

  const std::string& path_;
  const TableDefinition& table_;
  const std::string& name_;
  LossRecord* const losses_;
  std::vector<BuiltIndex> built_;
  std::vector<DamagedIndex> damaged_;
};

}  // namespace vornel::engine

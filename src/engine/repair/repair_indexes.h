// How a repair keeps each table's indexes consistent with the rows it keeps,
// beside the compactor's copy of the table (which calls it only in a repair):
//   - an index whose key columns are all of types built here (row_key.h:
//     numbers, and text of a sort order built here) is built from the rows
//     kept; a row whose key is refused (a text value with a character
//     without a known code) takes its key from the source's index instead,
//     read once when the first such row comes; a row the source's index
//     does not name (its walk met damage first) is then dropped. A row
//     repeating a key of a unique index is dropped (the first row with the
//     key stays);
//   - an index with other keys (GUID, binary, ...) is read from the source;
//     when its walk meets damage, the entries read before it are kept and a
//     row they do not name is dropped, or the copy's index would miss it.
//     The catalog is spared this: without its rows every table would go.
// Each dropped row is recorded as a loss. Entries built from rows are held
// in memory until the index is written.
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
    RowKey key;                                    // the admitted row's
    bool without_entry = false;                    // the admitted row's key is lost
    // The source's keys by row, read when a key is first refused.
    std::optional<std::unordered_map<uint32_t, std::string>> source_keys;
  };
  struct DamagedIndex {
    size_t position;
    std::unordered_set<uint32_t> rows;
  };

  Status Drop(RowPointer location, const std::string& why);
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

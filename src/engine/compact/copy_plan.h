// The copy's plan, made before any row moves: pages 0 and 1 handed out, then
// every table's definition pages, MSysObjects' on page 2 (a table's id is its
// first definition page, and MSysObjects' must stay 2), the others in the
// order of the catalog's rows in the file, each on as many pages as in the
// source. So every table's new id is known before the first row is written,
// and the columns holding table ids can be renumbered as rows are copied.
//
// In a repair a table whose definition does not read is dropped (recorded as
// a loss, with its catalog row); tables no catalog row names
// (recovered_tables.h) are planned after the others with catalog rows made
// for them; and the table recording the losses (compact_error_table.h)
// takes the page after the last definition.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/format/table_definition.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "engine/read/loss_record.h"
#include "engine/read/table_id_columns.h"
#include "engine/repair/compact_error_table.h"
#include "engine/repair/recovered_tables.h"
#include "engine/util/status.h"

namespace vornel::engine {

// The global usage map's page; its data page names itself as owner.
inline constexpr uint32_t kGlobalMapPage = 1;

struct PlannedTable {
  TableInfo info;
  TableDefinition definition;
  std::vector<uint32_t> new_pages;  // its definition's pages in the copy
  uint32_t new_id() const { return new_pages.front(); }
  // Whether `column` holds table ids, which the copy renumbers.
  bool IsIdColumn(const Column& column) const { return HoldsTableIds(info.id, info.name, column); }
};

class CopyPlan {
 public:
  // Plans the copy of `db` into `out`, which must not have handed out a page
  // yet. `recovered`: a repair's tables without a catalog row. With
  // `new_error_table` (a repair that lost something) the source's own
  // MSysCompactError, an earlier repair's record, is left out: the copy's
  // records this repair's losses, whose row numbers name this source.
  static Status Make(const Database& db, OutputFile& out, LossRecord* losses,
                     const std::vector<RecoveredTable>& recovered, bool new_error_table,
                     CopyPlan* plan);
  // After Make, in a repair that lost something: plans the table recording
  // `recorded`, its definition on the next page, when the copy can carry it.
  void PlanErrorTable(const Database& db, OutputFile& out, const LossRecord& recorded);

  // In the order they are copied, MSysObjects first.
  const std::vector<PlannedTable>& tables() const { return tables_; }
  // The copy's id of the table of id `id` in the source (`id` itself when
  // the plan has no such table).
  uint32_t RenumberTable(uint32_t id) const {
    auto it = new_ids_.find(id);
    return it == new_ids_.end() ? id : it->second;
  }
  // Whether the table of id `id` was left out because its definition did
  // not read, or as an earlier repair's record (a repair).
  bool Dropped(uint32_t id) const { return dropped_ids_.contains(id); }
  bool DroppedAny() const { return !dropped_ids_.empty(); }
  const std::optional<CompactErrorTable>& error_table() const { return error_table_; }
  // Rows the catalog's copy gains after the source's: the recovered tables'
  // and the error table's.
  const std::vector<std::vector<uint8_t>>& added_catalog_rows() const {
    return added_catalog_rows_;
  }

 private:
  // Hands out each table's definition pages, in the order of `tables`; in a
  // repair a definition that does not read drops its table.
  Status PlaceDefinitions(const Database& db, OutputFile& out, LossRecord* losses,
                          const std::vector<TableInfo>& tables);
  // The catalog rows naming the recovered tables, with their new ids.
  Status AddRecoveredCatalogRows(const Database& db, const std::vector<RecoveredTable>& recovered);

  std::vector<PlannedTable> tables_;
  std::unordered_map<uint32_t, uint32_t> new_ids_;
  std::unordered_set<uint32_t> dropped_ids_;
  std::optional<CompactErrorTable> error_table_;
  std::vector<std::vector<uint8_t>> added_catalog_rows_;
};

}  // namespace vornel::engine

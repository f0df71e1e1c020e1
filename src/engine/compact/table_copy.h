// The copy of one table, made fresh for each once the plan (copy_plan.h) is
// made: its rows and long values onto new pages, its indexes rebuilt
// (index_rebuild.h), its usage-map rows onto the shared map pages
// (map_rows.h), and last its definition, on the pages the plan gave it.
//
// Rows: live rows only, overflow rows brought back inline, in primary-key
// order (the primary key's index walked in key order, read ahead on helper
// threads when there are several: read_ahead.h) or else in storage order;
// any live row the primary key missed follows in storage order, where its
// bytes lie. MSysObjects keeps its storage order. Row bytes are kept as they
// are except the 12-byte headers of memo/OLE values stored outside the row
// (the values move to fresh pages) and the columns that hold table ids
// (table_id_columns.h), renumbered. Where each row went is kept in a row
// map (row_map.h) for the indexes.
//
// AutoNumber: an incrementing Long AutoNumber's last value becomes the
// highest value left in the table (0 when none).
//
// In a repair (`losses` given) damage is recorded and what it concerns left
// out: a row that does not decode or read, a long value that does not read
// or whose chain runs into another value's (made null), a catalog row naming a dropped table; rows
// go through RepairIndexes so the indexes match the rows kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/check/source_rows.h"
#include "engine/compact/copy_plan.h"
#include "engine/compact/index_rebuild.h"
#include "engine/compact/long_value_rows.h"
#include "engine/compact/map_rows.h"
#include "engine/compact/read_ahead.h"
#include "engine/compact/row_map.h"
#include "engine/compact/row_reader.h"
#include "engine/format/data_page.h"
#include "engine/format/data_page_builder.h"
#include "engine/format/long_value.h"
#include "engine/format/long_value_builder.h"
#include "engine/format/lv_prop.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "engine/read/loss_record.h"
#include "engine/repair/repair_indexes.h"
#include "engine/util/status.h"

namespace vornel::engine {

class TableCopy final : private ReadAhead::Client {
 public:
  // `sort_memory_bytes` bounds the index sorts; a quarter of it bounds the
  // row map before it spills. With `threads` > 1 rows are read ahead and
  // index entries gathered on helpers (never in a repair). `long_value_rows`:
  // the LVAL rows the copy's earlier tables read. `source_rows`: see
  // WriteCompactedCopy.
  TableCopy(const Database& db, const CopyPlan& plan, const PlannedTable& table, OutputFile& out,
            MapRows& map_rows, LongValueRowsRead& long_value_rows, size_t sort_memory_bytes,
            LossRecord* losses, size_t threads, SourceRows* source_rows = nullptr);
  Status Run();

 private:
  // In a repair, records damage of the source and returns Ok (the caller
  // then leaves out what it concerns); otherwise returns `status`.
  Status Tolerate(std::optional<RowPointer> row, Status status) const {
    return engine::Tolerate(losses_, table_.info.name, row, std::move(status));
  }
  // Lists, reads and places the row `raw` listed at `location`.
  Status CopyRow(RowPointer location, std::span<const uint8_t> raw);
  // Fails when the row does not parse (the caller then tolerates it for the
  // whole row).
  Status ListOutsideValues(RowPointer location, std::span<const uint8_t> raw,
                           OutsideValues* values) const override;
  // A value that does not read (a catalog property blob that does not
  // parse, too) is, in a repair, recorded and marked to be made null.
  Status ReadOutsideValues(LongValueReader& reader, RowPointer location, OutsideValues* values,
                           size_t first, size_t count) const override;
  bool Placed(RowPointer location) const override { return new_rows_.Contains(location.ToU32()); }
  // In a repair a row that does not parse is recorded and left out; a
  // catalog row naming a dropped table is left out; a long value whose chain
  // reaches an LVAL row another row's value read is recorded and made null
  // (the first value to read a row keeps it).
  Status PlaceRow(RowPointer location, std::span<const uint8_t> raw, const OutsideValues& values,
                  size_t first, size_t count) override;
  // In the copy's row bytes, the column of `value` made null (a long value
  // that does not read or is not its own).
  void MakeNull(const RowView& view, const OutsideValues::Value& value);
  // A catalog row naming a table whose definition did not read.
  bool NamesDroppedTable(const RowView& view) const;
  // Whether `blob`, one of the catalog's property blobs, parses whole: a
  // damaged one is not copied (a repair makes it null).
  Status CheckPropertyBlob(std::span<const uint8_t> blob) const {
    return engine::CheckPropertyBlob(blob, format_.version, db_.header().code_page, db_.path());
  }
  // The rows the primary key lists, in the order of the copy's keys.
  Status CopyRowsInKeyOrder(const RealIndex& primary_key);
  Status CopyRowsInStorageOrder();
  // A catalog row a repair adds (CopyPlan::added_catalog_rows), after the
  // source's rows.
  Status AddCatalogRow(std::vector<uint8_t> row);
  // The indexes, the maps and the definition, once every row is placed.
  Status WriteDefinition();

  const Database& db_;
  const Format& format_;
  const CopyPlan& plan_;
  const PlannedTable& table_;
  const TableDefinition& definition_;
  OutputFile& out_;
  MapRows& map_rows_;
  LongValueRowsRead& long_value_rows_;
  const size_t sort_memory_bytes_;
  LossRecord* const losses_;
  const size_t threads_;

  RowPageWriter data_rows_;
  std::unordered_map<uint16_t, std::unique_ptr<LongValueWriter>> long_values_;
  RowMap new_rows_;
  SourceIndexEntries source_entries_;
  ListedRows listed_rows_;
  std::vector<const Column*> long_value_columns_;
  std::vector<const Column*> id_columns_;
  const Column* autonumber_ = nullptr;
  const Column* property_blobs_ = nullptr;  // the catalog's LvProp
  int64_t highest_autonumber_ = 0;
  uint32_t row_count_ = 0;
  std::vector<uint8_t> row_;
  OutsideValues outside_values_;
  LongValueReader long_value_reader_;

  std::unique_ptr<RepairIndexes> repair_indexes_;  // a repair's only
  std::unique_ptr<SourceRows::TableRows> source_rows_;
};

}  // namespace vornel::engine

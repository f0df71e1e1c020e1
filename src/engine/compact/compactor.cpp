#include "engine/compact/compactor.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/compact/entry_sorter.h"
#include "engine/compact/row_map.h"
#include "engine/format/data_page_builder.h"
#include "engine/format/index_builder.h"
#include "engine/format/long_value_builder.h"
#include "engine/format/table_definition_builder.h"
#include "engine/format/usage_map_builder.h"
#include "engine/keys/index_key.h"
#include "engine/read/index_walk.h"
#include "engine/read/table_id_columns.h"
#include "engine/repair/catalog_row.h"
#include "engine/repair/compact_error_table.h"
#include "engine/repair/recovered_tables.h"
#include "engine/repair/repair_indexes.h"
#include "engine/util/byte_builder.h"
#include "engine/util/byte_reader.h"
#include "engine/util/hand_off.h"
#include "files/file_system.h"

namespace vornel::engine {
namespace {

constexpr uint32_t kGlobalMapPage = 1;
// Page 1 names itself as owner.
constexpr uint32_t kGlobalMapOwner = 1;
// Usage-map rows live on data pages owned by no table.
constexpr uint32_t kMapRowsOwner = 0;

// Adds to `map_rows` the usage-map row listing `pages` of `out`.
Status AddMapRow(const Format& format, OutputFile& out, RowPageWriter& map_rows,
                 std::span<const uint32_t> pages, RowPointer* where) {
  std::vector<uint8_t> row;
  VORNEL_RETURN_IF_ERROR(BuildUsageMapRow(format, pages, out, &row));
  return map_rows.Add(row, where);
}

// Of each page of a table that rows were read from by location, how many
// rows its offset table lists (slots not deleted, as the table scan counts
// them): once every one of them is copied, the scan need not read the page.
class ListedRows {
 public:
  explicit ListedRows(uint32_t page_count) : page_count_(page_count) {}
  void Note(const DataPage& page) {
    if (counts_.empty()) counts_.assign(page_count_, kUnknown);  // most tables never need it
    uint16_t count = 0;
    for (size_t row = 0; row < page.row_count(); ++row) count += !page.slot(row).deleted();
    counts_[page.page_number()] = count;
  }
  // Whether `page` was noted with `copied` rows listed.
  bool AllCopied(uint32_t page, uint32_t copied) const {
    return page < counts_.size() && counts_[page] == copied;
  }

 private:
  static constexpr uint16_t kUnknown = UINT16_MAX;
  const uint32_t page_count_;
  std::vector<uint16_t> counts_;  // by page number
};

// Reads live rows by location, as an index names them, keeping the last page
// read: rows in key order often share pages. Like the table scan, a deleted
// slot holds no row and an overflow slot points (one hop) at the row's bytes.
// The table's pages it reads are noted in `listed`.
class RowReader {
 public:
  RowReader(const Database& db, uint32_t owner, ListedRows& listed)
      : db_(db), owner_(owner), listed_(listed) {}

  // The bytes of the live row listed at `where` into `row`; *live is false
  // when no live row of the table is listed there.
  Status Read(RowPointer where, std::vector<uint8_t>* row, bool* live) {
    *live = false;
    VORNEL_RETURN_IF_ERROR(Load(where.page));
    if (page_.owner() != owner_ || where.row >= page_.row_count()) return Status::Ok();
    if (page_.slot(where.row).deleted()) return Status::Ok();
    std::span<const uint8_t> bytes = page_.row_bytes(where.row);
    if (page_.slot(where.row).overflow()) {
      RowPointer target;
      VORNEL_RETURN_IF_ERROR(
          FollowOverflowRow(db_, page_, where.row, &target_buffer_, &target_page_, &target));
      bytes = target_page_.row_bytes(target.row);
    }
    row->assign(bytes.begin(), bytes.end());
    *live = true;
    return Status::Ok();
  }

  // The bytes stored at `at`, whatever its flags: the target of an overflow
  // pointer the table scan has already followed.
  Status ReadStored(RowPointer at, std::vector<uint8_t>* row) {
    VORNEL_RETURN_IF_ERROR(Load(at.page));
    if (at.row >= page_.row_count())
      return Status::Damaged(db_.path(), at.page, "falta a linha " + std::to_string(at.row));
    auto bytes = page_.row_bytes(at.row);
    row->assign(bytes.begin(), bytes.end());
    return Status::Ok();
  }

 private:
  Status Load(uint32_t page) {
    if (loaded_ && page_number_ == page) return Status::Ok();
    loaded_ = false;
    VORNEL_RETURN_IF_ERROR(db_.pages().ReadPage(page, &buffer_));
    VORNEL_RETURN_IF_ERROR(DataPage::Parse(db_.format(), buffer_, page, db_.path(), &page_));
    page_number_ = page;
    loaded_ = true;
    if (page_.owner() == owner_) listed_.Note(page_);
    return Status::Ok();
  }

  const Database& db_;
  const uint32_t owner_;
  ListedRows& listed_;
  std::vector<uint8_t> buffer_;
  DataPage page_;
  uint32_t page_number_ = 0;
  bool loaded_ = false;
  std::vector<uint8_t> target_buffer_;
  DataPage target_page_;
};

struct PlannedTable {
  TableInfo info;
  TableDefinition definition;
  std::vector<uint32_t> new_pages;  // its TDEF pages in the copy
  uint32_t new_id() const { return new_pages.front(); }
};

// The copy's plan, made before any row moves: pages 0 and 1, every table's
// definition pages (MSysObjects' on page 2, the others in the order of the
// catalog's rows) and so every table's new id.
class CopyPlan {
 public:
  // `recovered`: tables no catalog row names (a repair's), copied after the
  // others.
  static Status Make(const Database& db, OutputFile& out, LossRecord* losses,
                     const std::vector<RecoveredTable>& recovered, CopyPlan* plan);
  // After Make, in a repair that lost something: plans the table recording
  // `recorded` (compact_error_table.h), its definition on the next page, when
  // the copy can carry it.
  void PlanErrorTable(const Database& db, OutputFile& out, const LossRecord& recorded);
  const std::optional<CompactErrorTable>& error_table() const { return error_table_; }
  // Rows the catalog's copy gains after the source's: the recovered tables'
  // and the error table's.
  const std::vector<std::vector<uint8_t>>& added_catalog_rows() const {
    return added_catalog_rows_;
  }

  const std::vector<PlannedTable>& tables() const { return tables_; }
  uint32_t RenumberTable(uint32_t id) const {
    auto it = new_ids_.find(id);
    return it == new_ids_.end() ? id : it->second;
  }
  // Whether the table of id `id` was left out because its definition did
  // not read (a repair).
  bool Dropped(uint32_t id) const { return dropped_ids_.contains(id); }
  const std::unordered_set<uint32_t>& dropped_ids() const { return dropped_ids_; }
  static bool IsIdColumn(const PlannedTable& table, const Column& column) {
    return HoldsTableIds(table.info.id, table.info.name, column);
  }

 private:
  std::vector<PlannedTable> tables_;
  std::unordered_map<uint32_t, uint32_t> new_ids_;
  std::unordered_set<uint32_t> dropped_ids_;
  std::optional<CompactErrorTable> error_table_;
  std::vector<std::vector<uint8_t>> added_catalog_rows_;
};

void CopyPlan::PlanErrorTable(const Database& db, OutputFile& out, const LossRecord& recorded) {
  const uint32_t id = out.allocated_pages();
  CompactErrorTable table;
  if (!MakeCompactErrorTable(db, recorded, id, &table)) return;
  [[maybe_unused]] const uint32_t page = out.AllocatePage();
  assert(page == id && TableDefinitionPageCount(db.format(), table.definition.stream.size()) == 1);
  added_catalog_rows_.push_back(table.catalog_row);
  error_table_ = std::move(table);
}

Status CopyPlan::Make(const Database& db, OutputFile& out, LossRecord* losses,
                      const std::vector<RecoveredTable>& recovered, CopyPlan* plan) {
  const uint32_t header_page = out.AllocatePage();
  const uint32_t global_map_page = out.AllocatePage();
  if (header_page != 0 || global_map_page != kGlobalMapPage)
    return Status::InvalidArgument(ErrorNumber::kNone, "A cópia compactada deve começar vazia.");

  // MSysObjects first: its definition must land on page 2.
  TableInfo catalog;
  catalog.name = kCatalogName;
  catalog.id = kCatalogPage;
  catalog.system = true;
  for (const TableInfo& info : db.tables())
    if (info.id == kCatalogPage) catalog = info;
  std::vector<TableInfo> infos = {catalog};
  std::unordered_set<uint32_t> seen = {kCatalogPage};

  // Where each catalog row's bytes lie, by the row's Id; and the
  // ODBC-linked tables whose Id names a cached definition, which moves with
  // the others.
  std::unordered_map<uint32_t, uint32_t> catalog_position;
  std::vector<TableInfo> linked;
  std::vector<uint8_t> page;
  for (const CatalogRow& row : db.catalog()) {
    if (!row.id) continue;
    const uint32_t object_id = *row.id;
    catalog_position.emplace(object_id, row.location.ToU32());
    if (object_id <= kCatalogPage || object_id >= db.pages().page_count()) continue;
    if (row.type != kObjectTypeOdbcLinked) continue;
    // Its Id names a definition page when the link caches one.
    if (Status read = db.pages().ReadPage(object_id, &page); !read.ok()) {
      VORNEL_RETURN_IF_ERROR(Tolerate(losses, row.name, std::nullopt, std::move(read)));
      continue;
    }
    if (page[0] != static_cast<uint8_t>(PageType::kTableDefinition)) continue;
    TableInfo info;
    info.name = row.name;
    info.id = object_id;
    info.type = kObjectTypeOdbcLinked;
    linked.push_back(std::move(info));
  }
  std::vector<TableInfo> others;
  for (const TableInfo& info : db.tables())
    if (seen.insert(info.id).second) others.push_back(info);
  for (const TableInfo& info : linked)
    if (seen.insert(info.id).second) others.push_back(info);
  // In the order the catalog's rows lie in the file, which the copy keeps.
  std::stable_sort(others.begin(), others.end(), [&](const TableInfo& a, const TableInfo& b) {
    return catalog_position[a.id] < catalog_position[b.id];
  });
  infos.insert(infos.end(), others.begin(), others.end());
  for (const RecoveredTable& table : recovered) {
    TableInfo info;
    info.name = table.name;
    info.id = table.id;
    info.flags = table.flags();
    info.system = table.system;
    infos.push_back(std::move(info));
  }

  for (const TableInfo& info : infos) {
    PlannedTable table;
    table.info = info;
    if (Status read = db.OpenTable(info.id, &table.definition); !read.ok()) {
      // MSysObjects' definition must read: the copy is built around it.
      if (info.id == kCatalogPage) return read;
      VORNEL_RETURN_IF_ERROR(Tolerate(losses, info.name, std::nullopt, std::move(read)));
      plan->dropped_ids_.insert(info.id);
      continue;
    }
    table.definition.name = info.name;
    const uint32_t count = TableDefinitionPageCount(db.format(), table.definition.stream.size());
    for (uint32_t i = 0; i < count; ++i) table.new_pages.push_back(out.AllocatePage());
    plan->new_ids_[info.id] = table.new_id();
    plan->tables_.push_back(std::move(table));
  }
  if (!recovered.empty()) {
    TableDefinition catalog;
    VORNEL_RETURN_IF_ERROR(db.OpenTable(kCatalogPage, &catalog));
    for (const RecoveredTable& table : recovered) {
      if (plan->Dropped(table.id)) continue;
      std::vector<uint8_t> row;
      // Made once already when the table was found: it is made again.
      [[maybe_unused]] const bool made = MakeCatalogRow(
          db, catalog, plan->RenumberTable(table.id), table.name, table.flags(), &row);
      assert(made);
      plan->added_catalog_rows_.push_back(std::move(row));
    }
  }
  return Status::Ok();
}

// Long values stored outside their rows: each names its column, where its
// 12-byte header sits in its row and what the header says. Listed first,
// read later (on another thread when read ahead): once read, its bytes lie
// in `bytes`. One whose header did not parse (`unread`) or whose bytes did
// not read is, in a repair, to be made null instead.
struct OutsideValues {
  struct Value {
    uint16_t column_number;
    size_t header_offset;
    size_t field_length;
    LongValueRef ref;
    Status unread;
    size_t offset = 0;
    size_t length = 0;
    bool make_null = false;
  };
  std::vector<Value> values;
  std::vector<uint8_t> bytes;
  uint64_t listed_bytes = 0;  // the lengths the listed headers declare
  std::span<const uint8_t> BytesOf(const Value& value) const {
    return std::span<const uint8_t>(bytes).subspan(value.offset, value.length);
  }
  void Clear() {
    values.clear();
    bytes.clear();
    listed_bytes = 0;
  }
};

// Rows the primary key lists, read ahead of their placing: each row's bytes
// (in `row_bytes`) and its long values stored outside it (values
// first_value... of `values`), or why reading it failed.
struct FetchedRow {
  RowPointer location;
  Status status;
  bool live = false;
  size_t row_offset = 0;
  size_t row_length = 0;
  size_t first_value = 0;
  size_t value_count = 0;
};
struct FetchedBatch {
  std::vector<FetchedRow> rows;
  std::vector<uint8_t> row_bytes;
  OutsideValues values;
  Status walk;  // the index walk's failure, on the last batch

  // The bytes it will hold once its long values are read.
  uint64_t bytes() const { return row_bytes.size() + values.listed_bytes; }
  // Empties the batch for reuse; memory a very large value made it take is
  // given back.
  void Clear(size_t keep_bytes) {
    rows.clear();
    row_bytes.clear();
    values.Clear();
    walk = Status::Ok();
    if (values.bytes.capacity() > keep_bytes) values.bytes = {};
  }
};

// The copy of one table, made fresh for each: its rows, long values and
// indexes onto new pages, its usage-map rows onto the shared map pages, and
// last its definition.
class TableCopy {
 public:
  TableCopy(const Database& db, const CopyPlan& plan, const PlannedTable& table, OutputFile& out,
            RowPageWriter& map_rows, size_t sort_memory_bytes, LossRecord* losses,
            size_t threads);
  Status Run();

 private:
  // In a repair, records damage of the source and returns Ok (the caller
  // then leaves out what it concerns); otherwise returns `status`.
  Status Tolerate(std::optional<RowPointer> row, Status status) const {
    return engine::Tolerate(losses_, table_.info.name, row, std::move(status));
  }
  Status CopyRow(RowPointer location, std::span<const uint8_t> raw);
  // Adds to `values` the long values of the row `raw` stored outside it,
  // unread. Fails when the row does not parse (the caller then tolerates it
  // for the whole row).
  Status ListOutsideValues(RowPointer location, std::span<const uint8_t> raw,
                           OutsideValues* values) const;
  // Reads with `reader` `count` listed values of `values` from `first`, the
  // row at `location`'s. A value that does not read is, in a repair,
  // recorded and marked to be made null.
  Status ReadOutsideValues(LongValueReader& reader, RowPointer location, OutsideValues* values,
                           size_t first, size_t count) const;
  // Places the row `raw`, its outside long values already read (`count` of
  // `values` from `first`). In a repair a row that does not parse is
  // recorded and left out; a catalog row naming a dropped table is left out.
  Status PlaceRow(RowPointer location, std::span<const uint8_t> raw, const OutsideValues& values,
                  size_t first, size_t count);
  // The rows the primary key lists, in key order, read ahead while this
  // thread places them: a helper walks the index and reads the rows, two
  // more read their long values. Never in a repair: its damage is recorded
  // on the copying thread only.
  Status CopyRowsReadAhead(const RealIndex& primary_key);
  // In the copy's row bytes, the column of `value` made null (a long value
  // that does not read).
  void MakeNull(const RowView& view, const OutsideValues::Value& value);
  // A catalog row naming a table whose definition did not read.
  bool NamesDroppedTable(const RowView& view) const;
  // The rows the primary key lists, in the order of the copy's keys.
  Status CopyRowsInKeyOrder(const RealIndex& primary_key);
  Status CopyRowsInStorageOrder();
  // The entries of `index` with keys over id columns renumbered and, with
  // `renumber_rows`, row pointers moved to the rows' new places (entries
  // naming no copied row dropped). Unsorted.
  Status ReadIndexEntries(const RealIndex& index, bool renumber_rows,
                          const std::function<Status(std::span<const uint8_t>, RowPointer)>& add) const;
  // The entries of `index` as they go into the copy (row pointers moved,
  // entries naming no copied row dropped), sorted. Reads only what the copy
  // of the rows left behind, so several run at once on different threads.
  Status GatherIndexEntries(const RealIndex& index, EntrySorter* entries) const;
  // Builds `index`'s pages from its gathered `entries`.
  Status RebuildIndex(const RealIndex& index, EntrySorter& entries, RealIndexUpdate* update);
  // Rebuilds every index of the table, in order.
  Status RebuildIndexes(std::vector<RealIndexUpdate>* updates);
  // Whether `index`'s keys hold renumbered table ids; NotSupported when
  // one sits after a column whose key length is not fixed.
  Status KeyHoldsTableIds(const RealIndex& index, bool* holds) const;
  void RenumberKey(const RealIndex& index, std::vector<uint8_t>* key) const;
  Status AddMapRow(std::span<const uint32_t> pages, RowPointer* where);
  Status WriteDefinition();
  // A catalog row a repair adds (CopyPlan::added_catalog_rows), after the
  // source's rows.
  Status AddCatalogRow(std::span<const uint8_t> row);

  const Database& db_;
  const Format& format_;
  const CopyPlan& plan_;
  const PlannedTable& table_;
  const TableDefinition& definition_;
  OutputFile& out_;
  RowPageWriter& map_rows_;
  const size_t sort_memory_bytes_;
  LossRecord* const losses_;
  const size_t threads_;

  RowPageWriter data_rows_;
  std::unordered_map<uint16_t, std::unique_ptr<LongValueWriter>> long_values_;
  RowMap new_rows_;
  ListedRows listed_rows_;
  std::vector<const Column*> long_value_columns_;
  std::vector<const Column*> id_columns_;
  const Column* autonumber_ = nullptr;
  int64_t highest_autonumber_ = 0;
  uint32_t row_count_ = 0;
  std::vector<uint8_t> row_;
  OutsideValues outside_values_;
  LongValueReader long_value_reader_;

  std::unique_ptr<RepairIndexes> repair_indexes_;  // a repair's only
};

TableCopy::TableCopy(const Database& db, const CopyPlan& plan, const PlannedTable& table,
                     OutputFile& out, RowPageWriter& map_rows, size_t sort_memory_bytes,
                     LossRecord* losses, size_t threads)
    : db_(db),
      format_(db.format()),
      plan_(plan),
      table_(table),
      definition_(table.definition),
      out_(out),
      map_rows_(map_rows),
      sort_memory_bytes_(sort_memory_bytes),
      losses_(losses),
      threads_(std::max<size_t>(threads, 1)),
      data_rows_(db.format(), out, table.new_id()),
      // A quarter of the sort memory: the map is held while the sorts run
      // (8 MiB by default, a million rows; past that it spills).
      new_rows_(sort_memory_bytes / 4),
      listed_rows_(db.pages().page_count()),
      long_value_reader_(db.pages()) {
  for (const Column& column : definition_.columns) {
    if (column.long_value()) long_value_columns_.push_back(&column);
    if (CopyPlan::IsIdColumn(table_, column)) id_columns_.push_back(&column);
    if (column.autonumber() && column.type == ColumnType::kLong && !autonumber_)
      autonumber_ = &column;
  }
  if (losses_)
    repair_indexes_ = std::make_unique<RepairIndexes>(db_.path(), definition_, table_.info.name,
                                                     TextKeys::Of(db_.header()), losses_);
}

Status TableCopy::Run() {
  // Rows in primary-key order when there is a primary key.
  const RealIndex* primary_key = nullptr;
  for (const LogicalIndex& logical : definition_.logical_indexes) {
    if (logical.type == IndexType::kPrimaryKey && logical.real_index < definition_.real_indexes.size())
      primary_key = &definition_.real_indexes[logical.real_index];
  }
  // MSysObjects keeps its storage order: readers list the tables in the
  // order of its rows, and the copy lists them as the source does.
  if (table_.info.id == kCatalogPage) primary_key = nullptr;
  if (repair_indexes_) {
    VORNEL_RETURN_IF_ERROR(repair_indexes_->FindDamaged(
        [this](const RealIndex& index, const RepairIndexes::EntrySink& add) {
          return ReadIndexEntries(index, /*renumber_rows=*/false, add);
        },
        /*spare_rows=*/table_.info.id == kCatalogPage));
  }
  if (primary_key) VORNEL_RETURN_IF_ERROR(CopyRowsInKeyOrder(*primary_key));
  // Storage order: every live row the primary key did not bring, in the
  // order their bytes lie in the file, so a row that had overflowed to
  // another page comes where its bytes were (where other readers list it).
  VORNEL_RETURN_IF_ERROR(CopyRowsInStorageOrder());
  if (table_.info.id == kCatalogPage) {
    for (const std::vector<uint8_t>& row : plan_.added_catalog_rows())
      VORNEL_RETURN_IF_ERROR(AddCatalogRow(row));
  }
  VORNEL_RETURN_IF_ERROR(new_rows_.Freeze());
  VORNEL_RETURN_IF_ERROR(data_rows_.Finish());
  for (auto& [number, writer] : long_values_) VORNEL_RETURN_IF_ERROR(writer->Finish());
  return WriteDefinition();
}

Status TableCopy::CopyRow(RowPointer location, std::span<const uint8_t> raw) {
  outside_values_.Clear();
  // A row whose long values cannot be looked at is left out in a repair.
  Status read = ListOutsideValues(location, raw, &outside_values_);
  if (read.ok()) {
    read = ReadOutsideValues(long_value_reader_, location, &outside_values_, 0,
                             outside_values_.values.size());
  }
  if (!read.ok()) return Tolerate(location, std::move(read));
  return PlaceRow(location, raw, outside_values_, 0, outside_values_.values.size());
}

Status TableCopy::ListOutsideValues(RowPointer location, std::span<const uint8_t> raw,
                                    OutsideValues* values) const {
  if (long_value_columns_.empty()) return Status::Ok();
  RowView view;
  VORNEL_RETURN_IF_ERROR(RowView::Parse(definition_, raw, db_.path(), location, &view));
  if (NamesDroppedTable(view)) return Status::Ok();  // PlaceRow leaves it out
  FieldBytes field;
  for (const Column* column : long_value_columns_) {
    VORNEL_RETURN_IF_ERROR(view.Field(*column, &field));
    if (!field.present || field.null || field.bytes.empty()) continue;
    OutsideValues::Value value;
    value.column_number = column->number;
    value.header_offset = static_cast<size_t>(field.bytes.data() - raw.data());
    value.field_length = field.bytes.size();
    value.unread = ParseLongValueRef(field.bytes, db_.path(), &value.ref);
    if (value.unread.ok() && value.ref.kind == LongValueKind::kInline) continue;
    value.ref.inline_data = {};  // points into `raw`, which may move
    if (value.unread.ok()) values->listed_bytes += value.ref.length;
    values->values.push_back(std::move(value));
  }
  return Status::Ok();
}

Status TableCopy::ReadOutsideValues(LongValueReader& reader, RowPointer location,
                                    OutsideValues* values, size_t first, size_t count) const {
  for (size_t i = first; i < first + count; ++i) {
    OutsideValues::Value& value = values->values[i];
    value.offset = values->bytes.size();
    Status read = std::move(value.unread);
    if (read.ok()) read = reader.Append(value.ref, &values->bytes);
    value.length = values->bytes.size() - value.offset;
    if (!read.ok()) {
      values->bytes.resize(value.offset);
      VORNEL_RETURN_IF_ERROR(Tolerate(location, std::move(read)));
      value.make_null = true;
    }
  }
  return Status::Ok();
}

Status TableCopy::PlaceRow(RowPointer location, std::span<const uint8_t> raw,
                           const OutsideValues& values, size_t first, size_t count) {
  RowView view;
  if (Status parsed = RowView::Parse(definition_, raw, db_.path(), location, &view); !parsed.ok())
    return Tolerate(location, std::move(parsed));
  if (NamesDroppedTable(view)) return Status::Ok();
  row_.assign(raw.begin(), raw.end());
  for (size_t i = first; i < first + count; ++i) {
    const OutsideValues::Value& value = values.values[i];
    if (value.make_null) {
      MakeNull(view, value);
      continue;
    }
    auto& writer = long_values_[value.column_number];
    if (!writer) writer = std::make_unique<LongValueWriter>(format_, out_);
    VORNEL_RETURN_IF_ERROR(writer->Write(
        values.BytesOf(value),
        std::span<uint8_t>(row_.data() + value.header_offset, kLongValueHeaderSize)));
  }
  FieldBytes field;
  for (const Column* column : id_columns_) {
    if (Status read = view.Field(*column, &field); !read.ok())
      return Tolerate(location, std::move(read));
    if (!field.present || field.null || field.bytes.size() != 4) continue;
    const size_t offset = static_cast<size_t>(field.bytes.data() - raw.data());
    PutU32LE(row_, offset, plan_.RenumberTable(ByteReader(field.bytes).U32LE(0)));
  }
  if (autonumber_) {
    if (Status read = view.Field(*autonumber_, &field); !read.ok())
      return Tolerate(location, std::move(read));
    if (field.present && !field.null && field.bytes.size() == 4) {
      highest_autonumber_ = std::max<int64_t>(highest_autonumber_,
                                              ByteReader(field.bytes).I32LE(0));
    }
  }
  if (repair_indexes_) {
    bool keep = false;
    VORNEL_RETURN_IF_ERROR(repair_indexes_->Admit(location, row_, &keep));
    if (!keep) return Status::Ok();
  }
  RowPointer placed;
  VORNEL_RETURN_IF_ERROR(data_rows_.Add(row_, &placed));
  if (repair_indexes_) VORNEL_RETURN_IF_ERROR(repair_indexes_->Placed(placed));
  ++row_count_;
  return new_rows_.Insert(location.ToU32(), placed.ToU32());
}

void TableCopy::MakeNull(const RowView& view, const OutsideValues::Value& value) {
  // The null mask ends the row: bit n of it is column number n.
  const size_t mask_size = (view.column_count() + 7) / 8;
  if (value.column_number >= view.column_count() || mask_size > row_.size()) return;
  row_[row_.size() - mask_size + value.column_number / 8] &=
      static_cast<uint8_t>(~(1u << (value.column_number % 8)));
  // The stale reference to the source's pages goes too.
  std::fill_n(row_.begin() + static_cast<ptrdiff_t>(value.header_offset), value.field_length,
              uint8_t{0});
}

bool TableCopy::NamesDroppedTable(const RowView& view) const {
  if (plan_.dropped_ids().empty() || table_.info.id != kCatalogPage) return false;
  const Column* id = definition_.FindColumn("Id");
  FieldBytes field;
  if (!id || !view.Field(*id, &field).ok() || field.null || field.bytes.size() != 4) return false;
  return plan_.Dropped(ByteReader(field.bytes).U32LE(0) & 0x00FFFFFF);
}

Status TableCopy::CopyRowsInKeyOrder(const RealIndex& primary_key) {
  RowReader reader(db_, definition_.page, listed_rows_);
  std::vector<uint8_t> raw;
  auto copy_row_at = [&](RowPointer location) -> Status {
    if (new_rows_.Contains(location.ToU32())) return Status::Ok();
    bool live = false;
    if (Status read = reader.Read(location, &raw, &live); !read.ok())
      return Tolerate(location, std::move(read));
    return live ? CopyRow(location, raw) : Status::Ok();
  };
  bool renumbers_keys = false;
  VORNEL_RETURN_IF_ERROR(KeyHoldsTableIds(primary_key, &renumbers_keys));
  if (!renumbers_keys && threads_ > 1) return CopyRowsReadAhead(primary_key);
  if (!renumbers_keys) {
    // A primary key that does not read gives up its order: the rows it did
    // not bring come in storage order.
    return Tolerate(std::nullopt, ReadIndexEntries(primary_key, /*renumber_rows=*/false,
                                                   [&copy_row_at](std::span<const uint8_t>,
                                                                  RowPointer row) {
                                                     return copy_row_at(row);
                                                   }));
  }
  // Keys holding renumbered table ids (system tables, small) change order:
  // their entries are sorted anew first.
  EntryList order;
  VORNEL_RETURN_IF_ERROR(ReadIndexEntries(primary_key, /*renumber_rows=*/false,
                                          [&order](std::span<const uint8_t> key, RowPointer row) {
                                            order.Add(key, row);
                                            return Status::Ok();
                                          }));
  order.Sort();
  for (size_t i = 0; i < order.size(); ++i) VORNEL_RETURN_IF_ERROR(copy_row_at(order.row(i)));
  return Status::Ok();
}

Status TableCopy::CopyRowsReadAhead(const RealIndex& primary_key) {
  // Batches of about kBatchBytes, each stage holding one and handing on at
  // most one: memory stays bounded whatever the table's size. Batch k's
  // long values are read in lane k % kLanes, and this thread takes the
  // batches back from the lanes in turn, so rows keep the walk's order.
  constexpr size_t kBatchBytes = 512 << 10;
  constexpr size_t kBatchRows = 2048;
  constexpr size_t kLanes = 2;
  using Batch = std::unique_ptr<FetchedBatch>;
  struct Lane {
    HandOff<Batch> listed{1};
    HandOff<Batch> read{1};
  };
  std::array<Lane, kLanes> lanes;
  // Batches handed back for reuse: never more than exist (one in each stage
  // and each hand-off), so Put never waits.
  HandOff<Batch> empty(2 + 3 * kLanes);

  std::thread walker([&] {
    RowReader reader(db_, definition_.page, listed_rows_);
    std::vector<uint8_t> raw;
    auto batch = std::make_unique<FetchedBatch>();
    size_t handed = 0;
    bool cancelled = false;
    Status walk = ReadIndexEntries(
        primary_key, /*renumber_rows=*/false, [&](std::span<const uint8_t>, RowPointer location) {
          FetchedRow row;
          row.location = location;
          row.status = reader.Read(location, &raw, &row.live);
          if (row.status.ok() && row.live) {
            row.row_offset = batch->row_bytes.size();
            row.row_length = raw.size();
            batch->row_bytes.insert(batch->row_bytes.end(), raw.begin(), raw.end());
            row.first_value = batch->values.values.size();
            row.status = ListOutsideValues(location, raw, &batch->values);
            row.value_count = batch->values.values.size() - row.first_value;
          }
          batch->rows.push_back(std::move(row));
          if (batch->bytes() < kBatchBytes && batch->rows.size() < kBatchRows) return Status::Ok();
          if (!lanes[handed++ % kLanes].listed.Put(std::move(batch))) {
            cancelled = true;  // the placing failed: stop the walk
            return Status::Corruption("");
          }
          if (!empty.TryTake(&batch)) batch = std::make_unique<FetchedBatch>();
          batch->Clear(2 * kBatchBytes);
          return Status::Ok();
        });
    if (!cancelled) {
      batch->walk = walk;
      lanes[handed % kLanes].listed.Put(std::move(batch));
    }
    for (Lane& lane : lanes) lane.listed.Close();
  });
  std::vector<std::thread> value_readers;
  for (Lane& lane : lanes) {
    value_readers.emplace_back([this, &lane] {
      LongValueReader reader(db_.pages());
      Batch batch;
      while (lane.listed.Take(&batch)) {
        for (FetchedRow& row : batch->rows) {
          if (row.status.ok() && row.live)
            row.status = ReadOutsideValues(reader, row.location, &batch->values, row.first_value,
                                           row.value_count);
        }
        if (!lane.read.Put(std::move(batch))) {
          lane.listed.Cancel();  // the placing failed: the walk stops
          return;
        }
      }
      lane.read.Close();
    });
  }

  // Rows as a one-thread walk would copy them: a row already copied (listed
  // twice) is skipped before its reading could fail.
  Status status;
  Batch batch;
  for (size_t taken = 0; status.ok() && lanes[taken % kLanes].read.Take(&batch); ++taken) {
    for (size_t i = 0; i < batch->rows.size() && status.ok(); ++i) {
      const FetchedRow& row = batch->rows[i];
      if (new_rows_.Contains(row.location.ToU32())) continue;
      if (!row.status.ok()) {
        status = row.status;
      } else if (row.live) {
        const auto raw = std::span<const uint8_t>(batch->row_bytes).subspan(row.row_offset, row.row_length);
        status = PlaceRow(row.location, raw, batch->values, row.first_value, row.value_count);
      }
    }
    if (status.ok()) status = batch->walk;
    empty.Put(std::move(batch));
  }
  if (!status.ok()) {
    for (Lane& lane : lanes) lane.read.Cancel();
  }
  walker.join();
  for (std::thread& value_reader : value_readers) value_reader.join();
  return status;
}

Status TableCopy::CopyRowsInStorageOrder() {
  // Overflowed rows wait until the scan passes the place of their bytes
  // (row pointers as numbers order by page, then row).
  using Deferred = std::pair<uint32_t, uint32_t>;  // data location, listed location
  std::priority_queue<Deferred, std::vector<Deferred>, std::greater<Deferred>> deferred;
  RowReader reader(db_, definition_.page, listed_rows_);
  std::vector<uint8_t> raw;
  auto copy_deferred_before = [&](uint32_t position) -> Status {
    while (!deferred.empty() && deferred.top().first < position) {
      const RowPointer stored = RowPointer::FromU32(deferred.top().first);
      const RowPointer location = RowPointer::FromU32(deferred.top().second);
      deferred.pop();
      if (Status read = reader.ReadStored(stored, &raw); !read.ok()) {
        VORNEL_RETURN_IF_ERROR(Tolerate(location, std::move(read)));
        continue;
      }
      VORNEL_RETURN_IF_ERROR(CopyRow(location, raw));
    }
    return Status::Ok();
  };
  RowCursor rows(db_, definition_, losses_);
  // Rows the primary key brought are passed over, and their pages when
  // they held no other row.
  rows.PassOver(
      [this](uint32_t page) { return listed_rows_.AllCopied(page, new_rows_.CountOnPage(page)); },
      [this](RowPointer location) { return new_rows_.Contains(location.ToU32()); });
  while (rows.Next()) {
    if (rows.overflow()) {
      deferred.push({rows.data_location().ToU32(), rows.location().ToU32()});
      continue;
    }
    VORNEL_RETURN_IF_ERROR(copy_deferred_before(rows.location().ToU32()));
    VORNEL_RETURN_IF_ERROR(CopyRow(rows.location(), rows.raw_row()));
  }
  VORNEL_RETURN_IF_ERROR(rows.status());
  return copy_deferred_before(UINT32_MAX);
}

Status TableCopy::WriteDefinition() {
  TableDefinitionUpdate update;
  update.row_count = row_count_;
  update.last_autonumber =
      autonumber_ ? static_cast<uint32_t>(std::max<int64_t>(highest_autonumber_, 0))
                  : definition_.last_autonumber;
  update.renumber_table = [this](uint32_t id) { return plan_.RenumberTable(id); };
  VORNEL_RETURN_IF_ERROR(RebuildIndexes(&update.real_indexes));

  const std::vector<uint32_t>& data_pages = data_rows_.pages();
  VORNEL_RETURN_IF_ERROR(AddMapRow(data_pages, &update.owned_map));
  std::vector<uint32_t> last_page;
  if (!data_pages.empty()) last_page.push_back(data_pages.back());
  VORNEL_RETURN_IF_ERROR(AddMapRow(last_page, &update.free_map));
  for (const LongValueMaps& maps : definition_.long_value_maps) {
    LongValueMapsUpdate changed;
    std::vector<uint32_t> pages, free_pages;
    if (auto it = long_values_.find(maps.column_number); it != long_values_.end()) {
      pages = it->second->pages();
      if (it->second->last_shared_page()) free_pages.push_back(it->second->last_shared_page());
    }
    VORNEL_RETURN_IF_ERROR(AddMapRow(pages, &changed.owned_map));
    VORNEL_RETURN_IF_ERROR(AddMapRow(free_pages, &changed.free_map));
    update.long_value_maps.push_back(changed);
  }

  std::vector<std::vector<uint8_t>> pages;
  VORNEL_RETURN_IF_ERROR(
      BuildTableDefinitionPages(format_, definition_, update, table_.new_pages, &pages));
  for (size_t i = 0; i < pages.size(); ++i)
    VORNEL_RETURN_IF_ERROR(out_.WritePage(table_.new_pages[i], pages[i]));
  return Status::Ok();
}

const Column* ColumnNumbered(const TableDefinition& definition, uint16_t number) {
  const Column* found = nullptr;
  for (const Column& column : definition.columns)
    if (column.number == number) found = &column;
  return found;
}

void TableCopy::RenumberKey(const RealIndex& index, std::vector<uint8_t>* key) const {
  size_t at = 0;
  for (const IndexColumn& index_column : index.columns) {
    const Column* column = ColumnNumbered(definition_, index_column.column_number);
    if (!column || !IsNumericKeyType(column->type)) break;
    if (at >= key->size()) break;
    const uint8_t null_marker = index_column.ascending ? 0x00 : 0xFF;
    if ((*key)[at] == null_marker) {
      ++at;
      continue;
    }
    const size_t size = EncodedKeyColumnSize(column->type);
    if (at + size > key->size()) break;
    if (CopyPlan::IsIdColumn(table_, *column)) {
      const auto encoded = std::span<const uint8_t>(*key).subspan(at, size);
      std::vector<uint8_t> value = DecodeKeyColumn(column->type, encoded, index_column.ascending);
      PutU32LE(value, 0, plan_.RenumberTable(ByteReader(value).U32LE(0)));
      std::vector<uint8_t> renumbered =
          EncodeKeyColumn(column->type, std::span<const uint8_t>(value), index_column.ascending);
      std::copy(renumbered.begin(), renumbered.end(), key->begin() + static_cast<ptrdiff_t>(at));
    }
    at += size;
  }
}

Status TableCopy::KeyHoldsTableIds(const RealIndex& index, bool* holds) const {
  *holds = false;
  bool fixed_length_before = true;
  for (const IndexColumn& index_column : index.columns) {
    for (const Column& column : definition_.columns) {
      if (column.number != index_column.column_number) continue;
      if (CopyPlan::IsIdColumn(table_, column)) {
        if (!fixed_length_before)
          return Status::NotSupported("Um índice de \"" + table_.info.name + "\" em \"" +
                                      db_.path() + "\" tem uma coluna de identificação que não "
                                      "pode ser renumerada.");
        *holds = true;
      }
      if (!IsNumericKeyType(column.type)) fixed_length_before = false;
    }
  }
  return Status::Ok();
}

Status TableCopy::ReadIndexEntries(
    const RealIndex& index, bool renumber_rows,
    const std::function<Status(std::span<const uint8_t>, RowPointer)>& add) const {
  bool renumbers_keys = false;
  VORNEL_RETURN_IF_ERROR(KeyHoldsTableIds(index, &renumbers_keys));
  if (index.first_page == 0) return Status::Ok();  // never written to: no entries
  IndexCursor cursor(db_.pages(), index.first_page, definition_.page);
  std::vector<uint8_t> renumbered;
  auto add_entry = [&](std::span<const uint8_t> key, RowPointer row) {
    if (!renumbers_keys) return add(key, row);
    renumbered.assign(key.begin(), key.end());
    RenumberKey(index, &renumbered);
    return add(renumbered, row);
  };
  if (!renumber_rows) {
    while (cursor.Next()) VORNEL_RETURN_IF_ERROR(add_entry(cursor.key(), cursor.row()));
    return cursor.status();
  }
  // Entries wait in batches for their rows' new places, looked up together.
  constexpr size_t kBatch = 64;
  std::vector<uint8_t> keys;
  std::vector<size_t> key_ends;
  std::vector<uint32_t> rows;
  std::vector<uint32_t> moved;
  auto add_batch = [&]() -> Status {
    moved.resize(rows.size());
    VORNEL_RETURN_IF_ERROR(new_rows_.FindEach(rows, moved));
    for (size_t i = 0, start = 0; i < rows.size(); start = key_ends[i++]) {
      if (moved[i] == 0) continue;  // names no live row: dropped
      const auto key = std::span<const uint8_t>(keys).subspan(start, key_ends[i] - start);
      VORNEL_RETURN_IF_ERROR(add_entry(key, RowPointer::FromU32(moved[i])));
    }
    keys.clear();
    key_ends.clear();
    rows.clear();
    return Status::Ok();
  };
  while (cursor.Next()) {
    keys.insert(keys.end(), cursor.key().begin(), cursor.key().end());
    key_ends.push_back(keys.size());
    rows.push_back(cursor.row().ToU32());
    if (rows.size() == kBatch) VORNEL_RETURN_IF_ERROR(add_batch());
  }
  // The entries read before any damage count (a repair keeps them).
  VORNEL_RETURN_IF_ERROR(add_batch());
  return cursor.status();
}

Status TableCopy::GatherIndexEntries(const RealIndex& index, EntrySorter* entries) const {
  auto add = [entries](std::span<const uint8_t> key, RowPointer row) {
    return entries->Add(key, row);
  };
  const size_t position = static_cast<size_t>(&index - definition_.real_indexes.data());
  if (repair_indexes_ && repair_indexes_->BuiltFromRows(position)) {
    VORNEL_RETURN_IF_ERROR(repair_indexes_->Entries(position, add));
  } else {
    // In a repair the entries read before a damage are kept: the rows the
    // rest would have named were not copied (RepairIndexes).
    VORNEL_RETURN_IF_ERROR(
        Tolerate(std::nullopt, ReadIndexEntries(index, /*renumber_rows=*/true, add)));
  }
  return entries->Finish();
}

Status TableCopy::RebuildIndexes(std::vector<RealIndexUpdate>* updates) {
  // Indexes are built one after the other on this thread, so every page goes
  // to the same index as in a one-thread run. Their entries are gathered and
  // sorted in index order by whichever thread is free: a helper takes the
  // next index not yet taken, and so does this thread while the index it is
  // to build next is not ready. At most two sorts live at once (gathering or
  // waiting to be built), each with half the sort memory.
  const std::vector<RealIndex>& indexes = definition_.real_indexes;
  const bool helped = threads_ > 1 && indexes.size() > 1;
  const size_t sort_bytes = helped ? sort_memory_bytes_ / 2 : sort_memory_bytes_;
  constexpr size_t kMaxSorts = 2;
  struct Gathered {
    std::unique_ptr<EntrySorter> entries;
    Status status;
    bool ready = false;
  };
  std::vector<Gathered> gathered(indexes.size());
  std::mutex mutex;
  std::condition_variable changed;
  size_t taken = 0;  // indexes taken for gathering, in order
  size_t built = 0;  // indexes built and their sorts freed
  bool stopped = false;
  // Under the lock: whether a thread may take the next index now.
  auto may_take = [&] { return !stopped && taken < indexes.size() && taken - built < kMaxSorts; };
  // Takes the next index and gathers it with the lock released.
  auto gather_next = [&](std::unique_lock<std::mutex>& lock) {
    const size_t i = taken++;
    lock.unlock();
    auto entries = std::make_unique<EntrySorter>(sort_bytes);
    Status status = GatherIndexEntries(indexes[i], entries.get());
    lock.lock();
    gathered[i] = {std::move(entries), std::move(status), true};
    changed.notify_all();
  };
  std::thread helper;
  if (helped) {
    helper = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return stopped || taken == indexes.size() || may_take(); });
        if (!may_take()) return;
        gather_next(lock);
      }
    });
  }
  Status status;
  std::unique_lock<std::mutex> lock(mutex);
  for (size_t i = 0; i < indexes.size() && status.ok(); ++i) {
    while (!gathered[i].ready) {
      if (may_take()) {
        gather_next(lock);
      } else {
        changed.wait(lock, [&] { return gathered[i].ready || may_take(); });
      }
    }
    Gathered current = std::move(gathered[i]);
    lock.unlock();
    status = current.status;
    RealIndexUpdate update;
    if (status.ok()) status = RebuildIndex(indexes[i], *current.entries, &update);
    if (status.ok()) updates->push_back(update);
    current.entries.reset();  // its memory back before another sort starts
    lock.lock();
    ++built;
    changed.notify_all();
  }
  stopped = true;
  changed.notify_all();
  lock.unlock();
  if (helper.joinable()) helper.join();
  return status;
}

Status TableCopy::RebuildIndex(const RealIndex& index, EntrySorter& entries,
                               RealIndexUpdate* update) {
  IndexBuilder builder(format_, out_, table_.new_id());
  uint32_t distinct = 0;
  std::vector<uint8_t> previous;
  std::span<const uint8_t> entry;
  while (true) {
    VORNEL_RETURN_IF_ERROR(entries.Next(&entry));
    if (entry.empty()) break;
    if (std::equal(entry.begin(), entry.end(), previous.begin(), previous.end()))
      continue;  // the same row twice
    std::span<const uint8_t> key = entry.first(entry.size() - kEntryPointerSize);
    if (previous.empty() || !std::equal(key.begin(), key.end(), previous.begin(),
                                        previous.end() - kEntryPointerSize))
      ++distinct;
    previous.assign(entry.begin(), entry.end());
    VORNEL_RETURN_IF_ERROR(builder.Add(key, EntryRow(entry)));
  }
  VORNEL_RETURN_IF_ERROR(builder.Finish());
  if ((index.flags & kIndexIgnoreNulls) && builder.entry_count() < row_count_) ++distinct;

  update->root_page = builder.root_page();
  update->counter_rows = index.counter_rows == 0 ? 0 : row_count_;
  update->counter_distinct = distinct;
  std::vector<uint32_t> pages = builder.pages();
  std::sort(pages.begin(), pages.end());
  return AddMapRow(pages, &update->map);
}

Status TableCopy::AddCatalogRow(std::span<const uint8_t> row) {
  // Made only when the catalog's indexes take its keys (every one built
  // from rows in a repair), with a name no other row has. A damaged
  // catalog may still refuse it (an index whose walk met damage, a key a
  // garbled row already took): the table then stays out of the catalog.
  bool keep = false;
  VORNEL_RETURN_IF_ERROR(repair_indexes_->Admit(RowPointer{}, row, &keep));
  if (!keep) return Status::Ok();
  RowPointer placed;
  VORNEL_RETURN_IF_ERROR(data_rows_.Add(row, &placed));
  VORNEL_RETURN_IF_ERROR(repair_indexes_->Placed(placed));
  ++row_count_;
  return Status::Ok();
}

Status TableCopy::AddMapRow(std::span<const uint32_t> pages, RowPointer* where) {
  return engine::AddMapRow(format_, out_, map_rows_, pages, where);
}

// The whole copy: the plan, then each table, then pages 0 and 1.
class Compactor {
 public:
  Compactor(const Database& db, OutputFile& out, size_t sort_memory_bytes, LossRecord* losses,
            size_t threads, const LossRecord* recorded)
      : db_(db),
        format_(db.format()),
        out_(out),
        sort_memory_bytes_(sort_memory_bytes),
        losses_(losses),
        threads_(threads),
        recorded_(recorded),
        map_rows_(db.format(), out, kMapRowsOwner) {}

  Status Run() {
    CopyPlan plan;
    // A repair whose catalog lost rows looks for the tables they named.
    std::vector<RecoveredTable> recovered;
    if (losses_ && recorded_ &&
        std::any_of(recorded_->losses().begin(), recorded_->losses().end(),
                    [](const Loss& loss) { return loss.table == kCatalogName; }))
      recovered = FindTablesWithoutCatalogRow(db_);
    VORNEL_RETURN_IF_ERROR(CopyPlan::Make(db_, out_, losses_, recovered, &plan));
    if (losses_ && recorded_ && !recorded_->empty()) plan.PlanErrorTable(db_, out_, *recorded_);
    for (const PlannedTable& table : plan.tables()) {
      TableCopy copy(db_, plan, table, out_, map_rows_, sort_memory_bytes_, losses_, threads_);
      VORNEL_RETURN_IF_ERROR(copy.Run());
    }
    if (plan.error_table()) VORNEL_RETURN_IF_ERROR(WriteErrorTable(*plan.error_table()));
    VORNEL_RETURN_IF_ERROR(map_rows_.Finish());
    // OutputFile::Commit refuses a copy with a page handed out but never written.
    return WriteFirstPages();
  }

 private:
  Status WriteFirstPages();
  // A repair's error table: its rows, their maps and its definition.
  Status WriteErrorTable(const CompactErrorTable& table);

  const Database& db_;
  const Format& format_;
  OutputFile& out_;
  const size_t sort_memory_bytes_;
  LossRecord* const losses_;
  const size_t threads_;
  const LossRecord* const recorded_;
  RowPageWriter map_rows_;
};

Status Compactor::WriteErrorTable(const CompactErrorTable& table) {
  const uint32_t id = table.definition.page;
  RowPageWriter rows(format_, out_, id);
  RowPointer placed;
  for (const std::vector<uint8_t>& row : table.rows) VORNEL_RETURN_IF_ERROR(rows.Add(row, &placed));
  VORNEL_RETURN_IF_ERROR(rows.Finish());
  TableDefinitionUpdate update;
  update.row_count = static_cast<uint32_t>(table.rows.size());
  update.renumber_table = [](uint32_t table_id) { return table_id; };
  VORNEL_RETURN_IF_ERROR(AddMapRow(format_, out_, map_rows_, rows.pages(), &update.owned_map));
  const uint32_t last_page[] = {rows.last_page()};
  VORNEL_RETURN_IF_ERROR(AddMapRow(format_, out_, map_rows_, last_page, &update.free_map));
  std::vector<std::vector<uint8_t>> pages;
  const uint32_t definition_pages[] = {id};
  VORNEL_RETURN_IF_ERROR(
      BuildTableDefinitionPages(format_, table.definition, update, definition_pages, &pages));
  return out_.WritePage(id, pages.front());
}

Status Compactor::WriteFirstPages() {
  // The source's second map row, emptied; a reference map there gets an
  // empty map page of its own.
  std::vector<uint8_t> source_page;
  DataPage source_map;
  Status read = db_.pages().ReadPage(kGlobalMapPage, &source_page);
  if (read.ok()) read = DataPage::Parse(format_, source_page, kGlobalMapPage, db_.path(), &source_map);
  // In a repair a page 1 that does not read leaves the second row out.
  VORNEL_RETURN_IF_ERROR(Tolerate(losses_, std::string(), std::nullopt, read));
  std::vector<uint8_t> second_row;
  if (read.ok() && source_map.row_count() > 1 && !source_map.slot(1).deleted()) {
    auto bytes = source_map.row_bytes(1);
    if (bytes.size() >= kInlineMapHeaderSize && bytes.size() <= 512) {
      second_row.assign(bytes.size(), 0);
      second_row[0] = bytes[0];
      if (bytes[0] == static_cast<uint8_t>(UsageMapType::kReference)) {
        const uint32_t page = out_.AllocatePage();
        VORNEL_RETURN_IF_ERROR(out_.WritePage(page, EmptyMapPage(format_.page_size)));
        PutU32LE(second_row, 1, page);
      }
    }
  }

  DataPageBuilder page_one(format_);
  page_one.Reset(kGlobalMapOwner);
  const uint32_t min_bitmap = InlineMapBytes(format_);
  const uint32_t room = page_one.max_row_length() - (second_row.empty() ? 0 : second_row.size() + 2);
  std::vector<uint8_t> global =
      BuildGlobalFreeMapRow(out_.allocated_pages(), min_bitmap, room - kInlineMapHeaderSize);
  page_one.AddRow(global);
  if (!second_row.empty()) page_one.AddRow(second_row);
  VORNEL_RETURN_IF_ERROR(out_.WritePage(kGlobalMapPage, page_one.page()));

  std::vector<uint8_t> header = db_.header().raw_page;
  header.resize(format_.page_size, 0);
  return out_.WritePage(0, header);
}

}  // namespace

Status WriteCompactedCopy(const Database& source, OutputFile& out, size_t sort_memory_bytes,
                          LossRecord* losses, size_t threads, const LossRecord* recorded) {
  // A repair reads on this thread only: its damage is recorded in order as
  // the rows are read, and the copy is the same whatever `threads` says.
  Compactor compactor(source, out, sort_memory_bytes, losses, losses ? 1 : threads, recorded);
  return compactor.Run();
}

}  // namespace vornel::engine

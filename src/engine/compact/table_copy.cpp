#include "engine/compact/table_copy.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <utility>

#include "engine/compact/entry_sorter.h"
#include "engine/format/table_definition_builder.h"
#include "engine/keys/index_key.h"
#include "engine/util/byte_builder.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {

TableCopy::TableCopy(const Database& db, const CopyPlan& plan, const PlannedTable& table,
                     OutputFile& out, MapRows& map_rows, LongValueRowsRead& long_value_rows,
                     size_t sort_memory_bytes, LossRecord* losses, size_t threads,
                     SourceRows* source_rows)
    : db_(db),
      format_(db.format()),
      plan_(plan),
      table_(table),
      definition_(table.definition),
      out_(out),
      map_rows_(map_rows),
      long_value_rows_(long_value_rows),
      sort_memory_bytes_(sort_memory_bytes),
      losses_(losses),
      threads_(std::max<size_t>(threads, 1)),
      data_rows_(db.format(), out, table.new_id()),
      // A quarter of the sort memory: the map is held while the sorts run
      // (8 MiB by default, a million rows; past that it spills).
      new_rows_(sort_memory_bytes / 4),
      source_entries_(db, plan, table, new_rows_),
      listed_rows_(db.pages().page_count()),
      long_value_reader_(db.pages()) {
  for (const Column& column : definition_.columns) {
    if (column.long_value()) long_value_columns_.push_back(&column);
    if (table_.IsIdColumn(column)) id_columns_.push_back(&column);
    if (column.autonumber() && column.type == ColumnType::kLong && !autonumber_)
      autonumber_ = &column;
  }
  if (losses_)
    repair_indexes_ = std::make_unique<RepairIndexes>(db_.path(), definition_, table_.info.name,
                                                      TextKeys::Of(db_.header()), losses_);
  if (table_.info.id == kCatalogPage) property_blobs_ = definition_.FindColumn(kPropertiesColumn);
  if (source_rows) source_rows_ = source_rows->RowsOf(db_, table_.info, definition_);
}

Status TableCopy::Run() {
  // Rows in primary-key order when there is a primary key.
  const RealIndex* primary_key = nullptr;
  for (const LogicalIndex& logical : definition_.logical_indexes) {
    if (logical.type == IndexType::kPrimaryKey &&
        logical.real_index < definition_.real_indexes.size())
      primary_key = &definition_.real_indexes[logical.real_index];
  }
  // MSysObjects keeps its storage order: readers list the tables in the
  // order of its rows, and the copy lists them as the source does.
  if (table_.info.id == kCatalogPage) primary_key = nullptr;
  if (primary_key && !primary_key->damage.ok()) primary_key = nullptr;  // left out
  if (repair_indexes_) {
    VORNEL_RETURN_IF_ERROR(repair_indexes_->FindDamaged(
        [this](const RealIndex& index, const RepairIndexes::EntrySink& add) {
          return source_entries_.Read(index, /*renumber_rows=*/false, add);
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
  if (source_rows_) source_rows_->Done();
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
    if (value.unread.ok() && value.ref.kind == LongValueKind::kInline) {
      // Copied with the row, unless it is a damaged property blob: that one
      // is listed as a value that does not read, to be made null.
      if (column != property_blobs_) continue;
      value.unread = CheckPropertyBlob(value.ref.inline_data);
      if (value.unread.ok()) continue;
    }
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
    value.first_chain_row = values->chain_rows.size();
    Status read = std::move(value.unread);
    if (read.ok()) read = reader.Append(value.ref, &values->bytes, &values->chain_rows);
    if (read.ok() && property_blobs_ && value.column_number == property_blobs_->number)
      read = CheckPropertyBlob(std::span(values->bytes).subspan(value.offset));
    value.length = values->bytes.size() - value.offset;
    value.chain_row_count = values->chain_rows.size() - value.first_chain_row;
    if (!read.ok()) {
      values->bytes.resize(value.offset);
      values->chain_rows.resize(value.first_chain_row);
      value.chain_row_count = 0;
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
    bool make_null = value.make_null;
    if (!make_null) {
      Status shared = long_value_rows_.Take(db_.path(), location, values.ChainOf(value));
      if (!shared.ok()) {
        VORNEL_RETURN_IF_ERROR(Tolerate(location, std::move(shared)));
        make_null = true;
      }
    }
    if (make_null) {
      MakeNull(view, value);
      continue;
    }
    auto& writer = long_values_[value.column_number];
    if (!writer) writer = std::make_unique<LongValueWriter>(format_, out_);
    VORNEL_RETURN_IF_ERROR(
        writer->Write(values.BytesOf(value),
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
      highest_autonumber_ =
          std::max<int64_t>(highest_autonumber_, ByteReader(field.bytes).I32LE(0));
    }
  }
  if (repair_indexes_) {
    bool keep = false;
    VORNEL_RETURN_IF_ERROR(repair_indexes_->Admit(location, &row_, &keep));
    if (!keep) return Status::Ok();
  }
  if (source_rows_) {
    // The source's row as read (`view`, not `row_`, which the copy changed).
    VORNEL_RETURN_IF_ERROR(
        source_rows_->Add(view, [&](uint16_t column) -> std::optional<std::span<const uint8_t>> {
          for (size_t i = first; i < first + count; ++i)
            if (values.values[i].column_number == column) return values.BytesOf(values.values[i]);
          return std::nullopt;
        }));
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
  if (!plan_.DroppedAny() || table_.info.id != kCatalogPage) return false;
  const Column* id = definition_.FindColumn("Id");
  FieldBytes field;
  if (!id || !view.Field(*id, &field).ok() || field.null || field.bytes.size() != 4) return false;
  return plan_.Dropped(ByteReader(field.bytes).U32LE(0) & 0x00FFFFFF);
}

Status TableCopy::CopyRowsInKeyOrder(const RealIndex& primary_key) {
  RowReader reader(db_, definition_.page, listed_rows_, /*keep_bad_slots=*/losses_ != nullptr);
  std::vector<uint8_t> raw;
  auto copy_row_at = [&](RowPointer location) -> Status {
    if (new_rows_.Contains(location.ToU32())) return Status::Ok();
    bool live = false;
    if (Status read = reader.Read(location, &raw, &live); !read.ok())
      return Tolerate(location, std::move(read));
    return live ? CopyRow(location, raw) : Status::Ok();
  };
  bool renumbers_keys = false;
  VORNEL_RETURN_IF_ERROR(source_entries_.KeyHoldsTableIds(primary_key, &renumbers_keys));
  if (!renumbers_keys && threads_ > 1)
    return ReadAhead(db_, definition_, listed_rows_, *this).Run(primary_key);
  if (!renumbers_keys) {
    // A primary key that does not read gives up its order: the rows it did
    // not bring come in storage order.
    return Tolerate(std::nullopt,
                    source_entries_.Read(primary_key, /*renumber_rows=*/false,
                                         [&copy_row_at](std::span<const uint8_t>, RowPointer row) {
                                           return copy_row_at(row);
                                         }));
  }
  // Keys holding renumbered table ids (system tables, small) change order:
  // their entries are sorted anew first. In a repair a key that does not
  // read orders the rows it brought; the others come in storage order.
  EntryList order;
  VORNEL_RETURN_IF_ERROR(Tolerate(
      std::nullopt, source_entries_.Read(primary_key, /*renumber_rows=*/false,
                                         [&order](std::span<const uint8_t> key, RowPointer row) {
                                           order.Add(key, row);
                                           return Status::Ok();
                                         })));
  order.Sort();
  for (size_t i = 0; i < order.size(); ++i) VORNEL_RETURN_IF_ERROR(copy_row_at(order.row(i)));
  return Status::Ok();
}

Status TableCopy::CopyRowsInStorageOrder() {
  // Overflowed rows wait until the scan passes the place of their bytes
  // (row pointers as numbers order by page, then row).
  using Deferred = std::pair<uint32_t, uint32_t>;  // data location, listed location
  std::priority_queue<Deferred, std::vector<Deferred>, std::greater<Deferred>> deferred;
  RowReader reader(db_, definition_.page, listed_rows_, /*keep_bad_slots=*/losses_ != nullptr);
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
  update.last_autonumber = autonumber_
                               ? static_cast<uint32_t>(std::max<int64_t>(highest_autonumber_, 0))
                               : definition_.last_autonumber;
  update.renumber_table = [this](uint32_t id) { return plan_.RenumberTable(id); };
  IndexRebuild indexes(format_, out_, map_rows_, table_, source_entries_, repair_indexes_.get(),
                       losses_, sort_memory_bytes_, threads_);
  VORNEL_RETURN_IF_ERROR(indexes.Run(row_count_, &update.real_indexes));
  if (repair_indexes_) update.dropped_real_indexes = repair_indexes_->LeftOutIndexes();

  const std::vector<uint32_t>& data_pages = data_rows_.pages();
  VORNEL_RETURN_IF_ERROR(map_rows_.Add(data_pages, &update.owned_map));
  std::vector<uint32_t> last_page;
  if (!data_pages.empty()) last_page.push_back(data_pages.back());
  VORNEL_RETURN_IF_ERROR(map_rows_.Add(last_page, &update.free_map));
  for (const LongValueMaps& maps : definition_.long_value_maps) {
    LongValueMapsUpdate changed;
    std::vector<uint32_t> pages, free_pages;
    if (auto it = long_values_.find(maps.column_number); it != long_values_.end()) {
      pages = it->second->pages();
      if (it->second->last_shared_page()) free_pages.push_back(it->second->last_shared_page());
    }
    VORNEL_RETURN_IF_ERROR(map_rows_.Add(pages, &changed.owned_map));
    VORNEL_RETURN_IF_ERROR(map_rows_.Add(free_pages, &changed.free_map));
    update.long_value_maps.push_back(changed);
  }

  std::vector<std::vector<uint8_t>> pages;
  VORNEL_RETURN_IF_ERROR(
      BuildTableDefinitionPages(format_, definition_, update, table_.new_pages, &pages));
  for (size_t i = 0; i < pages.size(); ++i)
    VORNEL_RETURN_IF_ERROR(out_.WritePage(table_.new_pages[i], pages[i]));
  return Status::Ok();
}

Status TableCopy::AddCatalogRow(std::vector<uint8_t> row) {
  // Made only when the catalog's indexes take its keys (every one built
  // from rows in a repair), with a name no other row has. A damaged
  // catalog may still refuse it (an index whose walk met damage, a key a
  // garbled row already took): the table then stays out of the catalog.
  bool keep = false;
  VORNEL_RETURN_IF_ERROR(repair_indexes_->Admit(RowPointer{}, &row, &keep));
  if (!keep) return Status::Ok();
  RowPointer placed;
  VORNEL_RETURN_IF_ERROR(data_rows_.Add(row, &placed));
  VORNEL_RETURN_IF_ERROR(repair_indexes_->Placed(placed));
  ++row_count_;
  return Status::Ok();
}

}  // namespace vornel::engine

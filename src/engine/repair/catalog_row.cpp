/*
 * Builds MSysObjects rows for a repair's copy. A surviving catalog row is chosen as a model, and
 * its column bytes are copied except Id, ParentId, Type, Flags and Name, which come from the
 * arguments. The new row is laid out, parsed back, and kept only if the key of every catalog index
 * builds from it. RenameCatalogRow instead rewrites just the Name of an existing row and keeps its
 * other fields.
 */
#include "engine/repair/catalog_row.h"

#include <cstring>
#include <optional>

#include "engine/format/row_builder.h"
#include "engine/format/text.h"
#include "engine/keys/row_key.h"

namespace vornel::engine {
namespace {

// The bytes of a surviving catalog row of a local table, MSysObjects' own
// first.
bool ModelRow(const Database& db, const TableDefinition& catalog, std::vector<uint8_t>* page,
              RowView* view) {
  // Two passes put MSysObjects' own row (Id 2) ahead of the other local tables, keeping catalog
  // order within each group.
  std::vector<const CatalogRow*> models;
  for (const CatalogRow& row : db.catalog())
    if (row.type == kObjectTypeTable && row.id == kCatalogPage) models.push_back(&row);
  for (const CatalogRow& row : db.catalog())
    if (row.type == kObjectTypeTable && row.id != kCatalogPage) models.push_back(&row);
  DataPage data;
  for (const CatalogRow* model : models) {
    // A model whose page does not read or parse, or whose row number is past the page's row count,
    // is passed over for the next one.
    if (!db.pages().ReadPage(model->location.page, page).ok() ||
        !DataPage::Parse(db.format(), *page, model->location.page, db.path(), &data).ok() ||
        model->location.row >= data.row_count())
      continue;
    if (RowView::Parse(catalog, data.row_bytes(model->location.row), db.path(), model->location,
                       view)
            .ok())
      return true;
  }
  return false;
}

// Without a surviving row to copy: made when the database was; every other
// column null.
std::optional<std::vector<uint8_t>> UnmodelledValue(const Database& db, const Column& column) {
  if ((column.name == "DateCreate" || column.name == "DateUpdate") &&
      column.type == ColumnType::kDateTime) {
    std::vector<uint8_t> date(8);
    // The header's creation date is copied byte for byte into the 8-byte field.
    std::memcpy(date.data(), &db.header().creation_date, 8);  // little-endian, as stored
    return date;
  }
  return std::nullopt;
}

}  // namespace

bool MakeCatalogRow(const Database& db, const TableDefinition& catalog, uint32_t id,
                    const std::string& name, uint32_t flags, std::vector<uint8_t>* row,
                    uint32_t parent_id, int32_t type) {
  std::vector<uint8_t> page;
  RowView model;
  const bool modelled = ModelRow(db, catalog, &page, &model);
  ColumnValues values;
  FieldBytes field;
  for (const Column& column : catalog.columns) {
    // A model field that does not read refuses the whole row, rather than leaving that column
    // null.
    if (modelled && !model.Field(column, &field).ok()) return false;
    std::optional<std::vector<uint8_t>> value;
    // Id, Flags and Name are set whatever the column's type. ParentId and Type are set only with
    // the expected type; otherwise they fall through to the model's bytes or to null.
    if (column.name == "Id") {
      value = LongColumnValue(id);
    } else if (column.name == "ParentId" && column.type == ColumnType::kLong) {
      value = LongColumnValue(parent_id);
    } else if (column.name == "Type" && column.type == ColumnType::kInteger) {
      // Type is stored as a two-byte little-endian Integer, so type 3 gives {0x03, 0x00}.
      value = std::vector<uint8_t>{static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    } else if (column.name == "Flags") {
      value = LongColumnValue(flags);
    } else if (column.name == "Name") {
      const std::string bytes = EncodeText(db.format().version, name, db.header().code_page);
      value = std::vector<uint8_t>(bytes.begin(), bytes.end());
    } else if (!modelled) {
      value = UnmodelledValue(db, column);
    } else if (column.mask_boolean()) {
      value = std::vector<uint8_t>{static_cast<uint8_t>(field.mask_bit)};
    } else if (!field.null && !column.long_value()) {
      value = std::vector<uint8_t>(field.bytes.begin(), field.bytes.end());
    }
    values.push_back(std::move(value));
  }
  std::vector<uint8_t> built;
  if (!BuildRow(catalog, values, &built)) return false;

  const TextKeys text = TextKeys::Of(db.header());
  RowView view;
  // The built row is parsed back so that each index key is built from the exact bytes that will be
  // stored.
  if (!RowView::Parse(catalog, built, db.path(), RowPointer{}, &view).ok()) return false;
  RowKey key;
  for (const RealIndex& index : catalog.real_indexes) {
    const std::vector<const Column*> columns = KeyColumns(catalog, index);
    if (columns.empty()) return false;
    BuildRowKey(index, columns, view, text, &key);
    // A key that does not read, or that is built from fewer columns than the index names, refuses
    // the row.
    if (key.unreadable || key.built != columns.size()) return false;
  }
  *row = std::move(built);
  return true;
}

std::string RenamedObjectName(uint32_t id) {
  // Only the low 24 bits of the Id appear, so 0x0F000001 gives "Objeto renomeado 1".
  return "Objeto renomeado " + std::to_string(id & 0x00FFFFFF);
}

bool RenameCatalogRow(const TableDefinition& catalog, const TextKeys& text,
                      std::span<const uint8_t> row, const std::string& name,
                      std::vector<uint8_t>* renamed) {
  RowView view;
  if (!RowView::Parse(catalog, row, catalog.name, RowPointer{}, &view).ok()) return false;
  ColumnValues values;
  FieldBytes field;
  for (const Column& column : catalog.columns) {
    // Unlike MakeCatalogRow, every non-null field is copied as it stands, long value references
    // included, and a field that does not read refuses the rename.
    if (!view.Field(column, &field).ok()) return false;
    std::optional<std::vector<uint8_t>> value;
    if (column.name == "Name") {
      const std::string bytes = EncodeText(text.version, name, text.code_page);
      value = std::vector<uint8_t>(bytes.begin(), bytes.end());
    } else if (column.mask_boolean()) {
      value = std::vector<uint8_t>{static_cast<uint8_t>(field.mask_bit)};
    } else if (!field.null) {
      value = std::vector<uint8_t>(field.bytes.begin(), field.bytes.end());
    }
    values.push_back(std::move(value));
  }
  return BuildRow(catalog, values, renamed);
}

}  // namespace vornel::engine

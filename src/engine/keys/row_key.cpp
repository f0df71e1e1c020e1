/*
 * Builds a row's key for an index. KeyColumns maps the index's column numbers to the table's
 * columns. BuildRowKey then reads each field, unwraps calculated values and appends each column's
 * encoding in key order until a column cannot be keyed or its value is refused. Later fields are
 * still read for all_null and unreadable.
 */
#include "engine/keys/row_key.h"

#include <algorithm>
#include <string>

#include "engine/format/calculated_value.h"
#include "engine/format/text.h"

namespace vornel::engine {

std::vector<const Column*> KeyColumns(const TableDefinition& table, const RealIndex& index) {
  std::vector<const Column*> columns;
  // An index that names a column the table lacks gives no columns at all, not a partial list.
  for (const IndexColumn& index_column : index.columns) {
    const Column* found = nullptr;
    for (const Column& column : table.columns)
      if (column.number == index_column.column_number) found = &column;
    if (!found) return {};
    columns.push_back(found);
  }
  return columns;
}

bool KeyBuildable(const Column& column, const TextKeys& text) {
  const ColumnType type = column.value_type();
  if (IsNumericKeyType(type)) return true;
  // Binary and Text columns are keyed only when not stored as long values; Text also needs a built
  // order and the column's own General sort order.
  if (type == ColumnType::kBinary) return !column.long_value();
  return type == ColumnType::kText && !column.long_value() && text.order &&
         column.sort_order == kGeneralSortOrder;
}

void BuildRowKey(const RealIndex& index, const std::vector<const Column*>& columns,
                 const RowView& row, const TextKeys& text, RowKey* key) {
  key->bytes.clear();
  key->built = 0;
  key->all_null = true;
  key->unreadable = false;
  bool building = true;
  FieldBytes field;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = *columns[i];
    // An unreadable field ends the key at once, and all_null is cleared so the row is not taken
    // for an all-null one.
    if (!row.Field(column, &field).ok()) {
      key->unreadable = true;
      key->all_null = false;
      return;
    }
    // A calculated column's key encodes the data inside its wrapped value.
    std::span<const uint8_t> data = field.bytes;
    if (column.calculated() && !field.null && !UnwrapCalculatedValue(field.bytes, &data)) {
      key->unreadable = true;
      key->all_null = false;
      return;
    }
    // A Boolean's value is its null-mask bit: never null.
    if (column.mask_boolean() || !field.null) key->all_null = false;
    // Once false, building stays false: later columns are still read for all_null and unreadable
    // but are never encoded, so bytes holds only the first `built` columns.
    building = building && KeyBuildable(column, text);
    if (!building) continue;
    const ColumnType type = column.value_type();
    const bool ascending = index.columns[i].ascending;
    if (type == ColumnType::kText) {
      std::optional<std::string> value;
      if (!field.null) value = DecodeText(text.version, data, text.code_page);
      // Jet 3's codes are those of code page 1252's bytes (0 reads as 1252):
      // another code page's letters are not keyed here.
      const bool other_code_page = text.version == JetVersion::kJet3 && text.code_page != 0 &&
                                   text.code_page != 1252 && value &&
                                   !std::all_of(value->begin(), value->end(), [](char c) {
                                     return static_cast<uint8_t>(c) < 0x80;
                                   });
      // A refused value leaves key->bytes as it was before this column, because the appender cuts
      // the key back on refusal.
      building =
          !other_code_page && AppendTextKeyColumn(*text.order, value, ascending, &key->bytes);
    } else if (type == ColumnType::kBinary) {
      std::optional<std::span<const uint8_t>> value;
      if (!field.null) value = data;
      building = AppendBinaryKeyColumn(value, ascending, &key->bytes);
    } else if (column.mask_boolean() ||
               (!field.null && TraitsOf(type).key == KeyEncoding::kBoolean)) {
      // A Boolean stored as data is keyed from its first byte as 0 or 1, and an empty value counts
      // as false.
      const uint8_t value =
          column.mask_boolean() ? field.mask_bit : (data.empty() ? 0 : data[0] != 0);
      AppendKeyColumn(type, std::span<const uint8_t>(&value, 1), ascending, &key->bytes);
    } else if (field.null) {
      AppendKeyColumn(type, std::nullopt, ascending, &key->bytes);
    } else if (data.size() < KeyValueSize(type)) {
      key->unreadable = true;
      return;
    } else {
      AppendKeyColumn(type, data.first(KeyValueSize(type)), ascending, &key->bytes);
    }
    if (building) ++key->built;
  }
}

}  // namespace vornel::engine

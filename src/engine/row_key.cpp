/*
 * Turns a row's parsed values into the byte key of an index whose columns are all of numeric key
 * types. NumericKeyColumns resolves the index's columns to table columns once. BuildRowKey then
 * appends each column's encoded value, or its null encoding, in key order and in that column's
 * direction.
 */
#include "engine/row_key.h"

#include "engine/index_key.h"

namespace vornel::engine {

std::vector<const Column*> NumericKeyColumns(const TableDefinition& table, const RealIndex& index) {
  std::vector<const Column*> columns;
  for (const IndexColumn& index_column : index.columns) {
    const Column* found = nullptr;
    for (const Column& column : table.columns)
      if (column.number == index_column.column_number) found = &column;
    // A single non-numeric or missing column makes the whole result empty, and the empty result
    // marks the index as one read from the source.
    if (!found || !IsNumericKeyType(found->type)) return {};
    columns.push_back(found);
  }
  return columns;
}

bool BuildRowKey(const RealIndex& index, const std::vector<const Column*>& columns,
                 const RowView& row, std::vector<uint8_t>* key, bool* all_null) {
  key->clear();
  *all_null = true;
  FieldBytes field;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = *columns[i];
    if (!row.Field(column, &field).ok()) return false;
    const bool ascending = index.columns[i].ascending;
    if (TraitsOf(column.type).decoding == ValueDecoding::kBoolean) {
      // A Boolean's value is its null-mask bit: never null.
      *all_null = false;
      const uint8_t value = field.mask_bit ? 1 : 0;
      AppendKeyColumn(column.type, std::span<const uint8_t>(&value, 1), ascending, key);
    } else if (field.null) {
      AppendKeyColumn(column.type, std::nullopt, ascending, key);
    } else {
      // A value shorter than its type's key width cannot be encoded, so BuildRowKey reports the
      // row as unreadable.
      if (field.bytes.size() < KeyValueSize(column.type)) return false;
      *all_null = false;
      AppendKeyColumn(column.type, field.bytes.first(KeyValueSize(column.type)), ascending, key);
    }
  }
  return true;
}

}  // namespace vornel::engine

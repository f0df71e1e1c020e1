// The data page and row parsers: a page's offset table (strictly, then
// keeping bad slots as a repair reads it when that fails), then every live
// row against a table definition, each column's bytes and its value decoded
// as far as the row alone holds it (a long value's header, a calculated
// value's wrapping).
// Input (structure_input.h): version, the definition stream as a part, then
// the data page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/format/calculated_value.h"
#include "engine/format/data_page.h"
#include "engine/format/long_value.h"
#include "engine/format/table_definition.h"
#include "engine/format/value.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;
using vornel::fuzz::StructureInput;

namespace {

void DecodeColumn(const TableDefinition& table, const Column& column, const FieldBytes& field) {
  if (field.null || column.mask_boolean()) return;
  Value value;
  std::span<const uint8_t> bytes = field.bytes;
  if (column.long_value()) {
    LongValueRef ref;
    if (!ParseLongValueRef(field.bytes, kInputPath, &ref).ok() ||
        ref.kind != LongValueKind::kInline)
      return;
    bytes = ref.inline_data;
  }
  if (column.calculated()) {
    std::span<const uint8_t> unwrapped;
    if (!UnwrapCalculatedValue(bytes, &unwrapped) ||
        !DecodeCalculatedValue(column.value_type(), unwrapped, table.version, 1252, &value))
      return;
  } else if (!DecodeInlineValue(column.type, bytes, table.version, 1252, &value)) {
    return;
  }
  FormatValue(value, column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  const auto stream = input.Part();
  const auto page = input.Rest();
  TableDefinition table;
  if (!input.ok() || !ParseTableDefinition(input.format(), {stream.begin(), stream.end()}, {4},
                                           1252, kInputPath, &table)
                          .ok())
    return 0;
  // A page refused strictly is read again as a repair reads it.
  DataPage parsed;
  if (!DataPage::Parse(input.format(), page, 5, kInputPath, &parsed).ok() &&
      !DataPage::Parse(input.format(), page, 5, kInputPath, &parsed, /*keep_bad_slots=*/true).ok())
    return 0;
  for (size_t row = 0; row < parsed.row_count(); ++row) {
    const RowSlot& slot = parsed.slot(row);
    if (slot.unreadable) {
      parsed.UnreadableRow(row, kInputPath);
      continue;
    }
    if (slot.deleted() || slot.overflow()) continue;
    RowView view;
    const RowPointer where{5, static_cast<uint8_t>(row)};
    if (!RowView::Parse(table, parsed.row_bytes(row), kInputPath, where, &view).ok()) continue;
    for (const Column& column : table.columns) {
      FieldBytes field;
      if (view.Field(column, &field).ok()) DecodeColumn(table, column, field);
    }
  }
  return 0;
}

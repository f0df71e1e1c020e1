/*
 * Builds a row's bytes in the layout set out in row_builder.h. BuildRow sizes the fixed area from
 * the columns, writes the column count, then sets null-mask bits and copies fixed values in place
 * while collecting variable values by slot. It appends variable data, offsets, variable count and
 * mask in that order. LongColumnValue packs a number as 4 little-endian bytes.
 */
#include "engine/format/row_builder.h"

#include <algorithm>
#include <cassert>

#include "engine/util/byte_builder.h"

namespace vornel::engine {

std::vector<uint8_t> LongColumnValue(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  PutU32LE(bytes, 0, value);
  return bytes;
}

bool BuildRow(const TableDefinition& table, const ColumnValues& values, std::vector<uint8_t>* row) {
  assert(values.size() == table.columns.size());
  const Format& format = Format::For(table.version);
  const bool jet3 = table.version == JetVersion::kJet3;
  uint32_t column_count = 0;
  size_t fixed_end = format.row_count_size;
  for (const Column& column : table.columns) {
    // Column numbers may have gaps, so the count is the highest number plus one and not
    // columns.size(): numbers 0, 1 and 5 give 6.
    column_count = std::max<uint32_t>(column_count, column.number + 1u);
    // Mask Booleans take no fixed bytes; the area ends after the furthest-reaching fixed column,
    // and bytes between columns stay zero.
    if (column.fixed() && !column.mask_boolean())
      fixed_end = std::max<size_t>(
          fixed_end, format.row_count_size + column.fixed_offset + FixedSizeOf(column.type));
  }
  std::vector<uint8_t> bytes(fixed_end, 0);
  if (jet3)
    bytes[0] = static_cast<uint8_t>(column_count);
  else
    PutU16LE(bytes, 0, static_cast<uint16_t>(column_count));
  // One bit per column number, rounded up to whole bytes: a count of 10 gives 2 bytes, and column
  // 9 sets bit 1 of byte 1.
  std::vector<uint8_t> mask((column_count + 7) / 8, 0);
  // A slot left null (a null value) gets no data: its offset equals the next slot's.
  std::vector<const std::vector<uint8_t>*> variable(table.var_column_count, nullptr);
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    const std::optional<std::vector<uint8_t>>& value = values[i];
    const bool bit =
        column.mask_boolean() ? (value && !value->empty() && (*value)[0]) : value.has_value();
    if (bit) mask[column.number / 8] |= static_cast<uint8_t>(1u << (column.number % 8));
    if (!value || column.mask_boolean()) continue;
    if (column.fixed()) {
      if (value->size() != FixedSizeOf(column.type)) return false;
      std::copy(
          value->begin(), value->end(),
          bytes.begin() + static_cast<ptrdiff_t>(format.row_count_size + column.fixed_offset));
    } else {
      // A var_index at or past the header's variable column count means the columns do not match
      // the definition, so the row is refused rather than written out of bounds.
      if (column.var_index >= variable.size()) return false;
      variable[column.var_index] = &*value;
    }
  }
  std::vector<size_t> offsets;
  for (const std::vector<uint8_t>* data : variable) {
    offsets.push_back(bytes.size());
    if (data) bytes.insert(bytes.end(), data->begin(), data->end());
  }
  offsets.push_back(bytes.size());
  if (!variable.empty()) {
    // Offsets are absolute and each must fit 1 or 2 bytes; the end of the data is the largest one,
    // so checking the size here covers them all.
    const size_t limit = jet3 ? 0xFF : 0xFFFF;
    if (bytes.size() > limit) return false;
    // Written from the end's offset back to slot 0: with two slots the end's offset comes first,
    // then slot 1's, then slot 0's just before the count.
    for (size_t i = offsets.size(); i-- > 0;) {
      if (jet3) {
        bytes.push_back(static_cast<uint8_t>(offsets[i]));
      } else {
        bytes.push_back(static_cast<uint8_t>(offsets[i]));
        bytes.push_back(static_cast<uint8_t>(offsets[i] >> 8));
      }
    }
    const size_t count = variable.size();
    bytes.push_back(static_cast<uint8_t>(count));
    if (!jet3) bytes.push_back(static_cast<uint8_t>(count >> 8));
  }
  bytes.insert(bytes.end(), mask.begin(), mask.end());
  // The Jet 3 limit covers the whole row, offsets and mask included.
  if (jet3 && bytes.size() >= 256) return false;
  *row = std::move(bytes);
  return true;
}

}  // namespace vornel::engine

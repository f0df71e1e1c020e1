// Lays out a row of a table from its columns' values, as RowView reads it:
//
//   column count        1 byte (Jet 3) / 2 bytes (Jet 4/ACE): highest column
//                       number + 1
//   fixed area          each fixed column's bytes at its fixed offset
//   variable data       the variable columns' bytes in variable-index order
//   offsets             one per variable column and one for the end of the
//                       data, 1 byte (Jet 3) / 2 bytes each, absolute,
//                       stored last first: the end's offset furthest from
//                       the row's end, column 0's just before the count
//   variable count      1 / 2 bytes
//   null mask           a bit per column number, set when the value is
//                       present (a Boolean's bit is its value)
//
// Jet 3 rows of 256 bytes or more carry a jump table; they are not built
// here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/format/table_definition.h"

namespace vornel::engine {

// One value per column of `table.columns` (same order): nullopt for null;
// a fixed column's exactly its stored size, a Boolean's one byte (0 false).
using ColumnValues = std::vector<std::optional<std::vector<uint8_t>>>;

// A Long column's value.
std::vector<uint8_t> LongColumnValue(uint32_t value);

// The row's bytes; false when the row cannot be laid out (a Jet 3 row of
// 256 bytes or more, one longer than a Jet 4 offset reaches, or values that
// do not fit the columns of a definition read from a damaged file).
bool BuildRow(const TableDefinition& table, const ColumnValues& values, std::vector<uint8_t>* row);

}  // namespace vornel::engine

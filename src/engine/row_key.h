// Index keys built from a row's own values, for indexes whose every column
// is of a numeric key type (index_key.h): a repair builds such indexes from
// the rows it keeps instead of reading them from a damaged source. Keys of
// text, GUID and binary columns depend on the sort order and are not built.
#pragma once

#include <vector>

#include "engine/data_page.h"
#include "engine/table_definition.h"

namespace vornel::engine {

// The key columns of `index` in key order, or empty when one of them is not
// of a numeric key type (or is not a column of `table`).
std::vector<const Column*> NumericKeyColumns(const TableDefinition& table, const RealIndex& index);

// The key of `row` in `index` (whose `columns` NumericKeyColumns gave) into
// `key`; *all_null tells whether every key column is null (such a row has
// no entry in an index that ignores nulls). False when a column's bytes do
// not parse.
bool BuildRowKey(const RealIndex& index, const std::vector<const Column*>& columns,
                 const RowView& row, std::vector<uint8_t>* key, bool* all_null);

}  // namespace vornel::engine

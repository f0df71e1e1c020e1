// The system-table columns that hold table ids (a table's id is the page of
// its definition). A compaction moves every definition, so it renumbers these
// columns; the verification of a copy maps them through the same renumbering.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "engine/format/table_definition.h"
#include "engine/format/text.h"
#include "engine/read/database.h"

namespace vornel::engine {

struct TableIdColumn {
  const char* table;
  const char* column;
};

inline constexpr TableIdColumn kTableIdColumns[] = {
    {"MSysObjects", "Id"},
    {"MSysObjects", "ParentId"},
    {"MSysACEs", "ObjectId"},
    {"MSysComplexColumns", "ConceptualTableID"},
    {"MSysComplexColumns", "FlatTableID"},
    {"MSysComplexColumns", "ComplexTypeObjectID"},
    {"MSysNavPaneObjectIDs", "Id"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
    {"MSysNavPaneGroups", "ObjectID"},
    {"MSysNavPaneGroupCategories", "SelectedObjectID"},
};

// Whether `column` of the table with `table_id` and `table_name` holds table
// ids: listed above (names compared without regard to ASCII case; the catalog
// known by its page, whatever name its own row gives it) and a Long.
inline bool HoldsTableIds(uint32_t table_id, std::string_view table_name, const Column& column) {
  const std::string_view table = table_id == kCatalogPage ? "MSysObjects" : table_name;
  if (column.type != ColumnType::kLong) return false;
  return std::any_of(std::begin(kTableIdColumns), std::end(kTableIdColumns),
                     [&](const TableIdColumn& id) {
                       return AsciiEqualIgnoreCase(table, id.table) &&
                              AsciiEqualIgnoreCase(column.name, id.column);
                     });
}

}  // namespace vornel::engine

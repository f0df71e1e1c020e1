#include "engine/repair/recovered_tables.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/format/text.h"
#include "engine/format/usage_map.h"
#include "engine/repair/catalog_row.h"

namespace vornel::engine {
namespace {

constexpr uint8_t kSystemTableType = 0x53;

// The names of tables the navigation pane's own list (Access 2003 and later)
// still holds, by definition page: the trace of a name a lost catalog row
// leaves. Rows that do not read are passed over.
std::unordered_map<uint32_t, std::string> NamesInNavigationPane(const Database& db) {
  std::unordered_map<uint32_t, std::string> names;
  TableDefinition table;
  if (!db.OpenTable("MSysNavPaneObjectIDs", &table).ok()) return names;
  const Column* id = table.FindColumn("Id");
  const Column* name = table.FindColumn("Name");
  const Column* type = table.FindColumn("Type");
  if (!id || !name || !type) return names;
  RowCursor rows(db, table);
  FieldBytes field;
  auto read = [&](const Column& column, Value* value) {
    return rows.Field(column, &field).ok() && db.DecodeField(column, field, value).ok() &&
           !value->null;
  };
  Value row_id, row_name, row_type;
  while (rows.Next()) {
    if (!read(*id, &row_id) || !read(*name, &row_name) || !read(*type, &row_type) ||
        row_name.text.empty() || row_type.integer != kObjectTypeTable)
      continue;
    names.emplace(static_cast<uint32_t>(row_id.integer) & 0x00FFFFFF, row_name.text);
  }
  return names;
}

}  // namespace

uint32_t RecoveredTable::flags() const { return system ? kSystemTableFlags : kUserTableFlags; }

std::vector<RecoveredTable> FindTablesWithoutCatalogRow(const Database& db) {
  const PageSource& pages = db.pages();
  std::vector<bool> free(pages.page_count(), false);
  UsageMap free_pages;
  if (ReadGlobalFreeMap(pages, &free_pages).ok()) {
    for (uint32_t number : free_pages.pages)
      if (number < free.size()) free[number] = true;
  }
  std::unordered_set<uint32_t> named = {kCatalogPage};  // the catalog, whatever its rows say
  for (const CatalogRow& row : db.catalog()) {
    if (!row.id) continue;
    named.insert(*row.id);
    if (row.type == kObjectTypeTable || row.type == kObjectTypeOdbcLinked)
      named.insert(*row.id & 0x00FFFFFF);
  }
  TableDefinition catalog;
  if (!db.OpenTable(kCatalogPage, &catalog).ok()) return {};
  // Pages of the definitions that read, and the first pages among them.
  std::unordered_set<uint32_t> chained;
  std::vector<TableDefinition> candidates;
  std::vector<uint8_t> page;
  TableDefinition definition;
  for (uint32_t number = kCatalogPage; number < pages.page_count(); ++number) {
    if (free[number] || !pages.ReadPage(number, &page).ok() ||
        page[0] != static_cast<uint8_t>(PageType::kTableDefinition) ||
        !db.OpenTable(number, &definition).ok())
      continue;
    for (size_t i = 1; i < definition.pages.size(); ++i) chained.insert(definition.pages[i]);
    candidates.push_back(std::move(definition));
  }
  const std::unordered_map<uint32_t, std::string> kept_names = NamesInNavigationPane(db);
  std::vector<RecoveredTable> found;
  auto name_taken = [&](const std::string& name) {
    return db.FindTable(name) != nullptr ||
           std::any_of(found.begin(), found.end(), [&](const RecoveredTable& other) {
             return AsciiEqualIgnoreCase(other.name, name);
           });
  };
  for (const TableDefinition& candidate : candidates) {
    if (named.contains(candidate.page) || chained.contains(candidate.page)) continue;
    RecoveredTable table{candidate.page, "Tabela recuperada " + std::to_string(candidate.page),
                         candidate.table_type == kSystemTableType};
    // Its own name where one is kept and free; only a table the copy's
    // catalog can name.
    std::vector<uint8_t> row;
    const auto kept = kept_names.find(candidate.page);
    if (kept != kept_names.end() && !name_taken(kept->second) &&
        MakeCatalogRow(db, catalog, table.id, kept->second, table.flags(), &row)) {
      table.name = kept->second;
    } else if (!MakeCatalogRow(db, catalog, table.id, table.name, table.flags(), &row)) {
      continue;
    }
    found.push_back(std::move(table));
  }
  return found;
}

}  // namespace vornel::engine

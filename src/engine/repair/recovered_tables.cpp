#include "engine/repair/recovered_tables.h"

#include <unordered_set>

#include "engine/format/usage_map.h"
#include "engine/repair/catalog_row.h"

namespace vornel::engine {
namespace {

constexpr uint8_t kSystemTableType = 0x53;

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
  std::vector<RecoveredTable> found;
  for (const TableDefinition& candidate : candidates) {
    if (named.contains(candidate.page) || chained.contains(candidate.page)) continue;
    RecoveredTable table{candidate.page, "Tabela recuperada " + std::to_string(candidate.page),
                         candidate.table_type == kSystemTableType};
    // Only a table the copy's catalog can name.
    std::vector<uint8_t> row;
    if (!MakeCatalogRow(db, catalog, table.id, table.name, table.flags(), &row)) continue;
    found.push_back(std::move(table));
  }
  return found;
}

}  // namespace vornel::engine

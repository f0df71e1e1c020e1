#include "engine/compact/copy_plan.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/format/table_definition_builder.h"
#include "engine/repair/catalog_row.h"
#include "engine/repair/repair_indexes.h"

namespace vornel::engine {
namespace {

// Page 0 takes the source's header, page 1 the global map.
Status HandOutFirstPages(OutputFile& out) {
  const uint32_t header_page = out.AllocatePage();
  const uint32_t global_map_page = out.AllocatePage();
  if (header_page != 0 || global_map_page != kGlobalMapPage)
    return Status::InvalidArgument(ErrorNumber::kNone, "A cópia compactada deve começar vazia.");
  return Status::Ok();
}

// MSysObjects, as the catalog lists it or, when no row lists it, as it must be.
TableInfo CatalogTable(const Database& db) {
  TableInfo catalog;
  catalog.name = kCatalogName;
  catalog.id = kCatalogPage;
  catalog.system = true;
  for (const TableInfo& info : db.tables())
    if (info.id == kCatalogPage) catalog = info;
  return catalog;
}

// The ODBC-linked tables whose Id names a cached definition, which moves
// with the others.
Status LinkedTablesWithDefinition(const Database& db, LossRecord* losses,
                                  std::vector<TableInfo>* linked) {
  std::vector<uint8_t> page;
  for (const CatalogRow& row : db.catalog()) {
    if (!row.id || row.type != kObjectTypeOdbcLinked) continue;
    const uint32_t object_id = *row.id;
    if (object_id <= kCatalogPage || object_id >= db.pages().page_count()) continue;
    if (Status read = db.pages().ReadPage(object_id, &page); !read.ok()) {
      VORNEL_RETURN_IF_ERROR(Tolerate(losses, row.name, std::nullopt, std::move(read)));
      continue;
    }
    if (page[0] != static_cast<uint8_t>(PageType::kTableDefinition)) continue;
    TableInfo info;
    info.name = row.name;
    info.id = object_id;
    info.type = kObjectTypeOdbcLinked;
    linked->push_back(std::move(info));
  }
  return Status::Ok();
}

// Orders `tables` as the catalog's rows naming them lie in the file, which
// the copy keeps (a table no row names first).
void SortInCatalogOrder(const Database& db, std::vector<TableInfo>* tables) {
  std::unordered_map<uint32_t, uint32_t> position;  // by the row's Id; the first row counts
  for (const CatalogRow& row : db.catalog())
    if (row.id) position.emplace(*row.id, row.location.ToU32());
  auto position_of = [&position](uint32_t id) {
    auto it = position.find(id);
    return it == position.end() ? 0 : it->second;
  };
  std::stable_sort(tables->begin(), tables->end(), [&](const TableInfo& a, const TableInfo& b) {
    return position_of(a.id) < position_of(b.id);
  });
}

// Every table to copy, in the copy's order: MSysObjects, the catalog's
// tables and cached linked definitions in catalog order, then `recovered`.
Status TablesToCopy(const Database& db, LossRecord* losses,
                    const std::vector<RecoveredTable>& recovered, std::vector<TableInfo>* tables) {
  std::vector<TableInfo> linked;
  VORNEL_RETURN_IF_ERROR(LinkedTablesWithDefinition(db, losses, &linked));
  std::unordered_set<uint32_t> seen = {kCatalogPage};
  std::vector<TableInfo> others;
  for (const TableInfo& info : db.tables())
    if (seen.insert(info.id).second) others.push_back(info);
  for (const TableInfo& info : linked)
    if (seen.insert(info.id).second) others.push_back(info);
  SortInCatalogOrder(db, &others);

  *tables = {CatalogTable(db)};
  tables->insert(tables->end(), others.begin(), others.end());
  for (const RecoveredTable& table : recovered) {
    if (!table.copies_definition()) continue;
    TableInfo info;
    info.name = table.name;
    info.id = table.id;
    info.flags = table.flags();
    info.system = table.system;
    tables->push_back(std::move(info));
  }
  return Status::Ok();
}

}  // namespace

Status CopyPlan::Make(const Database& db, OutputFile& out, LossRecord* losses,
                      const std::vector<RecoveredTable>& recovered, bool new_error_table,
                      CopyPlan* plan) {
  VORNEL_RETURN_IF_ERROR(HandOutFirstPages(out));
  std::vector<TableInfo> tables;
  VORNEL_RETURN_IF_ERROR(TablesToCopy(db, losses, recovered, &tables));
  if (const TableInfo* old = db.FindTable(kCompactErrorTableName); old && new_error_table) {
    plan->dropped_ids_.insert(old->id);
    std::erase_if(tables, [old](const TableInfo& info) { return info.id == old->id; });
  }
  VORNEL_RETURN_IF_ERROR(plan->PlaceDefinitions(db, out, losses, tables));
  return plan->AddRecoveredCatalogRows(db, recovered);
}

Status CopyPlan::PlaceDefinitions(const Database& db, OutputFile& out, LossRecord* losses,
                                  const std::vector<TableInfo>& tables) {
  for (const TableInfo& info : tables) {
    PlannedTable table;
    table.info = info;
    // A repair leaves a damaged index out (RepairIndexes) and keeps the
    // table, unless a relationship needs the index.
    Status read = db.OpenTable(info.id, &table.definition,
                               /*keep_damaged_indexes=*/losses && info.id != kCatalogPage);
    for (size_t i = 0; read.ok() && i < table.definition.real_indexes.size(); ++i) {
      if (!table.definition.real_indexes[i].damage.ok() && !IndexMayBeLeftOut(table.definition, i))
        read = table.definition.real_indexes[i].damage;
    }
    if (!read.ok()) {
      // MSysObjects' definition must read: the copy is built around it.
      if (info.id == kCatalogPage) return read;
      VORNEL_RETURN_IF_ERROR(Tolerate(losses, info.name, std::nullopt, std::move(read)));
      dropped_ids_.insert(info.id);
      continue;
    }
    table.definition.name = info.name;
    const uint32_t count = TableDefinitionPageCount(db.format(), table.definition.stream.size());
    for (uint32_t i = 0; i < count; ++i) table.new_pages.push_back(out.AllocatePage());
    new_ids_[info.id] = table.new_id();
    tables_.push_back(std::move(table));
  }
  return Status::Ok();
}

Status CopyPlan::AddRecoveredCatalogRows(const Database& db,
                                         const std::vector<RecoveredTable>& recovered) {
  if (recovered.empty()) return Status::Ok();
  TableDefinition catalog;
  VORNEL_RETURN_IF_ERROR(db.OpenTable(kCatalogPage, &catalog));
  for (const RecoveredTable& table : recovered) {
    if (Dropped(table.id)) continue;
    std::vector<uint8_t> row;
    // Made once already when the table was found: it is made again.
    [[maybe_unused]] const bool made =
        MakeCatalogRow(db, catalog, RenumberTable(table.id), table.name, table.flags(), &row,
                       table.parent_id, table.type);
    assert(made);
    added_catalog_rows_.push_back(std::move(row));
  }
  return Status::Ok();
}

void CopyPlan::PlanErrorTable(const Database& db, OutputFile& out, const LossRecord& recorded) {
  const uint32_t id = out.allocated_pages();
  CompactErrorTable table;
  if (!MakeCompactErrorTable(db, recorded, id, &table)) return;
  [[maybe_unused]] const uint32_t page = out.AllocatePage();
  assert(page == id && TableDefinitionPageCount(db.format(), table.definition.stream.size()) == 1);
  added_catalog_rows_.push_back(table.catalog_row);
  error_table_ = std::move(table);
}

}  // namespace vornel::engine

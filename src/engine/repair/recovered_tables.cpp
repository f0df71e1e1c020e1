/*
 * Finds table definitions that survive in a file whose catalog lost rows, and names them for the
 * copy. FindTablesWithoutCatalogRow marks pages free in the global free map and collects the Ids
 * the surviving catalog rows give. It then opens every later page that starts with the
 * table-definition page type, keeping those neither named by a row nor chained as a continuation
 * page of another definition. Each survivor takes a system-table name matched by its columns, else
 * a name from the navigation pane's list, else a numbered fallback, as long as MakeCatalogRow can
 * build its row. The engine's standard catalog rows that no surviving row carries are then added
 * back, and each addition is recorded as a loss.
 */
#include "engine/repair/recovered_tables.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/format/text.h"
#include "engine/format/usage_map.h"
#include "engine/repair/catalog_row.h"

namespace vornel::engine {
namespace {

// Definition table_type value compared here to tell a system table.
constexpr uint8_t kSystemTableType = 0x53;

// The names of tables the navigation pane's own list (Access 2003 and later)
// still holds, by definition page: the trace of a name a lost catalog row
// leaves. Rows that do not read are passed over.
std::unordered_map<uint32_t, std::string> NamesInNavigationPane(const Database& db) {
  // Stays empty when the list table is missing or lacks any of its three columns.
  std::unordered_map<uint32_t, std::string> names;
  TableDefinition table;
  if (!db.OpenTable("MSysNavPaneObjectIDs", &table).ok()) return names;
  const Column* id = table.FindColumn("Id");
  const Column* name = table.FindColumn("Name");
  const Column* type = table.FindColumn("Type");
  if (!id || !name || !type) return names;
  RowCursor rows(db, table);
  FieldBytes field;
  // A field counts only when it reads, decodes and is not null; `field` is reused across calls.
  auto read = [&](const Column& column, Value* value) {
    return rows.Field(column, &field).ok() && db.DecodeField(column, field, value).ok() &&
           !value->null;
  };
  Value row_id, row_name, row_type;
  while (rows.Next()) {
    if (!read(*id, &row_id) || !read(*name, &row_name) || !read(*type, &row_type) ||
        row_name.text.empty() || row_type.integer != kObjectTypeTable)
      continue;
    // Only the low 24 bits of the Id are kept, the same masked form FindTablesWithoutCatalogRow
    // adds to `named` for table rows. emplace keeps the first name met for a page.
    names.emplace(static_cast<uint32_t>(row_id.integer) & 0x00FFFFFF, row_name.text);
  }
  return names;
}

// The system tables Access makes, by their columns' names (sorted, as in
// every file of the corpus that has them); the MSysComplexType tables, a
// single Value column each, by its type.
struct SystemTableShape {
  const char* name;
  const char* columns;
  // kUnknown0D marks a shape whose columns alone decide; any other value requires a single Value
  // column of that type.
  ColumnType value_type = ColumnType::kUnknown0D;  // a single Value column's
};
// MSysQueries appears twice, with and without LvExtra, so either column set yields the same name.
constexpr SystemTableShape kSystemTables[] = {
    {"MSysACEs", "ACM,FInheritable,ObjectId,SID"},
    {"MSysAccessObjects", "Data,ID"},
    {"MSysAccessStorage", "DateCreate,DateUpdate,Id,Lv,Name,ParentId,Type"},
    {"MSysAccessXML", "Id,LValue,ObjectGuid,ObjectName,Property,Value"},
    {"MSysCmdbars", "Grptbcd,TbName"},
    {"MSysComplexColumns",
     "ColumnName,ComplexID,ComplexTypeObjectID,ConceptualTableID,FlatTableID"},
    {"MSysComplexType_Attachment", "FileData,FileFlags,FileName,FileTimeStamp,FileType,FileURL"},
    {"MSysComplexType_Decimal", "Value", ColumnType::kNumeric},
    {"MSysComplexType_GUID", "Value", ColumnType::kGuid},
    {"MSysComplexType_IEEEDouble", "Value", ColumnType::kDouble},
    {"MSysComplexType_IEEESingle", "Value", ColumnType::kSingle},
    {"MSysComplexType_Long", "Value", ColumnType::kLong},
    {"MSysComplexType_Short", "Value", ColumnType::kInteger},
    {"MSysComplexType_Text", "Value", ColumnType::kText},
    {"MSysComplexType_UnsignedByte", "Value", ColumnType::kByte},
    {"MSysIMEXColumns", "Attributes,DataType,FieldName,IndexType,SkipColumn,SpecID,Start,Width"},
    {"MSysIMEXSpecs",
     "DateDelim,DateFourDigitYear,DateLeadingZeros,DateOrder,DecimalPoint,FieldSeparator,"
     "FileType,SpecID,SpecName,SpecType,StartRow,TextDelim,TimeDelim"},
    {"MSysModules", "__A__"},
    {"MSysModules2", "Flags,Form,Module,Name,ReplicationVersion,Type,TypeInfo,Version"},
    {"MSysNameMap", "GUID,Id,Name,NameMap,Type"},
    {"MSysNavPaneGroupCategories", "Filter,Flags,Id,Name,Position,SelectedObjectID,Type"},
    {"MSysNavPaneGroupToObjects", "Flags,GroupID,Icon,Id,Name,ObjectID,Position"},
    {"MSysNavPaneGroups", "Flags,GroupCategoryID,Id,Name,Object Type Group,ObjectID,Position"},
    {"MSysNavPaneObjectIDs", "Id,Name,Type"},
    {"MSysQueries", "Attribute,Expression,Flag,LvExtra,Name1,Name2,ObjectId,Order"},
    {"MSysQueries", "Attribute,Expression,Flag,Name1,Name2,ObjectId,Order"},
    {"MSysRelationships",
     "ccolumn,grbit,icolumn,szColumn,szObject,szReferencedColumn,szReferencedObject,"
     "szRelationship"},
    {"MSysResources", "Data,Extension,Id,Name,Type"},
};

// The name of the system table `definition` has the shape of; empty when
// none. Access marks only some of its tables system in their definitions
// (MSysComplexColumns is not): a shape of several columns names any
// definition, a single Value column only a system one.
std::string SystemTableName(const TableDefinition& definition) {
  // Column names are sorted and joined with commas, e.g. Type, Name, Id become "Id,Name,Type",
  // which matches MSysNavPaneObjectIDs. std::sort compares bytes, so uppercase letters sort before
  // lowercase ones.
  std::vector<std::string> names;
  for (const Column& column : definition.columns) names.push_back(column.name);
  std::sort(names.begin(), names.end());
  std::string columns;
  for (const std::string& name : names) columns += (columns.empty() ? "" : ",") + name;
  for (const SystemTableShape& shape : kSystemTables) {
    if (columns != shape.columns) continue;
    // No shape has an empty column list, so front() is reached only for a definition with at least
    // one column.
    if (shape.value_type == ColumnType::kUnknown0D ||
        (definition.table_type == kSystemTableType &&
         definition.columns.front().value_type() == shape.value_type))
      return shape.name;
  }
  return "";
}

// The rows the engine keeps in every catalog (catalog_row.h).
std::vector<RecoveredTable> EngineRows() {
  // Every engine row is marked system; only type and parent differ.
  auto row = [](uint32_t id, const char* name, int32_t type, uint32_t parent_id) {
    return RecoveredTable{id, name, true, type, parent_id};
  };
  return {
      row(kCatalogPage, kCatalogName, kObjectTypeTable, kTablesContainerId),
      row(kTablesContainerId, "Tables", kObjectTypeContainer, kRootContainerId),
      row(kDatabasesContainerId, "Databases", kObjectTypeContainer, kRootContainerId),
      row(kRelationshipsContainerId, "Relationships", kObjectTypeContainer, kRootContainerId),
      row(kDatabaseObjectId, "MSysDb", kObjectTypeDatabase, kDatabasesContainerId),
  };
}

}  // namespace

uint32_t RecoveredTable::flags() const { return system ? kSystemTableFlags : kUserTableFlags; }

std::vector<RecoveredTable> FindTablesWithoutCatalogRow(const Database& db, LossRecord* losses) {
  const PageSource& pages = db.pages();
  // A page listed in the map beyond the page count is ignored; when the map does not read, no page
  // counts as free.
  std::vector<bool> free(pages.page_count(), false);
  UsageMap free_pages;
  if (ReadGlobalFreeMap(pages, &free_pages).ok()) {
    for (uint32_t number : free_pages.pages)
      if (number < free.size()) free[number] = true;
  }
  // Table and ODBC-linked rows add their Id's low 24 bits as well, which is how a definition page
  // is matched to its row.
  std::unordered_set<uint32_t> named = {kCatalogPage};  // the catalog, whatever its rows say
  std::unordered_set<uint32_t> ids;                     // every row's Id
  for (const CatalogRow& row : db.catalog()) {
    if (!row.id) continue;
    named.insert(*row.id);
    ids.insert(*row.id);
    if (row.type == kObjectTypeTable || row.type == kObjectTypeOdbcLinked)
      named.insert(*row.id & 0x00FFFFFF);
  }
  TableDefinition catalog;
  // Without a readable catalog nothing is recovered, not even the engine rows.
  if (!db.OpenTable(kCatalogPage, &catalog).ok()) return {};
  // Pages of the definitions that read, and the first pages among them.
  std::unordered_set<uint32_t> chained;
  std::vector<TableDefinition> candidates;
  std::vector<uint8_t> page;
  TableDefinition definition;
  // Pages before kCatalogPage are never examined. A page must not be free, must read, must start
  // with the definition page type and must open as a table.
  for (uint32_t number = kCatalogPage; number < pages.page_count(); ++number) {
    if (free[number] || !pages.ReadPage(number, &page).ok() ||
        page[0] != static_cast<uint8_t>(PageType::kTableDefinition) ||
        !db.OpenTable(number, &definition).ok())
      continue;
    // Continuation pages are gathered from every candidate before any is judged. This keeps a
    // continuation page that happens to parse, even one seen earlier in the scan, from being taken
    // as a table of its own.
    for (size_t i = 1; i < definition.pages.size(); ++i) chained.insert(definition.pages[i]);
    candidates.push_back(std::move(definition));
  }
  const std::unordered_map<uint32_t, std::string> kept_names = NamesInNavigationPane(db);
  std::vector<RecoveredTable> found;
  // Names are compared, case-insensitively in ASCII, against the source's tables and those already
  // found, so in ascending page order the lowest page wins a contested name.
  auto name_taken = [&](const std::string& name) {
    return db.FindTable(name) != nullptr ||
           std::any_of(found.begin(), found.end(), [&](const RecoveredTable& other) {
             return AsciiEqualIgnoreCase(other.name, name);
           });
  };
  for (const TableDefinition& candidate : candidates) {
    if (named.contains(candidate.page) || chained.contains(candidate.page)) continue;
    // Starts with the numbered fallback name and a system flag taken from the definition's type.
    RecoveredTable table{candidate.page, "Tabela recuperada " + std::to_string(candidate.page),
                         candidate.table_type == kSystemTableType};
    // Its own name where one is known and free; only a table the copy's
    // catalog can name.
    std::string own_name = SystemTableName(candidate);
    if (!own_name.empty()) {
      // A system shape marks the table system even when its definition does not, as for
      // MSysComplexColumns.
      table.system = true;
    } else if (const auto kept = kept_names.find(candidate.page); kept != kept_names.end()) {
      own_name = kept->second;
    }
    std::vector<uint8_t> row;
    // The table's own name is tried first. When that name is taken or its row cannot be built, the
    // numbered name is tried, and a candidate whose numbered row also fails is passed over without
    // any loss recorded.
    if (!own_name.empty() && !name_taken(own_name) &&
        MakeCatalogRow(db, catalog, table.id, own_name, table.flags(), &row)) {
      table.name = own_name;
    } else if (!MakeCatalogRow(db, catalog, table.id, table.name, table.flags(), &row)) {
      continue;
    }
    found.push_back(std::move(table));
    if (losses) {
      // The loss names the table by the name it finally has in the copy.
      losses->Add(found.back().name, std::nullopt,
                  Status::Damaged(db.path(), candidate.page, std::nullopt,
                                  "a tabela definida nesta página perdeu sua linha no catálogo e "
                                  "foi recuperada com o nome \"" +
                                      found.back().name + "\". Confira o nome no Access"));
    }
  }
  for (RecoveredTable& engine_row : EngineRows()) {
    std::vector<uint8_t> row;
    // Only exact surviving Ids suppress an engine row, not the masked forms in `named`. The row is
    // also skipped when MakeCatalogRow cannot build it with the row's own parent and type.
    if (ids.contains(engine_row.id) ||
        !MakeCatalogRow(db, catalog, engine_row.id, engine_row.name, engine_row.flags(), &row,
                        engine_row.parent_id, engine_row.type))
      continue;
    if (losses) {
      // These losses are recorded against the catalog itself.
      losses->Add(kCatalogName, std::nullopt,
                  Status::Damaged(
                      db.path(), kCatalogPage, std::nullopt,
                      "a linha \"" + engine_row.name + "\" do catálogo se perdeu e foi refeita"));
    }
    found.push_back(std::move(engine_row));
  }
  return found;
}

}  // namespace vornel::engine

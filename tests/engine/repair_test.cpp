// Repair of damaged databases: copies of corpus files damaged one way each
// are repaired, the source left as it was; the copy must pass the checker and read whole in
// mdbtools and mdb-reader, hold every row of the undamaged pages with its values, and the losses
// must name the damaged places. An undamaged file repairs to the very bytes compact writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "damage_support.h"
#include "engine/check/check.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::CommandResult;
using testing::ReadFile;
using testing::RunCommand;

// What a damage may take away: whole pages and single rows, and (for long
// values) values that become null while their rows stay.
struct Expected {
  std::set<uint32_t> lost_pages{};
  std::set<RowPointer> lost_rows{};
  bool nulls_values = false;
  std::set<uint32_t> reported_pages{};  // each must be named by a loss
  std::string dropped_table{};          // a table left out whole
  bool loses_nothing = false;           // the damage lies where a repair does not read
  // Tables whose catalog rows are lost, found as "Tabela recuperada N", by
  // N (their definition's page in the source).
  std::map<std::string, uint32_t> renamed{};
  // The catalog lost every row: the copy has the engine's own rows again,
  // and these system tables keep their names.
  std::set<std::string> system_tables_named{};
  // Catalog objects kept under a new name (RenamedObjectName), the loss
  // naming them: their name in the source, then in the damaged file.
  std::map<std::string, std::string> renamed_away{};
  // Indexes left out of the copy, their rows kept: table, then index name.
  std::set<std::pair<std::string, std::string>> left_out_indexes{};
  // Indexes whose pages are damaged, built again from the rows.
  std::set<std::pair<std::string, std::string>> kept_indexes{};
};

struct RepairCase {
  const char* name;
  const char* file;
  Expected (*damage)(Damage&);
};
void PrintTo(const RepairCase& repair_case, std::ostream* out) { *out << repair_case.name; }

// A live row of `table` on its `index`-th data page (a row in the middle of
// a full page, not an overflow pointer).
RowPointer SomeRow(const Database& db, const TableDefinition& table, size_t index) {
  RowCursor rows(db, table);
  std::vector<RowPointer> found;
  while (rows.Next())
    if (!rows.overflow()) found.push_back(rows.location());
  const uint32_t page = Damage(db.path(), db).DataPages(table).at(index);
  std::vector<RowPointer> on_page;
  for (RowPointer row : found)
    if (row.page == page) on_page.push_back(row);
  EXPECT_FALSE(on_page.empty());
  return on_page.empty() ? RowPointer{} : on_page[on_page.size() / 2];
}

// The file offset of the first catalog property blob stored as `kind`:
// inline in its catalog row, or in an LVAL row (after the next-row pointer of
// a chain's first row).
uint64_t PropertyBlobOffset(Damage& d, LongValueKind kind) {
  const TableDefinition catalog = d.Table(kCatalogName);
  const Column* properties = catalog.FindColumn(kPropertiesColumn);
  EXPECT_NE(properties, nullptr);
  RowCursor rows(d.db(), catalog);
  FieldBytes field;
  LongValueRef ref;
  while (properties && rows.Next()) {
    if (!rows.Field(*properties, &field).ok() || field.null ||
        !ParseLongValueRef(field.bytes, d.db().path(), &ref).ok() || ref.kind != kind)
      continue;
    switch (kind) {
      case LongValueKind::kInline:
        return d.RowOffset(rows.data_location()) +
               static_cast<uint64_t>(ref.inline_data.data() - rows.raw_row().data());
      case LongValueKind::kSingleRow: return d.RowOffset(ref.first);
      case LongValueKind::kChain: return d.RowOffset(ref.first) + kLongValueNextPointerSize;
    }
  }
  ADD_FAILURE() << "no property blob stored that way";
  return 0;
}

// Every page holding a row of `table` or its bytes (overflow targets too).
std::set<uint32_t> RowPages(const Database& db, const TableDefinition& table) {
  std::set<uint32_t> pages;
  RowCursor rows(db, table);
  while (rows.Next()) {
    pages.insert(rows.location().page);
    pages.insert(rows.data_location().page);
  }
  return pages;
}

// The pages of `table`'s primary key (or of its first other index).
std::vector<uint32_t> IndexPages(const Damage& d, const TableDefinition& table, bool primary) {
  for (const LogicalIndex& logical : table.logical_indexes) {
    if ((logical.type == IndexType::kPrimaryKey) != primary) continue;
    UsageMap map;
    EXPECT_TRUE(
        ReadUsageMap(d.db().pages(), table.real_indexes.at(logical.real_index).owned_map, &map)
            .ok());
    return map.pages;
  }
  ADD_FAILURE() << "no such index in " << table.name;
  return {};
}

// The pages of the index named `name` of `table`.
std::vector<uint32_t> IndexPagesNamed(const Damage& d, const TableDefinition& table,
                                      const std::string& name) {
  for (const LogicalIndex& logical : table.logical_indexes) {
    if (logical.name != name) continue;
    UsageMap map;
    EXPECT_TRUE(
        ReadUsageMap(d.db().pages(), table.real_indexes.at(logical.real_index).owned_map, &map)
            .ok());
    return map.pages;
  }
  ADD_FAILURE() << "no index " << name << " in " << table.name;
  return {};
}

std::vector<uint8_t> PageBytes(const Damage& d, uint32_t page) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(d.db().pages().ReadPage(page, &bytes).ok());
  return bytes;
}

// Where a Jet 4 row's null mask starts in the file, and how many bytes it has
// (the variable-column count lies just before it).
std::pair<uint64_t, uint32_t> NullMask(const Damage& d, RowPointer row) {
  const std::vector<uint8_t> page = PageBytes(d, row.page);
  const uint64_t start = d.RowOffset(row) - uint64_t(row.page) * d.page_size();
  const uint32_t columns = page.at(start) | page.at(start + 1) << 8;
  const uint32_t size = (columns + 7) / 8;
  return {d.RowEnd(row) - size, size};
}

// The first variable column holding bytes in `row` of `table`.
Column FilledVariableColumn(const Database& db, const TableDefinition& table, RowPointer row) {
  RowCursor rows(db, table);
  FieldBytes field;
  while (rows.Next()) {
    if (!(rows.location() == row)) continue;
    for (const Column& column : table.columns)
      if (!column.fixed() && rows.Field(column, &field).ok() && !field.bytes.empty()) return column;
  }
  ADD_FAILURE() << "no filled variable column in " << table.name;
  return {};
}

// Every catalog row gone, MSysObjects' own too: each table is found by its
// definition and named with a row made from nothing; `system_tables` keep
// their names.
Expected ZeroCatalogPage(Damage& d, std::set<std::string> system_tables) {
  const std::vector<uint32_t> pages = d.DataPages(d.Table(kCatalogName));
  EXPECT_EQ(pages.size(), 1u);
  Expected expected{{}, {}, false, {pages.front()}, {}};
  for (const TableInfo& info : d.db().tables())
    if (!info.system) expected.renamed[info.name] = info.id;
  expected.system_tables_named = std::move(system_tables);
  d.ZeroPage(pages.front());
  return expected;
}

const RepairCase kCases[] = {
    {"ZeroedDataPage", "jet4/churn2003.mdb",
     [](Damage& d) {
       const uint32_t page = d.DataPages(d.Table("Clientes")).at(1);
       d.ZeroPage(page);
       return Expected{.lost_pages = {page}, .reported_pages = {page}};
     }},
    {"ZeroedDataPageJet3", "jet3/nwind.mdb",
     [](Damage& d) {
       const uint32_t page = d.DataPages(d.Table("Orders")).at(2);
       d.ZeroPage(page);
       return Expected{.lost_pages = {page}, .reported_pages = {page}};
     }},
    {"FlippedBytesInsideARow", "ace/churn2010.accdb",
     [](Damage& d) {
       const TableDefinition table = d.Table("Pedidos");
       const RowPointer row = SomeRow(d.db(), table, 0);
       // The column count and the first fixed bytes turned to ones: the
       // null mask would lie before the row's start.
       d.Write(d.RowOffset(row), std::vector<uint8_t>(6, 0xFF));
       return Expected{.lost_rows = {row}, .reported_pages = {row.page}};
     }},
    {"VariableCountCutShort", "jet4/churn2003.mdb",
     [](Damage& d) {
       // One less variable column in the row's count: the offsets still
       // read in order, the last column's would read as null.
       const RowPointer row = SomeRow(d.db(), d.Table("Clientes"), 0);
       const uint64_t count_at = NullMask(d, row).first - 2;
       const std::vector<uint8_t> page = PageBytes(d, row.page);
       const uint64_t in_page = count_at - uint64_t(row.page) * d.page_size();
       const uint16_t count = page.at(in_page) | page.at(in_page + 1) << 8;
       d.Write(count_at, {uint8_t(count - 1), uint8_t((count - 1) >> 8)});
       return Expected{.lost_rows = {row}, .reported_pages = {row.page}};
     }},
    {"NullMaskHidesAText", "ace/churn2010.accdb",
     [](Damage& d) {
       // A filled text's null bit cleared: its bytes stay in the row.
       const TableDefinition table = d.Table("Clientes");
       const RowPointer row = SomeRow(d.db(), table, 0);
       const Column column = FilledVariableColumn(d.db(), table, row);
       const uint64_t mask_byte = NullMask(d, row).first + column.number / 8;
       const uint8_t bits =
           PageBytes(d, row.page).at(mask_byte - uint64_t(row.page) * d.page_size());
       d.Write(mask_byte, {uint8_t(bits & ~(1u << (column.number % 8)))});
       return Expected{.lost_rows = {row}, .reported_pages = {row.page}};
     }},
    {"DefinitionOverwrittenByAnothers", "jet4/test2000.mdb",
     [](Damage& d) {
       // Table1 keeps its name and catalog row, but its definition page now
       // holds Table2's (no rows): Table1's data pages still name the page.
       const TableDefinition table = d.Table("Table1");
       d.Write(uint64_t(table.page) * d.page_size(), PageBytes(d, d.Table("Table2").page));
       const std::set<uint32_t> lost = RowPages(d.db(), table);
       return Expected{.lost_pages = lost, .reported_pages = lost};
     }},
    {"OneBadRowOffset", "jet4/churn2003.mdb",
     [](Damage& d) {
       // A row's offset past the page's end: that row and the one ending
       // where it starts go, the page's other rows stay.
       const RowPointer row = SomeRow(d.db(), d.Table("Pedidos"), 1);
       const std::vector<uint8_t> bytes = PageBytes(d, row.page);
       DataPage page;
       EXPECT_TRUE(DataPage::Parse(d.db().format(), bytes, row.page, "", &page).ok());
       RowPointer next = row;
       do ++next.row;
       while (next.row < page.row_count() && page.slot(next.row).deleted());
       const uint32_t entry = d.db().format().data_offset_table + 2 * row.row;
       d.Write(uint64_t(row.page) * d.page_size() + entry, {0xFE, 0x1F});
       Expected expected{.lost_rows = {row}, .reported_pages = {row.page}};
       if (next.row < page.row_count()) expected.lost_rows.insert(next);
       return expected;
     }},
    {"SystemDefinitionOverwrittenByAnothers", "ace/sample.accdb",
     [](Damage& d) {
       // MSysNavPaneGroups' definition page holds MSysQueries': the primary
       // key it names, whose keys hold table ids, is MSysQueries' index.
       const TableDefinition table = d.Table("MSysNavPaneGroups");
       d.Write(uint64_t(table.page) * d.page_size(), PageBytes(d, d.Table("MSysQueries").page));
       const std::set<uint32_t> lost = RowPages(d.db(), table);
       return Expected{.lost_pages = lost, .reported_pages = lost};
     }},
    {"BrokenLongValueChain", "jet4/churn2003.mdb",
     [](Damage& d) {
       const std::optional<LongValueRef> chain = FirstChain(d.db(), d.Table("Clientes"));
       EXPECT_TRUE(chain.has_value());
       // The chain's first row emptied: its page stays, its value does not read.
       d.ZeroPage(chain->first.page);
       return Expected{.nulls_values = true, .reported_pages = {chain->first.page}};
     }},
    {"LongValueChainRunsIntoAnother", "jet4/churn2003.mdb",
     [](Damage& d) {
       // The shortest chain of two rows or more goes on, after its first
       // row, into the longest chain: both values read the longest's rows.
       std::vector<LongValueRef> chains;
       std::vector<uint8_t> bytes;
       std::vector<RowPointer> rows;
       for (const LongValueRef& chain : Chains(d.db(), d.Table("Clientes"))) {
         EXPECT_TRUE(ReadLongValue(d.db().pages(), chain, &bytes, &rows).ok());
         if (rows.size() >= 2) chains.push_back(chain);
       }
       if (chains.size() < 2) {
         ADD_FAILURE() << "fewer than two chains of several rows";
         return Expected{};
       }
       const auto by_length = [](const LongValueRef& a, const LongValueRef& b) {
         return a.length < b.length;
       };
       const LongValueRef shortest = *std::min_element(chains.begin(), chains.end(), by_length);
       const LongValueRef longest = *std::max_element(chains.begin(), chains.end(), by_length);
       d.WriteU32LE(d.RowOffset(shortest.first), longest.first.ToU32());
       return Expected{.nulls_values = true, .reported_pages = {longest.first.page}};
     }},
    {"ZeroedIndexPage", "jet4/churn2003.mdb",
     [](Damage& d) {
       // The primary key gives the rows' order only: its entries are built
       // from the rows, the order of those it did not bring is storage order.
       const uint32_t page = IndexPages(d, d.Table("Pedidos"), true).back();
       d.ZeroPage(page);
       return Expected{.reported_pages = {page}};
     }},
    {"IndexPageOfAnotherIndex", "ace/churn2010.accdb",
     [](Damage& d) {
       const TableDefinition table = d.Table("Pedidos");
       const uint32_t page = IndexPages(d, table, false).back();
       d.Write(uint64_t(page) * d.page_size(), PageBytes(d, IndexPages(d, table, true).back()));
       Expected expected;
       expected.loses_nothing = true;
       return expected;
     }},
    {"ZeroedIndexWithKeysNotBuiltFromRows", "jet3/nwind.mdb",
     [](Damage& d) {
       // Company names with ß ("Heli Süßwaren GmbH & Co. KG"): their keys
       // are not built from the rows, so the index goes and every row stays.
       const std::vector<uint32_t> pages = IndexPagesNamed(d, d.Table("Suppliers"), "CompanyName");
       for (uint32_t page : pages) d.ZeroPage(page);
       return Expected{.reported_pages = {pages.front()},
                       .left_out_indexes = {{"Suppliers", "CompanyName"}}};
     }},
    {"ZeroedIndexOverABinaryKey", "jet4/test2000.mdb",
     [](Damage& d) {
       // MSysACEs' index over (ObjectId, SID), SID binary: built from the
       // rows, its damaged pages are not even read.
       const TableDefinition table = d.Table("MSysACEs");
       EXPECT_FALSE(table.logical_indexes.empty());
       const std::string name = table.logical_indexes.front().name;
       const std::vector<uint32_t> pages = IndexPagesNamed(d, table, name);
       for (uint32_t page : pages) d.ZeroPage(page);
       return Expected{.loses_nothing = true, .kept_indexes = {{"MSysACEs", name}}};
     }},
    {"DamagedIndexDefinition", "ace/churn2010.accdb",
     [](Damage& d) {
       // An index naming a column the table lacks: the index goes, the
       // table and its rows stay.
       const TableDefinition table = d.Table("Pedidos");
       const LogicalIndex& logical = table.logical_indexes.back();
       EXPECT_NE(logical.type, IndexType::kPrimaryKey);
       const RealIndex& real = table.real_indexes.at(logical.real_index);
       EXPECT_LT(real.block_offset, d.page_size());
       const uint32_t first_column =
           real.block_offset + IndexBlockLayout::For(table.version).real_columns;
       d.Write(uint64_t(table.page) * d.page_size() + first_column, {0xFE, 0x7F});
       return Expected{.reported_pages = {table.page},
                       .left_out_indexes = {{"Pedidos", logical.name}}};
     }},
    {"DamagedUsageMap", "jet4/churn2003.mdb",
     [](Damage& d) {
       const TableDefinition table = d.Table("Clientes");
       // An unknown map type: the rows come from the pages naming the table.
       d.Write(d.RowOffset(table.owned_map), {0x7F});
       return Expected{.reported_pages = {table.owned_map.page}};
     }},
    {"DamagedUsageMapWithAStrayCopyOfAPage", "jet4/churn2003.mdb",
     [](Damage& d) {
       // A copy of one of the table's pages over a page of another table:
       // found by owner, its rows repeat the primary key and are dropped.
       const TableDefinition table = d.Table("Clientes");
       const uint32_t stray = d.DataPages(d.Table("Pedidos")).at(0);
       d.Write(uint64_t(stray) * d.page_size(), PageBytes(d, d.DataPages(table).at(0)));
       d.Write(d.RowOffset(table.owned_map), {0x7F});
       return Expected{.lost_pages = {stray}, .reported_pages = {table.owned_map.page, stray}};
     }},
    {"DamagedTableDefinition", "jet4/test2000.mdb",
     [](Damage& d) {
       const TableDefinition table = d.Table("Table1");
       d.ZeroPage(table.page);
       std::set<uint32_t> lost = RowPages(d.db(), table);
       return Expected{
           .lost_pages = lost, .reported_pages = {table.page}, .dropped_table = "Table1"};
     }},
    {"LostCatalogRow", "jet4/test2000.mdb",
     [](Damage& d) {
       // The catalog row naming Table1 no longer decodes: its definition,
       // rows and indexes are found without it.
       const TableInfo* info = d.db().FindTable("Table1");
       EXPECT_NE(info, nullptr);
       RowPointer row;
       for (const CatalogRow& catalog_row : d.db().catalog())
         if (catalog_row.name == "Table1") row = catalog_row.location;
       d.Write(d.RowOffset(row), std::vector<uint8_t>(6, 0xFF));
       Expected expected{{}, {}, false, {row.page}, {}};
       expected.renamed["Table1"] = info ? info->id : 0;
       return expected;
     }},
    {"LostCatalogRowNamedBack", "ace/sample.accdb",
     [](Damage& d) {
       // The catalog row naming "Asset Items" no longer decodes; the
       // navigation pane's list still names its definition's page, and the
       // table comes back under its own name.
       RowPointer row;
       for (const CatalogRow& catalog_row : d.db().catalog())
         if (catalog_row.name == "Asset Items") row = catalog_row.location;
       d.Write(d.RowOffset(row), std::vector<uint8_t>(6, 0xFF));
       return Expected{.reported_pages = {row.page}};
     }},
    {"ZeroedCatalogPage", "jet4/test2000.mdb",
     [](Damage& d) {
       return ZeroCatalogPage(d, {"MSysACEs", "MSysQueries", "MSysRelationships"});
     }},
    {"ZeroedCatalogPageWithAnAttachmentColumn", "ace/attachments.accdb",
     [](Damage& d) {
       // MSysComplexColumns (not marked system in its definition) must keep
       // its name: readers find an attachment's table through it.
       return ZeroCatalogPage(d, {"MSysACEs", "MSysComplexColumns", "MSysAccessStorage",
                                  "MSysNavPaneObjectIDs", "MSysResources"});
     }},
    {"ZeroedRunOverTheCatalogIndexJet3", "jet3/nwind.mdb",
     [](Damage& d) {
       // A run of pages from the page before the catalog's name index on:
       // a name whose key is not built here loses its entry; its object
       // stays, renamed, with every row. "Umsätze" (its catalog row the one
       // place it is written) becomes such a name, with a letter Jet 3 keys
       // as two.
       const TableDefinition catalog = d.Table(kCatalogName);
       const std::vector<uint8_t> umsatze = {'U', 'm', 's', 0xE4, 't', 'z', 'e'};  // code page 1252
       for (uint32_t page = 0; page < d.db().pages().page_count(); ++page) {
         std::vector<uint8_t> bytes;
         EXPECT_TRUE(d.db().pages().ReadPage(page, &bytes).ok());
         const auto at = std::search(bytes.begin(), bytes.end(), umsatze.begin(), umsatze.end());
         if (at != bytes.end())
           d.Write(uint64_t(page) * d.page_size() + uint64_t(at - bytes.begin()) + 3, {0xDF});
       }
       const uint32_t first = IndexPagesNamed(d, catalog, "ParentIdName").front() - 1;
       Expected expected;
       for (uint32_t page = first; page < first + 3; ++page) {
         d.ZeroPage(page);
         expected.lost_pages.insert(page);
       }
       expected.renamed_away = {{"Umsätze", "Umsßtze"}};
       return expected;
     }},
    {"FlippedByteInSignature", "jet4/test2000.mdb",
     [](Damage& d) {
       d.Write(6, {'a' ^ 0xFF});  // "Standard Jet DB": its first 'a'
       return Expected{.reported_pages = {0}};
     }},
    {"DamagedInlinePropertyBlob", "jet4/test2000.mdb",
     [](Damage& d) {
       // Not a property blob's signature: the catalog row stays, its
       // properties go (copied, they would leave the table unreadable).
       d.Write(PropertyBlobOffset(d, LongValueKind::kInline), {'?', '?', '?', '?'});
       return Expected{};
     }},
    {"DamagedPropertyBlobInLvalRow", "ace/sample.accdb",
     [](Damage& d) {
       d.Write(PropertyBlobOffset(d, LongValueKind::kSingleRow) + 4, {0xFF, 0xFF, 0xFF, 0x7F});
       return Expected{};
     }},
    {"TruncatedFile", "ace/churn2010.accdb",
     [](Damage& d) {
       const uint32_t pages = d.db().pages().page_count();
       const uint32_t kept = pages - 40;
       d.TruncateAt(uint64_t(kept) * d.page_size());
       Expected expected;
       for (uint32_t page = kept; page < pages; ++page) expected.lost_pages.insert(page);
       expected.nulls_values = true;
       return expected;
     }},
    {"TornLastPage", "jet4/churn2003.mdb",
     [](Damage& d) {
       const uint32_t last = d.db().pages().page_count() - 1;
       d.TruncateAt(uint64_t(last) * d.page_size() + d.page_size() / 2);
       Expected expected;
       expected.lost_pages = {last};
       expected.nulls_values = true;
       return expected;
     }},
};

// A row's values as text, long values left out when they may become null.
std::string RowText(const std::vector<Value>& values, const TableDefinition& table,
                    bool skip_long_values) {
  std::ostringstream text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (skip_long_values && table.columns[i].long_value()) continue;
    const Value& v = values[i];
    text << '|';
    if (v.null) {
      text << "NULL";
      continue;
    }
    text << v.integer << ';' << v.real << ';' << v.single << ';' << v.text << ';';
    for (uint8_t b : v.bytes) text << int(b) << ',';
  }
  return text.str();
}

// Every user table's rows that lie outside what the damage may take.
std::map<std::string, std::multiset<std::string>> RowsToKeep(const Database& db,
                                                             const Expected& expected) {
  std::map<std::string, std::multiset<std::string>> rows;
  std::vector<Value> values;
  for (const TableInfo& info : db.tables()) {
    if (info.system || info.name == expected.dropped_table) continue;
    TableDefinition table;
    EXPECT_TRUE(db.OpenTable(info.id, &table).ok());
    RowCursor cursor(db, table);
    auto& kept = rows[info.name];
    while (cursor.Next()) {
      if (expected.lost_pages.contains(cursor.location().page) ||
          expected.lost_pages.contains(cursor.data_location().page) ||
          expected.lost_rows.contains(cursor.location()))
        continue;
      EXPECT_TRUE(cursor.Values(&values).ok());
      kept.insert(RowText(values, table, expected.nulls_values));
    }
    EXPECT_TRUE(cursor.status().ok()) << cursor.status().ToString();
  }
  return rows;
}

std::map<std::string, std::multiset<std::string>> RowsOf(const Database& db,
                                                         bool skip_long_values) {
  std::map<std::string, std::multiset<std::string>> rows;
  std::vector<Value> values;
  for (const TableInfo& info : db.tables()) {
    if (info.system) continue;
    TableDefinition table;
    EXPECT_TRUE(db.OpenTable(info.id, &table).ok());
    RowCursor cursor(db, table);
    while (cursor.Next()) {
      EXPECT_TRUE(cursor.Values(&values).ok()) << info.name;
      rows[info.name].insert(RowText(values, table, skip_long_values));
    }
    EXPECT_TRUE(cursor.status().ok()) << info.name << ": " << cursor.status().ToString();
  }
  return rows;
}

// Tables mdb-reader cannot read in `path` (it names them "unreadable").
std::set<std::string> UnreadableInMdbReader(const std::string& path) {
  const std::filesystem::path node_dir = VORNEL_NODE_DIR;
  const CommandResult dump = RunCommand(
      {"sh", "-c",
       "cd \"$0\" && node dump_tables.mjs dump \"$1\" | jq -r 'select(.unreadable) | .table'",
       node_dir.string(), path});
  EXPECT_EQ(dump.exit_code, 0) << path << ": " << dump.err;
  std::set<std::string> names;
  std::istringstream lines(dump.out);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

// The first `count` characters of UTF-8 `text` (a Text column holds
// characters, not bytes).
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size(); ++end) {
    const bool starts_character = (static_cast<uint8_t>(text[end]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) break;
  }
  return text.substr(0, end);
}

// Characters of a loss's message the copy's table holds: 255, and in Jet 3
// what a row of at most 240 bytes of text leaves beside the table's name.
size_t MessageRoom(const Database& copy, const std::string& table) {
  if (copy.format().version != JetVersion::kJet3) return 255;
  const size_t used = std::count_if(
      table.begin(), table.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
  return std::min<size_t>(255, used < 240 ? 240 - used : 0);
}

// The copy's record of `losses`: MSysCompactError with one row per loss
// (code, message, row, table), the same through mdbtools and mdb-reader.
void ExpectLossTable(const Database& copy, const std::string& path, const LossRecord& losses) {
  const TableInfo* info = copy.FindTable("MSysCompactError");
  if (losses.empty()) {
    EXPECT_EQ(info, nullptr);
    return;
  }
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->system);
  std::vector<std::vector<std::string>> expected;
  for (const Loss& loss : losses.losses()) {
    expected.push_back({std::to_string(static_cast<int>(loss.damage.number())),
                        FirstCharacters(loss.damage.message(), MessageRoom(copy, loss.table)),
                        loss.row ? std::to_string(static_cast<int32_t>(loss.row->ToU32())) : "",
                        loss.table});
  }
  std::sort(expected.begin(), expected.end());

  const CommandResult exported = RunCommand({"mdb-export", "-D", "%F", path, "MSysCompactError"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  std::vector<std::vector<std::string>> theirs = testing::ParseCsv(exported.out);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(theirs.front(), (std::vector<std::string>{"ErrorCode", "ErrorDescription", "ErrorRecid",
                                                      "ErrorTable"}));
  theirs.erase(theirs.begin());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(theirs, expected) << "mdbtools";

  const std::filesystem::path node_dir = VORNEL_NODE_DIR;
  const CommandResult dumped =
      RunCommand({"sh", "-c",
                  "cd \"$0\" && node dump_tables.mjs dump \"$1\" | jq -r 'select(.table == "
                  "\"MSysCompactError\") | .rows[] | map(. // \"\" | tostring) | @csv'",
                  node_dir.string(), path});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  std::vector<std::vector<std::string>> from_node = testing::ParseCsv(dumped.out);
  std::sort(from_node.begin(), from_node.end());
  EXPECT_EQ(from_node, expected) << "mdb-reader";
}

// The name a loss says the catalog object `old_name` was kept under; empty
// when no loss says so.
std::string RenamedTo(const LossRecord& losses, const std::string& old_name) {
  const std::string said = "\"" + old_name + "\" foi mantido com o nome \"";
  for (const Loss& loss : losses.losses()) {
    const std::string& message = loss.damage.message();
    const size_t at = message.find(said);
    if (at == std::string::npos) continue;
    const size_t start = at + said.size();
    return message.substr(start, message.find('"', start) - start);
  }
  return "";
}

class RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairTest, KeepsEveryReadableRowAndRecordsEachLoss) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE(testing::HaveProgram("mdb-export"), "mdb-export (mdbtools) not installed");
  VORNEL_REQUIRE(testing::HaveMdbReader() && testing::HaveProgram("jq"),
                 "node, jq or mdb-reader (npm) not installed");
  const RepairCase& repair_case = GetParam();
  testing::TempDir temp;
  const std::filesystem::path original = testing::CorpusDir() / repair_case.file;
  const std::string source = testing::CopyToTemp(original, temp.path()).string();

  Expected expected;
  std::map<std::string, std::multiset<std::string>> keep;
  std::map<std::string, std::string> source_names;  // "Tabela recuperada N": the name it had
  {
    std::unique_ptr<Database> undamaged;
    ASSERT_TRUE(Database::Open(source, "", &undamaged).ok());
    Damage damage(source, *undamaged);
    expected = repair_case.damage(damage);
    keep = RowsToKeep(*undamaged, expected);
    for (const TableInfo& info : undamaged->tables())
      source_names["Tabela recuperada " + std::to_string(info.id)] = info.name;
    damage.Apply();
  }
  const std::set<std::string> unreadable_before = UnreadableInMdbReader(original.string());

  // No silent loss: damage that loses anything is found by check and makes
  // compact refuse the file.
  DBEngine engine;
  if (!expected.loses_nothing) {
    std::unique_ptr<Database> damaged;
    if (Database::Open(source, "", &damaged).ok()) {
      EXPECT_FALSE(CheckDatabase(*damaged).consistent()) << "check found nothing";
    }
    const Status compacted = engine.CompactDatabase(source, (temp.path() / "compacted.db").string(),
                                                    kGeneralLocale, {}, "");
    EXPECT_EQ(compacted.number(), ErrorNumber::kNotDatabaseOrDamaged) << compacted.ToString();
  }

  const std::string copy = (temp.path() / "repaired.db").string();
  const std::string damaged_bytes = ReadFile(source);
  LossRecord losses;
  const Status repaired = engine.RepairDatabase(source, copy, "", &losses);
  ASSERT_TRUE(repaired.ok()) << repaired.ToString();
  EXPECT_EQ(ReadFile(source), damaged_bytes) << "the source was written";

  // Each loss names the source, and the damaged places are among them.
  EXPECT_EQ(losses.empty(), expected.loses_nothing);
  std::set<uint32_t> named;
  for (const Loss& loss : losses.losses()) {
    EXPECT_EQ(loss.damage.number(), ErrorNumber::kNotDatabaseOrDamaged);
    if (loss.damage.page()) named.insert(*loss.damage.page());
  }
  for (uint32_t page : expected.reported_pages)
    EXPECT_TRUE(named.contains(page)) << "no loss names page " << page;

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(copy, "", &db).ok());
  const CheckReport report = CheckDatabase(*db);
  EXPECT_TRUE(report.consistent()) << report.findings.front();
  if (!expected.dropped_table.empty()) {
    EXPECT_EQ(db->FindTable(expected.dropped_table), nullptr);
  }
  for (const auto& [table_name, index_name] : expected.kept_indexes) {
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable(table_name, &table).ok());
    EXPECT_TRUE(
        std::any_of(table.logical_indexes.begin(), table.logical_indexes.end(),
                    [&](const LogicalIndex& logical) { return logical.name == index_name; }))
        << index_name << " left out of " << table_name;
  }
  for (const auto& [table_name, index_name] : expected.left_out_indexes) {
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable(table_name, &table).ok());
    for (const LogicalIndex& logical : table.logical_indexes)
      EXPECT_NE(logical.name, index_name) << "still in " << table_name;
    EXPECT_TRUE(std::any_of(losses.losses().begin(), losses.losses().end(),
                            [&](const Loss& loss) {
                              return loss.table == table_name &&
                                     loss.damage.message().find("\"" + index_name + "\"") !=
                                         std::string::npos;
                            }))
        << "no loss names " << index_name;
  }

  if (!expected.system_tables_named.empty()) {
    for (const std::string& name : expected.system_tables_named)
      EXPECT_NE(db->FindTable(name), nullptr) << name << " not named back";
    // The rows every catalog has, which other readers look for.
    const std::map<uint32_t, std::pair<std::string, int32_t>> engine_rows = {
        {kCatalogPage, {kCatalogName, 1}},
        {0x0F000001, {"Tables", 3}},
        {0x0F000002, {"Databases", 3}},
        {0x0F000003, {"Relationships", 3}},
        {0x10000000, {"MSysDb", 2}}};
    for (const auto& [id, name_and_type] : engine_rows) {
      EXPECT_TRUE(std::any_of(db->catalog().begin(), db->catalog().end(),
                              [&](const CatalogRow& row) {
                                return row.id == id && row.name == name_and_type.first &&
                                       row.type == name_and_type.second;
                              }))
          << "no catalog row " << name_and_type.first;
    }
    const CommandResult catalog = RunCommand(
        {"sh", "-c",
         "cd \"$0\" && node -e 'const M = require(\"mdb-reader\").default; new "
         "M(require(\"fs\").readFileSync(process.argv[1])).getTable(\"MSysObjects\").getData()' "
         "\"$1\"",
         std::string(VORNEL_NODE_DIR), copy});
    EXPECT_EQ(catalog.exit_code, 0) << "mdb-reader: " << catalog.err;
  }
  for (const auto& [ignored, object] : expected.renamed_away)
    EXPECT_NE(RenamedTo(losses, object), "") << "no loss names " << object << " renamed";

  // Every kept row is in the copy with the same values.
  const auto rows = RowsOf(*db, expected.nulls_values);
  for (const auto& [table, kept] : keep) {
    SCOPED_TRACE(table);
    std::string name = table;
    if (const auto renamed = expected.renamed.find(table); renamed != expected.renamed.end()) {
      EXPECT_EQ(db->FindTable(table), nullptr);
      name = "Tabela recuperada " + std::to_string(renamed->second);
      EXPECT_NE(db->FindTable(name), nullptr) << "not recovered";
      EXPECT_TRUE(std::any_of(losses.losses().begin(), losses.losses().end(),
                              [&](const Loss& loss) { return loss.table == name; }))
          << "no loss names " << name;
    } else if (const auto away = expected.renamed_away.find(table);
               away != expected.renamed_away.end()) {
      EXPECT_EQ(db->FindTable(away->second), nullptr);
      name = RenamedTo(losses, away->second);
      EXPECT_NE(db->FindTable(name), nullptr) << "not kept under \"" << name << "\"";
    }
    const auto found = rows.find(name);
    const std::multiset<std::string> got =
        found == rows.end() ? std::multiset<std::string>() : found->second;
    size_t missing = 0;
    for (const std::string& row : kept)
      if (got.count(row) < kept.count(row)) ++missing;
    EXPECT_EQ(missing, 0u) << "of " << kept.size() << " rows";
  }

  // Both independent readers read every table of it.
  for (const TableInfo& info : db->tables()) {
    const CommandResult theirs = RunCommand({"mdb-export", copy, info.name});
    EXPECT_EQ(theirs.exit_code, 0) << info.name << ": " << theirs.err;
  }
  for (const std::string& table : UnreadableInMdbReader(copy)) {
    // A recovered table is named after its definition's page in the source.
    const auto recovered = source_names.find(table);
    const std::string name = recovered == source_names.end() ? table : recovered->second;
    EXPECT_TRUE(unreadable_before.contains(name)) << table << " unreadable in mdb-reader";
  }

  // The losses are in the copy's MSysCompactError, one row each, as both
  // readers read it; a repair that lost nothing has no such table.
  ExpectLossTable(*db, copy, losses);
}

INSTANTIATE_TEST_SUITE_P(DamageKinds, RepairTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A source already holding MSysCompactError (an earlier repair's copy,
// damaged in its turn): the new copy's table holds this repair's losses, the
// earlier rows, whose row numbers name a file gone, replaced.
TEST(RepairAgain, RecordsThisRepairsLosses) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE(
      testing::HaveProgram("mdb-export") && testing::HaveMdbReader() && testing::HaveProgram("jq"),
      "mdbtools, node, mdb-reader (npm) or jq not installed");
  testing::TempDir temp;
  const std::string source =
      testing::CopyToTemp(testing::CorpusDir() / "jet4/churn2003.mdb", temp.path()).string();
  // Zeroes the `index`-th data page of `table` in `path`.
  auto zero_data_page = [](const std::string& path, const char* table, size_t index) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    Damage damage(path, *db);
    damage.ZeroPage(damage.DataPages(damage.Table(table)).at(index));
    damage.Apply();
  };
  DBEngine engine;
  zero_data_page(source, "Clientes", 1);
  const std::string first = (temp.path() / "first.mdb").string();
  LossRecord first_losses;
  ASSERT_TRUE(engine.RepairDatabase(source, first, "", &first_losses).ok());
  ASSERT_FALSE(first_losses.empty());

  zero_data_page(first, "Pedidos", 0);
  const std::string second = (temp.path() / "second.mdb").string();
  LossRecord losses;
  ASSERT_TRUE(engine.RepairDatabase(first, second, "", &losses).ok());
  ASSERT_FALSE(losses.empty());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(second, "", &db).ok());
  EXPECT_TRUE(CheckDatabase(*db).consistent());
  ExpectLossTable(*db, second, losses);
}

// An undamaged database repairs to the very bytes compact writes, with no
// loss; vornel-db repair says so, and with --report writes the CSV header only.
TEST(RepairUndamaged, GivesTheCompactedCopy) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const std::string password_file = (temp.path() / "senha").string();
  std::ofstream(password_file) << "password\n";
  std::filesystem::permissions(password_file, std::filesystem::perms::owner_read);
  for (const char* file :
       {"jet3/nwind.mdb", "jet4/churn2003.mdb", "ace/churn2010.accdb", "jet4/password2003.mdb"}) {
    SCOPED_TRACE(file);
    const std::string password =
        std::string(file).find("password") != std::string::npos ? "password" : "";
    const std::string source = (testing::CorpusDir() / file).string();
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string compacted = (temp.path() / ("c-" + name)).string();
    const std::string repaired = (temp.path() / ("r-" + name)).string();
    const std::string report = (temp.path() / ("r-" + name + ".csv")).string();
    DBEngine engine;
    ASSERT_TRUE(engine.CompactDatabase(source, compacted, kGeneralLocale, {}, password).ok());
    std::vector<std::string> arguments = {VORNEL_DB_TOOL, "--report", report,
                                          "repair",       source,     repaired};
    if (!password.empty())
      arguments.insert(arguments.begin() + 1, {"--password-file", password_file});
    const CommandResult run = RunCommand(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(compacted), ReadFile(repaired));
    EXPECT_EQ(ReadFile(report), "ErrorCode,ErrorDescription,ErrorRecid,ErrorTable\r\n");
  }
}

// vornel-db repair lists each loss on stderr and in the CSV report, one a
// line, naming the table, the row and the damaged page.
TEST(RepairCommand, ListsLossesOnStderrAndInTheReport) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const std::string source =
      testing::CopyToTemp(testing::CorpusDir() / "ace/churn2010.accdb", temp.path()).string();
  RowPointer row;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(source, "", &db).ok());
    Damage damage(source, *db);
    TableDefinition table = damage.Table("Pedidos");
    row = SomeRow(*db, table, 0);
    damage.Write(damage.RowOffset(row), std::vector<uint8_t>(6, 0xFF));
    damage.Apply();
  }
  const std::string copy = (temp.path() / "repaired.accdb").string();
  const std::string report = (temp.path() / "losses.csv").string();
  const CommandResult run =
      RunCommand({VORNEL_DB_TOOL, "repair", "--report", report, source, copy});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("tabela \"Pedidos\", linha " + std::to_string(row.row) + " da página " +
                         std::to_string(row.page)),
            std::string::npos)
      << run.err;
  const auto records = testing::ParseCsv(ReadFile(report));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1][0], "3049");
  EXPECT_NE(records[1][1].find("página " + std::to_string(row.page)), std::string::npos);
  EXPECT_EQ(records[1][2], std::to_string(row.ToU32()));
  EXPECT_EQ(records[1][3], "Pedidos");
  EXPECT_TRUE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace vornel::engine

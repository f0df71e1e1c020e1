// Table definitions, usage maps and property blobs of real files, and the
// errors damaged definitions and maps give.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/lv_prop.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::ReadBytes;
using testing::WriteFile;

using testing::RunCommand;

// Writes value low byte first into offset to offset + 3 of a buffer already that large.
void PutU32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies a corpus file into temp and opens the copy. A failed open counts as a test failure and
// returns null, so callers still assert on the result.
std::unique_ptr<Database> OpenCopy(const char* name, const testing::TempDir& temp) {
  std::unique_ptr<Database> db;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / name, temp.path());
  const Status status = Database::Open(path.string(), "", &db);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return db;
}

// Opens the table whose definition is page 2 in one file of each version and checks its columns,
// its memo/OLE maps and both of its indexes.
TEST(TableDefinitionTest, CatalogDefinitionInEachVersion) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  for (const char* name : {"jet3/test97.mdb", "jet4/test2000.mdb", "ace/test2010.accdb"}) {
    SCOPED_TRACE(name);
    auto db = OpenCopy(name, temp);
    ASSERT_TRUE(db);
    TableDefinition catalog;
    ASSERT_TRUE(db->OpenTable(2u, &catalog).ok());
    EXPECT_EQ(catalog.table_type, 0x53);  // system
    const std::map<std::string, ColumnType> expected = {{"Id", ColumnType::kLong},
                                                        {"ParentId", ColumnType::kLong},
                                                        {"Name", ColumnType::kText},
                                                        {"Type", ColumnType::kInteger},
                                                        {"DateCreate", ColumnType::kDateTime},
                                                        {"Flags", ColumnType::kLong},
                                                        {"Connect", ColumnType::kMemo},
                                                        {"LvProp", ColumnType::kOle},
                                                        {"Owner", ColumnType::kBinary}};
    for (const auto& [column, type] : expected) {
      const Column* found = catalog.FindColumn(column);
      ASSERT_NE(found, nullptr) << column;
      EXPECT_EQ(found->type, type) << column;
    }
    EXPECT_EQ(catalog.FindColumn("Id")->number, 0);
    EXPECT_TRUE(catalog.FindColumn("Id")->fixed());
    EXPECT_FALSE(catalog.FindColumn("Name")->fixed());
    // Every memo/OLE column has its long-value maps.
    std::set<uint16_t> long_columns, mapped;
    for (const Column& c : catalog.columns)
      if (c.long_value()) long_columns.insert(c.number);
    for (const LongValueMaps& maps : catalog.long_value_maps) mapped.insert(maps.column_number);
    // Comparing the sets both ways: no memo/OLE column lacks maps, and no maps name another
    // column.
    EXPECT_EQ(long_columns, mapped);
    // Primary key "Id" over column 0, and "ParentIdName" over (ParentId, Name).
    ASSERT_EQ(catalog.logical_indexes.size(), 2u);
    std::map<std::string, const LogicalIndex*> by_name;
    for (const auto& index : catalog.logical_indexes) by_name[index.name] = &index;
    ASSERT_TRUE(by_name.count("Id") && by_name.count("ParentIdName"));
    EXPECT_EQ(by_name["Id"]->type, IndexType::kPrimaryKey);
    // real_index picks the entry of real_indexes that the logical index uses. at() throws on a
    // number out of range, failing the test instead of reading past the vector.
    const RealIndex& id = catalog.real_indexes.at(by_name["Id"]->real_index);
    ASSERT_EQ(id.columns.size(), 1u);
    EXPECT_EQ(id.columns[0].column_number, 0);
    EXPECT_TRUE(id.flags & kIndexUnique);
    const RealIndex& parent = catalog.real_indexes.at(by_name["ParentIdName"]->real_index);
    ASSERT_EQ(parent.columns.size(), 2u);
    EXPECT_EQ(parent.columns[0].column_number, catalog.FindColumn("ParentId")->number);
    EXPECT_EQ(parent.columns[1].column_number, catalog.FindColumn("Name")->number);
    // The index's pages start past page 2.
    EXPECT_GT(parent.first_page, 2u);
  }
}

// Table2's definition continues on a second page, so the parsed stream joins both and is longer
// than a page.
TEST(TableDefinitionTest, DefinitionSpreadOverTwoPages) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  for (const char* name : {"jet3/test97.mdb", "jet4/test2000.mdb", "ace/test2007.accdb"}) {
    SCOPED_TRACE(name);
    auto db = OpenCopy(name, temp);
    ASSERT_TRUE(db);
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable("Table2", &table).ok());
    EXPECT_EQ(table.pages.size(), 2u);
    EXPECT_GT(table.stream.size(), db->header().page_size);
    EXPECT_EQ(table.stream[table.stream.size() - 2], 0xFF);
    EXPECT_EQ(table.stream.back(), 0xFF);
    // Column names run on across the page boundary; mdb-schema agrees on them.
    const auto header = RunCommand({VORNEL_DB_TOOL, "export", db->path(), "Table2"});
    ASSERT_EQ(header.exit_code, 0) << header.err;
    std::string names;
    for (const Column* column : table.ColumnsInOrder())
      names += (names.empty() ? "" : ",") + column->name;
    // The export's first line is its header of column names. It is cut at the first '\r' and
    // compared with the names in column order.
    EXPECT_EQ(header.out.substr(0, header.out.find('\r')), names);
    EXPECT_EQ(table.columns.size(), 89u);
  }
}

// In Products, each foreign-key index names its related table by the same number FindTable gives
// as that table's id. The primary key relates to no index, shown as -1.
TEST(TableDefinitionTest, ForeignKeysNameTheOtherTablesPage) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  auto db = OpenCopy("jet3/nwind.mdb", temp);
  ASSERT_TRUE(db);
  TableDefinition products;
  ASSERT_TRUE(db->OpenTable("Products", &products).ok());
  std::map<std::string, const LogicalIndex*> by_name;
  for (const auto& index : products.logical_indexes) by_name[index.name] = &index;
  ASSERT_TRUE(by_name.count("CategoriesProducts") && by_name.count("SuppliersProducts") &&
              by_name.count("PrimaryKey"));
  EXPECT_EQ(by_name["CategoriesProducts"]->type, IndexType::kForeignKey);
  EXPECT_EQ(by_name["CategoriesProducts"]->rel_table_page, db->FindTable("Categories")->id);
  EXPECT_EQ(by_name["SuppliersProducts"]->rel_table_page, db->FindTable("Suppliers")->id);
  EXPECT_EQ(by_name["PrimaryKey"]->type, IndexType::kPrimaryKey);
  EXPECT_EQ(by_name["PrimaryKey"]->rel_index_number, -1);
  EXPECT_TRUE(products.real_indexes.at(by_name["PrimaryKey"]->real_index).flags & kIndexUnique);
  EXPECT_EQ(products.last_autonumber, 77u);
  EXPECT_EQ(products.row_count, 77u);
}

// For every table, each data page its owned map lists must name the table's definition page as
// owner. No data page may belong to two tables or also be in the global free map.
TEST(UsageMapTest, TableMapsNameOnlyTheTablesOwnDataPages) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  // churn2010 holds reference maps (0x05 pages); the others inline ones.
  for (const char* name : {"ace/churn2010.accdb", "jet4/test2003.mdb", "jet3/nwind.mdb"}) {
    SCOPED_TRACE(name);
    auto db = OpenCopy(name, temp);
    ASSERT_TRUE(db);
    std::set<uint32_t> owned_anywhere;
    size_t reference_maps = 0;
    std::vector<uint8_t> page;
    for (const TableInfo& info : db->tables()) {
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.id, &table).ok());
      UsageMap map;
      ASSERT_TRUE(ReadUsageMap(db->pages(), table.owned_map, &map).ok()) << info.name;
      // The bool adds 1 for each reference map.
      reference_maps += map.type == UsageMapType::kReference;
      EXPECT_TRUE(std::is_sorted(map.pages.begin(), map.pages.end()));
      for (uint32_t number : map.pages) {
        ASSERT_TRUE(db->pages().ReadPage(number, &page).ok());
        if (page[0] != 0x01) continue;  // emptied pages stay in the map
        // Bytes 4 to 7 of a data page, little-endian. The top byte is widened first, so shifting
        // it by 24 stays within uint32_t.
        const uint32_t owner = page[4] | page[5] << 8 | page[6] << 16 | uint32_t{page[7]} << 24;
        EXPECT_EQ(owner, table.page) << info.name << " page " << number;
        EXPECT_TRUE(owned_anywhere.insert(number).second) << "page " << number << " owned twice";
      }
    }
    UsageMap free_map;
    ASSERT_TRUE(ReadGlobalFreeMap(db->pages(), &free_map).ok());
    // owned_anywhere holds only pages still typed 0x01, so only those are checked against the free
    // map.
    for (uint32_t number : free_map.pages) EXPECT_FALSE(owned_anywhere.count(number)) << number;
    // churn2010 must really use reference maps; the other files may hold none.
    if (std::string(name).starts_with("ace/churn")) {
      EXPECT_GT(reference_maps, 0u);
    }
  }
}

// Damaged copies of test2000.mdb: its Table2 definition spans two pages;
// Table1 holds rows, so damage to its owned map shows when they are scanned.
TEST(TableDefinitionTest, DamagedDefinitionsAndMapsAreReported) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  // Each case damages a fresh copy of these bytes. The corpus file itself is opened only to find
  // offsets.
  const auto original = ReadBytes(testing::CorpusDir() / "jet4/test2000.mdb");
  std::unique_ptr<Database> plain;
  ASSERT_TRUE(
      Database::Open((testing::CorpusDir() / "jet4/test2000.mdb").string(), "", &plain).ok());
  TableDefinition table1, table2;
  ASSERT_TRUE(plain->OpenTable("Table1", &table1).ok());
  ASSERT_TRUE(plain->OpenTable("Table2", &table2).ok());
  ASSERT_GT(table1.row_count, 0u);
  // File offset of Table2's first definition page, at 4096 bytes a page.
  const size_t tdef = size_t{table2.page} * 4096;
  DataPage map_page;
  std::vector<uint8_t> map_bytes;
  ASSERT_TRUE(plain->pages().ReadPage(table1.owned_map.page, &map_bytes).ok());
  ASSERT_TRUE(
      DataPage::Parse(plain->format(), map_bytes, table1.owned_map.page, "", &map_page).ok());
  // File offset of the row holding Table1's owned map: its page plus its slot's start.
  const size_t map_row =
      size_t{table1.owned_map.page} * 4096 + map_page.slot(table1.owned_map.row).start;

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    uint32_t page;  // where the damage is reported
    const char* table;
    bool at_open_table;  // fails when the definition is read, else when rows are scanned
  };
  // Damage to the definition fails OpenTable: its next-page pointer at +4 set to itself or to 0,
  // its length at +8, its column count at 0x2D-0x2E set to 0x7FFF = 32767, or its page type byte.
  // Damage to the map row shows only when rows are scanned: its type byte, or, at +1, a page far
  // past the file's end.
  const Case cases[] = {
      {"a chain that loops", [&](auto* b) { PutU32(b, tdef + 4, table2.page); }, table2.page,
       "Table2", true},
      {"an impossible length", [&](auto* b) { PutU32(b, tdef + 8, 0x7FFFFFFF); }, table2.page,
       "Table2", true},
      {"a chain that ends early", [&](auto* b) { PutU32(b, tdef + 4, 0); }, table2.page, "Table2",
       true},
      {"too many columns",
       [&](auto* b) {
         (*b)[tdef + 0x2D] = 0xFF;
         (*b)[tdef + 0x2E] = 0x7F;
       },
       table2.page, "Table2", true},
      {"a wrong page type", [&](auto* b) { (*b)[tdef] = 0x01; }, table2.page, "Table2", true},
      {"a map past the end", [&](auto* b) { PutU32(b, map_row + 1, 0x00F00000); },
       table1.owned_map.page, "Table1", false},
      {"an unknown map type", [&](auto* b) { (*b)[map_row] = 7; }, table1.owned_map.page, "Table1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = original;
    c.damage(&bytes);
    const auto path = temp.path() / "damaged.mdb";
    // Every case rewrites the same damaged.mdb. The previous case's database was destroyed at the
    // end of its loop pass.
    WriteFile(path, bytes);
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
    TableDefinition table;
    Status status = db->OpenTable(c.table, &table);
    if (!c.at_open_table) {
      ASSERT_TRUE(status.ok()) << status.ToString();
      RowCursor cursor(*db, table);
      // Drained to the end; a scan error surfaces only through status().
      while (cursor.Next()) {
      }
      status = cursor.status();
    }
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged) << status.ToString();
    EXPECT_EQ(status.file(), path.string());
    // The reported page is where the damage sits: the definition's first page, or the map's page.
    EXPECT_EQ(status.page(), c.page) << status.ToString();
    // The command-line tool reports it too, as a database error.
    const auto result = RunCommand({VORNEL_DB_TOOL, "export", path.string(), c.table});
    // Exit code 2, and the number 3049 on standard error.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("3049"), std::string::npos) << result.err;
  }
}

// A definition stream cut short in each of its sections, or whose counts or
// references cannot hold, is refused with the section named and the offset
// and length it needed, at the definition's page: the words users and the
// repair's loss list see. Cut points and offsets are taken from the sound
// definition, in each version (Jet 3 names take a 1-byte length).
TEST(TableDefinitionTest, EachDamagedSectionIsNamedWithItsOffset) {
  VORNEL_REQUIRE_CORPUS();
  struct Source {
    const char* file;
    const char* table;
  };
  for (const Source& source :
       {Source{"jet4/churn2003.mdb", "Clientes"}, Source{"jet3/nwind.mdb", "Categories"}}) {
    SCOPED_TRACE(source.file);
    testing::TempDir temp;
    std::unique_ptr<Database> db = OpenCopy(source.file, temp);
    ASSERT_NE(db, nullptr);
    const Format& format = db->format();
    TableDefinition sound;
    ASSERT_TRUE(db->OpenTable(source.table, &sound).ok());
    ASSERT_FALSE(sound.real_indexes.empty());
    ASSERT_FALSE(sound.long_value_maps.empty());
    const std::vector<uint8_t>& stream = sound.stream;
    // Column names start right after the last column block, and index names right after the last
    // logical index block.
    const size_t names = sound.columns.back().block_offset + format.column_block_size;
    const LogicalIndex& last_logical = sound.logical_indexes.back();
    const size_t index_names = last_logical.block_offset + format.logical_index_block_size;
    const size_t size = stream.size();
    // End of the counter blocks, one per real index; a stream one byte shorter cuts the last of
    // them.
    const size_t end_of_counters =
        format.tdef_counter_blocks + format.counter_block_size * sound.real_indexes.size();
    const size_t length_size = format.column_name_length_size;
    // Builds the expected message from four values: the section, the offset where it starts, the
    // bytes it needs and the stream's size. For a cut stream, that size is the cut point.
    auto ends_before = [](const std::string& what, size_t offset, size_t length, size_t size) {
      return "a definição da tabela termina antes de " + what + " (deslocamento " +
             std::to_string(offset) + ", " + std::to_string(length) + " bytes, definição de " +
             std::to_string(size) + " bytes)";
    };
    struct Case {
      const char* what;
      std::vector<uint8_t> stream;
      std::optional<uint32_t> offset;
      std::string message;
    };
    // cut keeps the first at bytes; with_u32 overwrites four bytes little-endian.
    auto cut = [&](size_t at) { return std::vector<uint8_t>(stream.begin(), stream.begin() + at); };
    auto with_u32 = [&](size_t at, uint32_t value) {
      std::vector<uint8_t> changed = stream;
      PutU32(&changed, at, value);
      return changed;
    };
    auto without_logical_indexes = [&](std::vector<uint8_t> changed) {
      PutU32(&changed, format.tdef_logical_indexes, 0);
      return changed;
    };
    const RealIndex& first_real = sound.real_indexes.front();
    const size_t first_key_column =
        first_real.block_offset + IndexBlockLayout::For(format.version).real_columns;
    // 0xF0, 0x0F read little-endian is 0x0FF0 = 4080, the column number the expected message
    // names.
    std::vector<uint8_t> missing_column = stream;
    missing_column[first_key_column] = 0xF0;
    missing_column[first_key_column + 1] = 0x0F;
    // Most cuts end one byte into a section, so the section's whole length is reported against a
    // stream of offset + 1 bytes. The name cuts end at the length field, or one byte into the
    // name, whose needed length comes from that field. Counts or references that cannot hold are
    // reported as needing size + 1 bytes. Only the missing column carries an offset, which lies
    // past all kMaxIndexColumns entries of the first real index.
    const Case cases[] = {
        {"header", cut(20), std::nullopt,
         ends_before("o cabeçalho", 0, format.tdef_counter_blocks, 20)},
        // No logical index, so that the counts fit the shortened stream.
        {"index counters", without_logical_indexes(cut(end_of_counters - 1)), std::nullopt,
         ends_before("os contadores dos índices", format.tdef_counter_blocks,
                     format.counter_block_size * sound.real_indexes.size(), end_of_counters - 1)},
        {"columns", cut(sound.columns[0].block_offset + 1), std::nullopt,
         ends_before("as colunas", sound.columns[0].block_offset,
                     format.column_block_size * sound.columns.size(),
                     sound.columns[0].block_offset + 1)},
        {"a column name's length", cut(names), std::nullopt,
         ends_before("um nome de coluna", names, length_size, names)},
        {"a column name", cut(names + length_size + 1), std::nullopt,
         ends_before("um nome de coluna", names + length_size,
                     length_size == 1 ? stream[names] : stream[names] | stream[names + 1] << 8,
                     names + length_size + 1)},
        {"real indexes", cut(first_real.block_offset + 1), std::nullopt,
         ends_before("os índices reais", first_real.block_offset,
                     format.real_index_block_size * sound.real_indexes.size(),
                     first_real.block_offset + 1)},
        {"logical indexes", cut(sound.logical_indexes[0].block_offset + 1), std::nullopt,
         ends_before("os índices lógicos", sound.logical_indexes[0].block_offset,
                     format.logical_index_block_size * sound.logical_indexes.size(),
                     sound.logical_indexes[0].block_offset + 1)},
        {"an index name's length", cut(index_names), std::nullopt,
         ends_before("um nome de índice", index_names, length_size, index_names)},
        {"memo/OLE maps", cut(sound.long_value_maps[0].offset + 4), std::nullopt,
         ends_before("os mapas de uma coluna memorando/OLE", sound.long_value_maps[0].offset,
                     kLongValueMapsEntrySize, sound.long_value_maps[0].offset + 4)},
        {"impossible index count", with_u32(format.tdef_real_indexes, 0x00FFFFFF), std::nullopt,
         ends_before("os índices (contagem impossível)", format.tdef_logical_indexes, size + 1,
                     size)},
        {"logical index naming no real index",
         with_u32(sound.logical_indexes[0].block_offset +
                      IndexBlockLayout::For(format.version).logical_real_index,
                  static_cast<uint32_t>(sound.real_indexes.size())),
         std::nullopt,
         ends_before("o índice real de um índice lógico",
                     sound.logical_indexes[0].block_offset +
                         IndexBlockLayout::For(format.version).logical_real_index,
                     size + 1, size)},
        {"index naming no column", missing_column,
         static_cast<uint32_t>(first_key_column + kMaxIndexColumns * kIndexColumnEntrySize),
         "o índice real 0 cita a coluna 4080, que não existe"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TableDefinition table;
      // Only the first page is passed, and every error must name it, whatever section failed.
      const Status status = ParseTableDefinition(format, c.stream, {sound.page},
                                                 db->header().code_page, "x.mdb", &table);
      EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged) << status.ToString();
      EXPECT_EQ(status.file(), "x.mdb");
      EXPECT_EQ(status.page(), sound.page);
      EXPECT_EQ(status.offset(), c.offset);
      EXPECT_EQ(status.what(), c.message);
    }
    TableDefinition reparsed;
    // The untouched stream, with all its pages, parses again, so each failure above comes from its
    // own damage.
    ASSERT_TRUE(ParseTableDefinition(format, stream, sound.pages, db->header().code_page, "x.mdb",
                                     &reparsed)
                    .ok());
    EXPECT_EQ(reparsed.columns.size(), sound.columns.size());
  }
}

// The property names of each object and column, as mdb-prop lists them.
TEST(PropertyBlobTest, NamesMatchMdbProp) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE(testing::HaveProgram("mdb-prop"), "mdb-prop (mdbtools) not installed");
  testing::TempDir temp;
  for (const char* name : {"jet3/test97.mdb", "jet4/test2000.mdb", "ace/test2010.accdb"}) {
    SCOPED_TRACE(name);
    auto db = OpenCopy(name, temp);
    ASSERT_TRUE(db);
    TableDefinition catalog;
    ASSERT_TRUE(db->OpenTable(2u, &catalog).ok());
    RowCursor cursor(*db, catalog);
    std::vector<Value> values;
    std::vector<PropertyBlock> blocks;
    // Positions of Name and LvProp within catalog.columns, used to pick the matching entries of
    // values.
    const size_t name_at = catalog.FindColumn("Name") - catalog.columns.data();
    const size_t prop_at = catalog.FindColumn("LvProp") - catalog.columns.data();
    while (cursor.Next()) {
      ASSERT_TRUE(cursor.Values(&values).ok());
      // Only the catalog row for Table1 has its property blob parsed.
      if (values[name_at].text == "Table1") {
        ASSERT_TRUE(ParsePropertyBlob(values[prop_at].bytes, db->header().version,
                                      db->header().code_page, db->path(), &blocks)
                        .ok());
      }
    }
    ASSERT_FALSE(blocks.empty());
    std::set<std::string> ours, theirs;
    for (const PropertyBlock& block : blocks)
      for (const Property& property : block.properties)
        ours.insert((block.name.empty() ? "(none)" : block.name) + "." + property.name);
    const auto listed = RunCommand({"mdb-prop", db->path(), "Table1"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::string line, block;
    // A line starting "name: " opens a block, and each tab-indented line is one property; only the
    // text before its first ':' is kept.
    while (std::getline(lines, line)) {
      if (line.starts_with("name: ")) {
        block = line.substr(6);
      } else if (line.starts_with("\t")) {
        theirs.insert(block + "." + line.substr(1, line.find(':') - 1));
      }
    }
    // The same names both ways: none missing, none extra.
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace vornel::engine

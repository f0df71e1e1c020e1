// Damaged databases: copies of corpus files truncated, with pages zeroed or
// of the wrong type, with usage maps, table definitions, long values and row
// offsets pointing where they must not. Reading all of such a file must end
// in an error that names the file and the page, never in a crash (the
// sanitizer build and the fuzzer run these paths too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"
#include "damage_support.h"
#include "engine/check/check.h"
#include "engine/read/database.h"
#include "engine/read/index_walk.h"
#include "engine/util/byte_reader.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::CorpusDir;

// Everything a compaction reads: catalog, definitions, rows with their
// values and long values, usage maps, index trees. The first error wins.
Status ReadEverything(const std::string& path) {
  std::unique_ptr<Database> db;
  VORNEL_RETURN_IF_ERROR(Database::Open(path, "", &db));
  std::vector<Value> values;
  for (const TableInfo& info : db->tables()) {
    TableDefinition table;
    VORNEL_RETURN_IF_ERROR(db->OpenTable(info.id, &table));
    RowCursor rows(*db, table);
    while (rows.Next()) VORNEL_RETURN_IF_ERROR(rows.Values(&values));
    VORNEL_RETURN_IF_ERROR(rows.status());
    for (const RealIndex& index : table.real_indexes) {
      UsageMap map;
      VORNEL_RETURN_IF_ERROR(ReadUsageMap(db->pages(), index.owned_map, &map));
      IndexCursor entries(db->pages(), index.first_page, table.page);
      while (entries.Next()) {
      }
      VORNEL_RETURN_IF_ERROR(entries.status());
    }
  }
  return Status::Ok();
}

struct DamageCase {
  const char* name;
  const char* file;
  void (*damage)(Damage&);
  bool names_a_page = true;  // false where the header itself is cut short
};

const DamageCase kCases[] = {
    {"Jet 3 cut inside the header", "jet3/nwind.mdb", [](Damage& d) { d.TruncateAt(1000); }, false},
    {"Jet 3 cut before the catalog", "jet3/nwind.mdb",
     [](Damage& d) { d.TruncateAt(2 * d.page_size() + 100); }},
    {"Jet 3 cut in half", "jet3/nwind.mdb",
     [](Damage& d) { d.TruncateAt(uint64_t(d.db().pages().page_count() / 2) * d.page_size()); }},
    {"Jet 4 cut before a table's last data page", "jet4/test2003.mdb",
     [](Damage& d) {
       d.TruncateAt(uint64_t(d.DataPages(d.Table("Table1")).back()) * d.page_size() + 123);
     }},
    {"ACE cut in half", "ace/test2010.accdb",
     [](Damage& d) { d.TruncateAt(uint64_t(d.db().pages().page_count() / 2) * d.page_size()); }},
    {"catalog definition zeroed", "jet4/test2003.mdb", [](Damage& d) { d.ZeroPage(2); }},
    {"table definition zeroed", "jet3/test97.mdb",
     [](Damage& d) { d.ZeroPage(d.Table("Table1").page); }},
    {"index root zeroed", "jet4/test2000.mdb",
     [](Damage& d) { d.ZeroPage(d.Table("Table1").real_indexes.at(0).first_page); }},
    {"table definition with a data page's type", "jet4/test2003.mdb",
     [](Damage& d) { d.Write(uint64_t(d.Table("Table2").page) * d.page_size(), {0x01}); }},
    {"index leaf with a definition's type", "ace/churn2010.accdb",
     [](Damage& d) {
       IndexCursor cursor(d.db().pages(), d.Table("Pedidos").real_indexes.at(0).first_page);
       ASSERT_TRUE(cursor.Next());
       d.Write(uint64_t(cursor.leaf().page_number()) * d.page_size(), {0x02});
     }},
    {"inline usage map starting past the end", "jet4/test2003.mdb",
     [](Damage& d) {
       const RowPointer map = d.Table("Table1").owned_map;
       d.WriteU32LE(d.RowOffset(map) + 1, 0x00FFFF00);
     }},
    {"reference usage map naming a page past the end", "jet4/churn2003.mdb",
     [](Damage& d) {
       const RowPointer map = d.Table("Pedidos").owned_map;
       d.WriteU32LE(d.RowOffset(map) + 1, 0x00FFFF00);
     }},
    {"table definition chained to itself", "jet3/test97.mdb",
     [](Damage& d) {
       const uint32_t page = d.Table("Table2").page;
       d.WriteU32LE(uint64_t(page) * d.page_size() + 4, page);
     }},
    {"long-value chain looping back to its first row", "jet4/churn2003.mdb",
     [](Damage& d) {
       std::optional<LongValueRef> chain = FirstChain(d.db(), d.Table("Clientes"));
       ASSERT_TRUE(chain.has_value());
       d.WriteU32LE(d.RowOffset(chain->first), chain->first.ToU32());
     }},
    {"data page whose owner is another table", "jet4/test2003.mdb",
     [](Damage& d) {
       const uint32_t page = d.DataPages(d.Table("Table1")).front();
       d.WriteU32LE(uint64_t(page) * d.page_size() + kDataPageOwnerOffset, d.Table("Table2").page);
     }},
    {"index naming a column that does not exist", "jet4/test2003.mdb",
     [](Damage& d) {
       const TableDefinition table = d.Table("Table1");
       ASSERT_FALSE(table.real_indexes.empty());
       const size_t first_column = table.real_indexes[0].block_offset +
                                   IndexBlockLayout::For(d.db().format().version).real_columns;
       d.Write(uint64_t(table.page) * d.page_size() + first_column, {0xF0, 0x0F});
     }},
    {"two fixed columns sharing bytes", "ace/withdeletedcol.accdb",
     [](Damage& d) {
       // The catalog's DateCreate moved onto its Id and ParentId.
       const TableDefinition catalog = d.Table("MSysObjects");
       const Column* date = catalog.FindColumn("DateCreate");
       ASSERT_NE(date, nullptr);
       const size_t offset = date->block_offset + ColumnLayout::For(catalog.version).fixed_offset;
       d.Write(uint64_t(catalog.page) * d.page_size() + offset, {0x00, 0x00});
     }},
    {"row offset past the end of the page", "jet4/test2003.mdb",
     [](Damage& d) {
       const uint32_t page = d.DataPages(d.Table("Table1")).front();
       d.Write(uint64_t(page) * d.page_size() + d.db().format().data_offset_table, {0xFF, 0x1F});
     }},
};

TEST(DamagedInputs, EachGivesAClearError) {
  VORNEL_REQUIRE_CORPUS();
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = testing::CopyToTemp(CorpusDir() / c.file, dir.path()).string();
    {
      std::unique_ptr<Database> db;
      ASSERT_TRUE(Database::Open(path, "", &db).ok());
      ASSERT_TRUE(ReadEverything(path).ok()) << "the undamaged copy reads";
      Damage damage(path, *db);
      c.damage(damage);
      // The edits go in once the database is closed: on Windows a file open
      // for reading takes no writes.
      db.reset();
      damage.Apply();
    }
    Status status = ReadEverything(path);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
    if (c.names_a_page) {
      EXPECT_EQ(status.file(), path) << status.ToString();
      EXPECT_TRUE(status.page().has_value()) << status.ToString();
    }

    // The checker reads the same damage without failing itself.
    std::unique_ptr<Database> db;
    if (Database::Open(path, "", &db).ok()) {
      EXPECT_FALSE(CheckDatabase(*db).consistent());
    }
  }
}

}  // namespace
}  // namespace vornel::engine

// The verification of a compacted copy compares values, not only counts: a
// copy with one stored byte changed (in a row, or in a long value on its own
// page), nothing else touched, is refused with 3049 naming the table and the
// column; a source whose index disagrees with its rows is named as damaged.
// Each against the source's rows as its compaction read them and as a
// reading of the source gives them. That every corpus copy verifies is
// asserted with the corpus compaction tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compact_support.h"
#include "engine/check/source_rows.h"
#include "engine/db_engine.h"
#include "engine/format/data_page.h"
#include "engine/format/locale.h"
#include "engine/format/long_value.h"
#include "engine/read/database.h"

namespace vornel::engine {
namespace {

namespace fs = std::filesystem;
using testing::Compact;

constexpr uint32_t kCatalogPage = 2;

// One stored byte of a value in the copy, found through the engine's reader.
struct StoredByte {
  std::string table;
  std::string column;
  uint64_t offset = 0;  // in the file
};

bool Indexed(const TableDefinition& table, const Column& column) {
  for (const RealIndex& index : table.real_indexes)
    for (const IndexColumn& key : index.columns)
      if (key.column_number == column.number) return true;
  return false;
}

// The byte at `offset` within row `where` of a data or LVAL page.
uint64_t OffsetInFile(const Database& db, RowPointer where, size_t offset_in_row) {
  std::vector<uint8_t> page;
  EXPECT_TRUE(db.pages().ReadPage(where.page, &page).ok());
  DataPage data;
  EXPECT_TRUE(DataPage::Parse(db.format(), page, where.page, db.path(), &data).ok());
  return uint64_t{where.page} * db.header().page_size + data.slot(where.row).start + offset_in_row;
}

enum class Stored { kValue, kIndexedValue, kLongValue };

// In a user table: the first byte of a fixed-size value in a column no index
// covers (so only the values can tell) or in one an index covers, or the last
// byte of a memo/OLE value's first LVAL row.
bool FindStoredByte(const Database& db, Stored what, StoredByte* out) {
  const bool long_value = what == Stored::kLongValue;
  for (const TableInfo& info : db.tables()) {
    if (info.system) continue;
    TableDefinition table;
    if (!db.OpenTable(info.id, &table).ok()) return false;
    for (const Column& column : table.columns) {
      if (Indexed(table, column) != (what == Stored::kIndexedValue) ||
          column.long_value() != long_value ||
          (!long_value && (!column.fixed() || column.type == ColumnType::kBoolean)))
        continue;
      RowCursor rows(db, table);
      FieldBytes field;
      while (rows.Next()) {
        if (!rows.Field(column, &field).ok() || field.null || field.bytes.empty()) continue;
        out->table = info.name;
        out->column = column.name;
        if (!long_value) {
          out->offset =
              OffsetInFile(db, rows.data_location(),
                           static_cast<size_t>(field.bytes.data() - rows.raw_row().data()));
          return true;
        }
        LongValueRef ref;
        if (!ParseLongValueRef(field.bytes, db.path(), &ref).ok() ||
            ref.kind == LongValueKind::kInline)
          continue;
        std::vector<uint8_t> page;
        DataPage data;
        if (!db.pages().ReadPage(ref.first.page, &page).ok() ||
            !DataPage::Parse(db.format(), page, ref.first.page, db.path(), &data).ok())
          return false;
        const RowSlot& slot = data.slot(ref.first.row);
        out->offset = OffsetInFile(db, ref.first, slot.end - slot.start - 1u);
        return true;
      }
    }
  }
  return false;
}

void FlipLowBit(const fs::path& file, uint64_t offset) {
  FILE* f = std::fopen(file.string().c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
  const int byte = std::fgetc(f);
  ASSERT_NE(byte, EOF);
  ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
  ASSERT_NE(std::fputc(byte ^ 1, f), EOF);
  ASSERT_EQ(std::fclose(f), 0);
}

struct ChangedValueCase {
  const char* file;
  Stored what;
};

class ChangedValueTest : public ::testing::TestWithParam<ChangedValueCase> {};

TEST_P(ChangedValueTest, IsRefusedNamingTableAndColumn) {
  VORNEL_REQUIRE_CORPUS();
  auto compacted = Compact(GetParam().file);
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  ASSERT_TRUE(
      DBEngine().VerifyCompactedCopy(compacted->source_rows, compacted->copy.string()).ok());

  StoredByte target;
  {
    std::unique_ptr<Database> copy;
    ASSERT_TRUE(Database::Open(compacted->copy.string(), "", &copy).ok());
    ASSERT_FALSE(copy->header().encoded()) << "the byte is found in the file as stored";
    ASSERT_TRUE(FindStoredByte(*copy, GetParam().what, &target));
  }
  FlipLowBit(compacted->copy, target.offset);

  for (const Status& verified :
       {DBEngine().VerifyCompactedCopy(compacted->source_rows, compacted->copy.string()),
        DBEngine().VerifyCompactedCopy(compacted->source.string(), compacted->copy.string())}) {
    EXPECT_EQ(verified.number(), ErrorNumber::kNotDatabaseOrDamaged) << verified.ToString();
    EXPECT_NE(verified.message().find("\"" + target.table + "\""), std::string::npos)
        << verified.message();
    EXPECT_NE(verified.message().find("\"" + target.column + "\""), std::string::npos)
        << verified.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ChangedValueTest,
    ::testing::Values(ChangedValueCase{"jet3/nwind.mdb", Stored::kValue},
                      ChangedValueCase{"jet4/churn2003.mdb", Stored::kValue},
                      ChangedValueCase{"jet4/churn2003.mdb", Stored::kLongValue},
                      ChangedValueCase{"ace/churn2010.accdb", Stored::kLongValue}),
    [](const ::testing::TestParamInfo<ChangedValueCase>& info) {
      std::string name = fs::path(info.param.file).stem().string();
      return name + (info.param.what == Stored::kLongValue ? "_LongValue" : "_RowValue");
    });

// Index keys are copied from the source, so a source whose key disagrees with
// its row gives a copy that does not check: the source is named as damaged.
TEST(VerifyCopy, SourceIndexDisagreeingWithItsRowIsNamedAsDamage) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir dir;
  const fs::path source =
      testing::CopyToTemp(testing::CorpusDir() / "jet4/churn2003.mdb", dir.path());
  StoredByte target;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(source.string(), "", &db).ok());
    ASSERT_TRUE(FindStoredByte(*db, Stored::kIndexedValue, &target));
  }
  FlipLowBit(source, target.offset);
  const fs::path copy = dir.path() / "copy.mdb";
  SourceRows rows;
  CompactOptions options;
  options.source_rows = &rows;
  Status compacted =
      DBEngine().CompactDatabase(source.string(), copy.string(), kGeneralLocale, options);
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();

  for (const Status& verified : {DBEngine().VerifyCompactedCopy(rows, copy.string()),
                                 DBEngine().VerifyCompactedCopy(source.string(), copy.string())}) {
    EXPECT_EQ(verified.number(), ErrorNumber::kNotDatabaseOrDamaged) << verified.ToString();
    EXPECT_NE(verified.message().find("\"" + source.string() + "\" está danificado"),
              std::string::npos)
        << verified.message();
    EXPECT_NE(verified.message().find(target.table), std::string::npos) << verified.message();
  }
}

// The catalog is the table on page 2 whatever its own row calls it: a source
// whose catalog row names it otherwise still has its table ids renumbered in
// the catalog, and the copy verifies.
TEST(VerifyCopy, CatalogRowWithAnotherNameIsRenumberedAndVerifies) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir dir;
  const fs::path source =
      testing::CopyToTemp(testing::CorpusDir() / "jet4/churn2003.mdb", dir.path());
  uint64_t name_offset = 0;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(source.string(), "", &db).ok());
    TableDefinition catalog;
    ASSERT_TRUE(db->OpenTable(kCatalogPage, &catalog).ok());
    const Column* id = catalog.FindColumn("Id");
    const Column* name = catalog.FindColumn("Name");
    ASSERT_TRUE(id && name);
    RowCursor rows(*db, catalog);
    FieldBytes field;
    Value value;
    while (rows.Next() && name_offset == 0) {
      ASSERT_TRUE(rows.Field(*id, &field).ok());
      ASSERT_TRUE(db->DecodeField(*id, field, &value).ok());
      if (value.null || value.integer != kCatalogPage) continue;
      ASSERT_TRUE(rows.Field(*name, &field).ok());
      // "MSysObjects" becomes "MSysobjects": another name, the same index
      // key (text keys ignore case), so the source stays consistent.
      auto letter = std::find(field.bytes.begin(), field.bytes.end(), 'O');
      ASSERT_NE(letter, field.bytes.end());
      name_offset = OffsetInFile(*db, rows.data_location(),
                                 static_cast<size_t>(&*letter - rows.raw_row().data()));
    }
    ASSERT_NE(name_offset, 0u);
  }
  FILE* f = std::fopen(source.string().c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(name_offset), SEEK_SET), 0);
  ASSERT_NE(std::fputc('o', f), EOF);
  ASSERT_EQ(std::fclose(f), 0);
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(source.string(), "", &db).ok());
    const TableInfo* catalog = db->FindTable("MSysObjects");
    ASSERT_NE(catalog, nullptr);
    ASSERT_EQ(catalog->name, "MSysobjects");
  }

  const fs::path copy = dir.path() / "copy.mdb";
  SourceRows rows;
  CompactOptions options;
  options.source_rows = &rows;
  Status compacted =
      DBEngine().CompactDatabase(source.string(), copy.string(), kGeneralLocale, options);
  ASSERT_TRUE(compacted.ok()) << compacted.ToString();
  for (const Status& verified : {DBEngine().VerifyCompactedCopy(rows, copy.string()),
                                 DBEngine().VerifyCompactedCopy(source.string(), copy.string())})
    EXPECT_TRUE(verified.ok()) << verified.ToString();
}

}  // namespace
}  // namespace vornel::engine

// The verification of a compacted copy compares values, not only counts: a
// copy with one stored byte changed (in a row, or in a long value on its own
// page), nothing else touched, is refused with 3049 naming the table and the
// column. That every corpus copy verifies is asserted with the corpus
// compaction tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compact_support.h"
#include "engine/data_page.h"
#include "engine/database.h"
#include "engine/db_engine.h"
#include "engine/long_value.h"

namespace vornel::engine {
namespace {

namespace fs = std::filesystem;
using testing::Compact;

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

// The first byte of a fixed-size value (`long_value` false) or the last byte
// of a memo/OLE value's first LVAL row, in a user table, in a column no index
// covers (so only the values can tell).
bool FindStoredByte(const Database& db, bool long_value, StoredByte* out) {
  for (const TableInfo& info : db.tables()) {
    if (info.system) continue;
    TableDefinition table;
    if (!db.OpenTable(info.id, &table).ok()) return false;
    for (const Column& column : table.columns) {
      if (Indexed(table, column) || column.long_value() != long_value ||
          (!long_value && (!column.fixed() || column.type == ColumnType::kBoolean)))
        continue;
      RowCursor rows(db, table);
      FieldBytes field;
      while (rows.Next()) {
        if (!rows.Field(column, &field).ok() || field.null || field.bytes.empty()) continue;
        out->table = info.name;
        out->column = column.name;
        if (!long_value) {
          out->offset = OffsetInFile(db, rows.data_location(),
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
  FILE* f = std::fopen(file.c_str(), "r+b");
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
  bool long_value;
};

class ChangedValueTest : public ::testing::TestWithParam<ChangedValueCase> {};

TEST_P(ChangedValueTest, IsRefusedNamingTableAndColumn) {
  VORNEL_REQUIRE_CORPUS();
  auto compacted = Compact(GetParam().file);
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  ASSERT_TRUE(DBEngine().VerifyCompactedCopy(compacted->source, compacted->copy).ok());

  StoredByte target;
  {
    std::unique_ptr<Database> copy;
    ASSERT_TRUE(Database::Open(compacted->copy, "", &copy).ok());
    ASSERT_FALSE(copy->header().encoded()) << "the byte is found in the file as stored";
    ASSERT_TRUE(FindStoredByte(*copy, GetParam().long_value, &target));
  }
  FlipLowBit(compacted->copy, target.offset);

  Status verified = DBEngine().VerifyCompactedCopy(compacted->source, compacted->copy);
  EXPECT_EQ(verified.number(), ErrorNumber::kNotDatabaseOrDamaged) << verified.ToString();
  EXPECT_NE(verified.message().find("\"" + target.table + "\""), std::string::npos)
      << verified.message();
  EXPECT_NE(verified.message().find("\"" + target.column + "\""), std::string::npos)
      << verified.message();
}

INSTANTIATE_TEST_SUITE_P(Corpus, ChangedValueTest,
                         ::testing::Values(ChangedValueCase{"jet3/nwind.mdb", false},
                                           ChangedValueCase{"jet4/churn2003.mdb", false},
                                           ChangedValueCase{"jet4/churn2003.mdb", true},
                                           ChangedValueCase{"ace/churn2010.accdb", true}),
                         [](const ::testing::TestParamInfo<ChangedValueCase>& info) {
                           std::string name = fs::path(info.param.file).stem().string();
                           return name + (info.param.long_value ? "_LongValue" : "_RowValue");
                         });

}  // namespace
}  // namespace vornel::engine

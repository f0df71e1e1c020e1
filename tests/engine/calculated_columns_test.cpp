// Calculated columns (Access 2010+): values read through their wrapping, and
// a compacted copy whose calculated Memo's long-value reference is moved
// where no long value of the table lies fails the check and the
// verification. The comparisons with mdbtools and mdb-reader run with the
// corpus's (compact_corpus_test.cpp, export_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/check/check.h"
#include "engine/db_engine.h"
#include "engine/format/calculated_value.h"
#include "engine/format/locale.h"
#include "engine/format/usage_map.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

namespace fs = std::filesystem;

fs::path Fixture(const char* name) { return testing::FixturesDir() / "ace" / name; }

#define REQUIRE_FIXTURE(path) \
  VORNEL_REQUIRE(fs::exists(path), "fixture not found at " << (path) << " (set VORNEL_FIXTURES)")

TEST(CalculatedColumnsTest, UnwrapKeepsToTheWrapper) {
  struct Case {
    const char* what;
    std::vector<uint8_t> wrapped;
    bool ok;
    size_t data_size;
  };
  auto wrap = [](uint32_t declared, size_t held) {
    std::vector<uint8_t> bytes(kCalculatedDataOffset + held, 0);
    for (int i = 0; i < 4; ++i)
      bytes[kCalculatedDataLengthOffset + i] = uint8_t(declared >> (8 * i));
    return bytes;
  };
  const Case cases[] = {
      {"shorter than the header", std::vector<uint8_t>(kCalculatedDataOffset - 1, 0), false, 0},
      {"data as declared, then padding", wrap(4, 4 + 3), true, 4},
      {"more data declared than held", wrap(9, 8), false, 0},
      {"a length near 2^32", wrap(0xFFFFFFF0u, 8), false, 0},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> data;
    EXPECT_EQ(UnwrapCalculatedValue(c.wrapped, &data), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(data.size(), c.data_size) << c.what;
    }
  }
}

// Access declares some results under another type (a Yes/No result as
// Integer, a Currency one as Double, a Memo as Text 0 bytes long); the
// values follow the result type its properties name, as mdb-reader and the
// file's bytes show.
TEST(CalculatedColumnsTest, AccessWrittenValuesReadAsTheirResultType) {
  const fs::path fixture = Fixture("calculated2010.accdb");
  REQUIRE_FIXTURE(fixture);
  testing::TempDir temp;
  const fs::path path = testing::CopyToTemp(fixture, temp.path());
  const auto exported = testing::RunCommand({VORNEL_DB_TOOL, "export", path.string(), "Table1"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const auto rows = testing::ParseCsv(exported.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{
                "1", "Bruce", "Wayne", "Wayne, Bruce", "Gotham", "12", "1000000.0000", "83333.3333",
                "1", "Wayne, Bruce=Wayne, Bruce", "19230.7692307692", "1000000.0000", "1",
                "50.325000", "50.325000", "2583.2092", "56505085819.424791296572280180"}));
}

// Access 2019 wrote the null results of a calculated Date/Time column as a
// wrapping without data: they read as null, and the file is consistent, so a
// repair finds nothing to mend.
TEST(CalculatedColumnsTest, NullResultWrittenWithoutDataReadsAsNull) {
  testing::TempDir temp;
  const fs::path path = testing::CopyToTemp(
      fs::path(VORNEL_TEST_DATA) / "ace" / "extDateTestV2019.accdb", temp.path());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
  EXPECT_TRUE(CheckDatabase(*db).consistent());

  const auto exported = testing::RunCommand({VORNEL_DB_TOOL, "export", path.string(), "Table1"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const auto rows = testing::ParseCsv(exported.out);
  ASSERT_GE(rows.size(), 6u);
  ASSERT_EQ(rows[0].back(), "DateNormalCalc");
  EXPECT_EQ(rows[1].back(), "2020-06-17 00:00:00");  // row1
  EXPECT_EQ(rows[5].front(), "5");
  EXPECT_EQ(rows[5].back(), "");  // row5: no date, no result

  const auto repaired = testing::RunCommand(
      {VORNEL_DB_TOOL, "repair", path.string(), (temp.path() / "repaired.accdb").string()});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
}

// Where a field of a row lies in the file.
struct FieldPlace {
  uint32_t page = 0;
  uint32_t offset = 0;  // in the page
};

// The place of the first value of `column_name` in `table_name` held in
// long-value rows (not inline), and the reference's 12 bytes.
bool FindLongValueReference(const Database& db, const std::string& table_name,
                            const std::string& column_name, FieldPlace* place,
                            std::vector<uint8_t>* reference) {
  TableDefinition table;
  if (!db.OpenTable(table_name, &table).ok()) return false;
  const Column* column = table.FindColumn(column_name);
  if (!column) return false;
  RowCursor cursor(db, table);
  FieldBytes field;
  while (cursor.Next()) {
    LongValueRef ref;
    if (!cursor.Field(*column, &field).ok() || field.null ||
        !ParseLongValueRef(field.bytes, db.path(), &ref).ok() ||
        ref.kind == LongValueKind::kInline) {
      continue;
    }
    std::vector<uint8_t> bytes;
    DataPage page;
    const RowPointer at = cursor.data_location();
    if (!db.pages().ReadPage(at.page, &bytes).ok() ||
        !DataPage::Parse(db.format(), bytes, at.page, db.path(), &page).ok()) {
      return false;
    }
    place->page = at.page;
    place->offset = static_cast<uint32_t>(page.slot(at.row).start +
                                          (field.bytes.data() - cursor.raw_row().data()));
    reference->assign(field.bytes.begin(), field.bytes.begin() + kLongValueHeaderSize);
    return true;
  }
  return false;
}

void WriteAt(const fs::path& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(CalculatedColumnsTest, LongValueMovedAwayFailsCheckAndVerification) {
  const fs::path fixture = Fixture("calculated-churn2010.accdb");
  REQUIRE_FIXTURE(fixture);
  testing::TempDir temp;
  const fs::path source = testing::CopyToTemp(fixture, temp.path());
  const fs::path copy = temp.path() / "copy.accdb";
  ASSERT_TRUE(
      DBEngine().CompactDatabase(source.string(), copy.string(), kGeneralLocale, {}, "").ok());

  FieldPlace place;
  std::vector<uint8_t> memo_reference, catalog_reference;
  uint32_t page_size = 0, page_count = 0, data_page = 0;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(copy.string(), "", &db).ok());
    ASSERT_TRUE(CheckDatabase(*db).consistent());
    page_size = db->pages().page_size();
    page_count = db->pages().page_count();
    ASSERT_TRUE(FindLongValueReference(*db, "Pessoas", "Ficha", &place, &memo_reference));
    FieldPlace ignored;
    ASSERT_TRUE(FindLongValueReference(*db, "MSysObjects", "LvProp", &ignored, &catalog_reference));
    data_page = place.page;  // a page of the table's rows, not of its long values
  }
  auto pointing_at = [&](uint32_t page) {
    std::vector<uint8_t> bytes = memo_reference;
    // Bytes 4-7: the row pointer, a row number then 3 bytes of page.
    bytes[5] = uint8_t(page);
    bytes[6] = uint8_t(page >> 8);
    bytes[7] = uint8_t(page >> 16);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> reference;
  };
  const Case cases[] = {
      {"past the end of the copy", pointing_at(page_count + 10)},
      {"a data page of the table", pointing_at(data_page)},
      {"the catalog's long value", catalog_reference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path damaged = temp.path() / "damaged.accdb";
    // Removed first: mingw-w64's copy_file fails to overwrite.
    fs::remove(damaged);
    fs::copy_file(copy, damaged);
    WriteAt(damaged, uint64_t{place.page} * page_size + place.offset, c.reference);

    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(damaged.string(), "", &db).ok());
    const CheckReport report = CheckDatabase(*db);
    EXPECT_FALSE(report.consistent());
    ASSERT_FALSE(report.damage.empty());
    const Status& damage = report.damage.front();
    EXPECT_EQ(damage.number(), ErrorNumber::kNotDatabaseOrDamaged);
    EXPECT_EQ(damage.page(), place.page);
    EXPECT_EQ(damage.offset(), place.offset);
    EXPECT_NE(damage.what().find("Ficha"), std::string::npos) << damage.what();

    const auto checked = testing::RunCommand({VORNEL_DB_TOOL, "check", damaged.string()});
    EXPECT_NE(checked.exit_code, 0) << checked.out;
    EXPECT_FALSE(DBEngine().VerifyCompactedCopy(source.string(), damaged.string()).ok());
  }
}

}  // namespace
}  // namespace vornel::engine

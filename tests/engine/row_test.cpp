// Rows and values: Jet 3 and Jet 4 row layouts from hand-built rows
// (jump tables, columns added after a row was written, damaged offsets),
// overflow rows and long values of real files, text decoding and the text
// form of every type.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/text.h"
#include "engine/read/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

Column MakeColumn(const char* name, ColumnType type, uint16_t number, bool fixed,
                  uint16_t offset_or_index) {
  Column column;
  column.name = name;
  column.type = type;
  column.number = number;
  column.flags = fixed ? (kColumnFixed | kColumnNullable) : kColumnNullable;
  if (fixed) {
    column.fixed_offset = offset_or_index;
  } else {
    column.var_index = offset_or_index;
  }
  column.length = fixed ? static_cast<uint16_t>(FixedSizeOf(type)) : 255;
  return column;
}

// Id (Long, fixed) then three text columns.
TableDefinition FourColumnTable(JetVersion version) {
  TableDefinition table;
  table.version = version;
  table.var_column_count = 3;
  table.columns = {MakeColumn("Id", ColumnType::kLong, 0, true, 0),
                   MakeColumn("A", ColumnType::kText, 1, false, 0),
                   MakeColumn("B", ColumnType::kText, 2, false, 1),
                   MakeColumn("C", ColumnType::kText, 3, false, 2)};
  return table;
}

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a row longer than 256 bytes by hand and checks that its jump entry lets one-byte offsets
// reach past 256.
TEST(RowTest, Jet3JumpTableGivesOffsetsPast256) {
  // 315 bytes of data: count, Id, A = 200 x 'a', B = 100 x 'b', C = 10 x 'c';
  // offsets 5, 205, 305 and the end 315 stored as low bytes, one jump entry
  // saying offset 2 is the first past 256.
  std::vector<uint8_t> row = {4, 7, 0, 0, 0};
  row.insert(row.end(), 200, 'a');
  row.insert(row.end(), 100, 'b');
  row.insert(row.end(), 10, 'c');
  // The trailer is read from the row's end backwards: null mask, variable count, jump entry, then
  // the offsets from A's out to the end offset. 305 and 315 do not fit a byte, so they are stored
  // as 49 and 59; the jump entry adds 256 to offset 2 and each later one, while 5 and 205 stay as
  // they are.
  const std::vector<uint8_t> trailer = {315 - 256,         305 - 256,       205, 5,
                                        /*jump*/ 2,        /*var count*/ 3,
                                        /*null mask*/ 0x0F};
  row.insert(row.end(), trailer.begin(), trailer.end());
  // 5 leading bytes, 310 of text and 7 of trailer; any other size means the offsets above no
  // longer describe the row.
  ASSERT_EQ(row.size(), 322u);

  const TableDefinition table = FourColumnTable(JetVersion::kJet3);
  const std::string path = "fixture.mdb";
  RowView view;
  ASSERT_TRUE(RowView::Parse(table, row, path, RowPointer{9, 1}, &view).ok());
  EXPECT_EQ(view.var_column_count(), 3u);
  FieldBytes field;
  // Id is fixed and sits right after the one-byte column count, little-endian, so 7 is its first
  // byte.
  ASSERT_TRUE(view.Field(table.columns[0], &field).ok());
  EXPECT_EQ(field.bytes.size(), 4u);
  EXPECT_EQ(field.bytes[0], 7);
  const std::string expected[] = {std::string(200, 'a'), std::string(100, 'b'),
                                  std::string(10, 'c')};
  // Jet 3 text is one byte per character, so the raw bytes equal the strings. B must come out as
  // the 100 bytes from 205 to 305, which needs the jump entry.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(view.Field(table.columns[i + 1], &field).ok());
    EXPECT_EQ(Text(field.bytes), expected[i]) << i;
  }
}

TEST(RowTest, Jet3FillerJumpAndColumnsAddedLater) {
  // A 260-byte row whose data ends at 255: its one jump entry is a filler
  // (0xFF). The row predates columns B and C: two columns, one variable.
  std::vector<uint8_t> row = {2, 1, 0, 0, 0};
  row.insert(row.end(), 250, 'a');
  // Data ends at 255, which still fits a one-byte end offset, so the row's one jump entry names no
  // offset and holds 0xFF. Mask 0x03 sets the bits of both columns the row has.
  const std::vector<uint8_t> trailer = {255, 5, /*filler*/ 0xFF, /*var count*/ 1, /*mask*/ 0x03};
  row.insert(row.end(), trailer.begin(), trailer.end());
  // 5 + 250 + 5 = 260 bytes, past 256, so the row carries the jump entry even though no offset
  // needs it.
  ASSERT_EQ(row.size(), 260u);

  const TableDefinition table = FourColumnTable(JetVersion::kJet3);
  const std::string path = "fixture.mdb";
  RowView view;
  ASSERT_TRUE(RowView::Parse(table, row, path, RowPointer{9, 2}, &view).ok());
  FieldBytes field;
  ASSERT_TRUE(view.Field(table.columns[1], &field).ok());
  EXPECT_EQ(Text(field.bytes), std::string(250, 'a'));
  // The row's column count is 2, so columns numbered 2 and 3 lie beyond it. They must read as
  // absent and null, not as an error.
  for (int i = 2; i < 4; ++i) {
    ASSERT_TRUE(view.Field(table.columns[i], &field).ok());
    EXPECT_FALSE(field.present);
    EXPECT_TRUE(field.null);
  }
}

// Jet 4: 2-byte count, Id, A = "xy" (UTF-16 "x"), B null, C = "z"; offsets
// 6, 8, 8, 10; null mask 0b1011.
std::vector<uint8_t> Jet4Row() {
  // Byte places used by the damage cases: count at 0-1, Id at 2-5, A's data at 6-7, C's at 8-9,
  // then two-byte offsets with the end at 10, C at 12, B at 14, A at 16, the variable count at 18
  // and the mask at 20, 21 bytes in all. B spans 8 to 8, zero bytes.
  return {4,
          0,
          42,
          0,
          0,
          0,
          'x',
          0,
          'z',
          0,
          /*end*/ 10,
          0,
          /*C*/ 8,
          0,
          /*B*/ 8,
          0,
          /*A*/ 6,
          0,
          /*var count*/ 3,
          0,
          /*mask*/ 0x0B};
}

TEST(RowTest, Jet4FixedVariableAndNullColumns) {
  const TableDefinition table = FourColumnTable(JetVersion::kJet4);
  const std::vector<uint8_t> row = Jet4Row();
  const std::string path = "fixture.mdb";
  RowView view;
  ASSERT_TRUE(RowView::Parse(table, row, path, RowPointer{3, 0}, &view).ok());
  FieldBytes field;
  ASSERT_TRUE(view.Field(table.columns[0], &field).ok());
  // The column count takes two bytes in Jet 4, so Id starts at byte 2 and 42 is its low byte.
  EXPECT_EQ(field.bytes[0], 42);
  ASSERT_TRUE(view.Field(table.columns[1], &field).ok());
  EXPECT_EQ(DecodeJet4Text(field.bytes), "x");
  ASSERT_TRUE(view.Field(table.columns[2], &field).ok());
  // B is within the row's four columns, so it is present, but its bit (bit 2 of 0x0B) is clear, so
  // it is null.
  EXPECT_TRUE(field.present);
  EXPECT_TRUE(field.null);
  ASSERT_TRUE(view.Field(table.columns[3], &field).ok());
  EXPECT_EQ(DecodeJet4Text(field.bytes), "z");
}

// Each case must fail either in Parse or in the first Field call that reaches the damage, and the
// loop accepts either stage. A row that passes both leaves status ok and fails the expectations.
TEST(RowTest, DamagedRowsNameThePageAndRow) {
  const TableDefinition table = FourColumnTable(JetVersion::kJet4);
  struct Case {
    const char* what;
    std::vector<uint8_t> row;
  };
  std::vector<Case> cases;
  auto backwards = Jet4Row();
  // 9 lies past C's 8, so the offsets no longer rise.
  backwards[14] = 9;  // B's offset after C's
  cases.push_back({"offsets out of order", backwards});
  auto past_table = Jet4Row();
  // 200 lies far past the 21-byte row.
  past_table[10] = 200;  // the end of data inside the offset table
  cases.push_back({"end past the data", past_table});
  auto too_many = Jet4Row();
  // 64 two-byte offsets need 128 bytes, more than the whole row.
  too_many[18] = 0x40;  // 64 variable columns
  cases.push_back({"too many variable columns", too_many});
  auto wide_mask = Jet4Row();
  // Both count bytes at 0xFF make 65535 columns, whose mask bits need 8192 bytes against the row's
  // 21.
  wide_mask[0] = 0xFF;
  wide_mask[1] = 0xFF;  // 65535 columns: a mask larger than the row
  cases.push_back({"mask larger than the row", wide_mask});
  cases.push_back({"empty row", {}});
  auto fixed_past = Jet4Row();
  fixed_past[16] = 3;  // A starts at 3: the fixed area ends inside Id
  // B and C move to 6 as well, so the offsets still rise. Only the fixed area is at fault: 1 byte
  // before A where Id needs 4.
  fixed_past[14] = 6;
  fixed_past[12] = 6;
  cases.push_back({"fixed column past the fixed area", fixed_past});
  const std::string path = "/dados/danificado.mdb";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowView view;
    Status status = RowView::Parse(table, c.row, path, RowPointer{77, 5}, &view);
    if (status.ok()) {
      FieldBytes field;
      for (const Column& column : table.columns) {
        status = view.Field(column, &field);
        if (!status.ok()) break;
      }
    }
    // Whichever stage failed, the status must carry the file, page 77 and row 5 from the pointer
    // given to Parse; "linha 5:" is how the message names the row.
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged);
    EXPECT_EQ(status.file(), "/dados/danificado.mdb");
    EXPECT_EQ(status.page(), 77u) << status.ToString();
    EXPECT_NE(status.what().find("linha 5:"), std::string::npos) << status.ToString();
  }
}

// A row whose slot holds an overflow pointer is read from elsewhere. Its data location must differ
// from its slot and name a nonzero page.
TEST(RowCursorTest, OverflowRowsAreReadWhereTheyMoved) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet3/nwind.mdb", temp.path());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
  size_t overflow_rows = 0;
  std::vector<Value> values;
  for (const TableInfo& info : db->tables()) {
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable(info.id, &table).ok());
    RowCursor cursor(*db, table);
    size_t rows = 0;
    while (cursor.Next()) {
      ++rows;
      // Values is called on every row, so a row whose data cannot be reached stops the test here.
      ASSERT_TRUE(cursor.Values(&values).ok());
      if (!cursor.overflow()) continue;
      ++overflow_rows;
      EXPECT_NE(cursor.data_location(), cursor.location());
      EXPECT_NE(cursor.data_location().page, 0u);
    }
    // Next gives false both at the end and on an error, so only status tells them apart.
    ASSERT_TRUE(cursor.status().ok()) << cursor.status().ToString();
    if (!info.system) {
      // For user tables the scan must reach exactly the stored row count.
      EXPECT_EQ(rows, table.row_count) << info.name;
    }
  }
  EXPECT_GT(overflow_rows, 0u);
}

// Reads every memo/OLE field of Clientes through its reference. The value read must be as long as
// the reference says, and each of the three kinds must occur.
TEST(LongValueTest, InlineSingleRowAndChainedValues) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet4/churn2003.mdb", temp.path());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
  TableDefinition table;
  ASSERT_TRUE(db->OpenTable("Clientes", &table).ok());
  // One counter per LongValueKind, indexed by the enum's value.
  size_t kinds[3] = {0, 0, 0};
  RowCursor cursor(*db, table);
  std::vector<uint8_t> bytes;
  std::vector<RowPointer> rows;
  std::vector<uint8_t> page;
  while (cursor.Next()) {
    for (const Column& column : table.columns) {
      if (!column.long_value()) continue;
      FieldBytes field;
      ASSERT_TRUE(cursor.Field(column, &field).ok());
      if (field.null) continue;
      LongValueRef ref;
      ASSERT_TRUE(ParseLongValueRef(field.bytes, db->path(), &ref).ok());
      ASSERT_TRUE(ReadLongValue(db->pages(), ref, &bytes, &rows).ok());
      EXPECT_EQ(bytes.size(), ref.length);
      ++kinds[static_cast<int>(ref.kind)];
      // Inline values lie in the row itself and list no LVAL rows. Every other kind lists at least
      // one, and a chain at least two.
      EXPECT_EQ(rows.empty(), ref.kind == LongValueKind::kInline);
      if (ref.kind == LongValueKind::kChain) {
        EXPECT_GE(rows.size(), 2u);
      }
      for (const RowPointer& row : rows) {
        ASSERT_TRUE(db->pages().ReadPage(row.page, &page).ok());
        // Each page holding a piece must carry "LVAL" at byte 4.
        EXPECT_EQ(std::memcmp(page.data() + 4, "LVAL", 4), 0);
      }
    }
  }
  ASSERT_TRUE(cursor.status().ok());
  EXPECT_GT(kinds[0], 0u);
  EXPECT_GT(kinds[1], 0u);
  EXPECT_GT(kinds[2], 0u);
}

// Rewrites the next pointer in the first row of a chained value, then checks that reading the
// value fails at the page where the chain goes wrong.
TEST(LongValueTest, DamagedChainsAreReported) {
  VORNEL_REQUIRE_CORPUS();
  testing::TempDir temp;
  const auto path = testing::CopyToTemp(testing::CorpusDir() / "jet4/churn2003.mdb", temp.path());
  // Find the first chained value and the offset of its first LVAL row.
  std::vector<uint8_t> header_field;
  RowPointer first;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable("Clientes", &table).ok());
    RowCursor cursor(*db, table);
    // first starts null, so the scan stops at the first row that holds a chained value.
    while (first.null() && cursor.Next()) {
      for (const Column& column : table.columns) {
        FieldBytes field;
        LongValueRef ref;
        if (!column.long_value() || !cursor.Field(column, &field).ok() || field.null ||
            !ParseLongValueRef(field.bytes, db->path(), &ref).ok() ||
            ref.kind != LongValueKind::kChain)
          continue;
        header_field.assign(field.bytes.begin(), field.bytes.end());
        first = ref.first;
        break;
      }
    }
    // The file must hold a chained value, or the cases below test nothing.
    ASSERT_FALSE(first.null());
  }
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
  std::vector<uint8_t> page;
  ASSERT_TRUE(db->pages().ReadPage(first.page, &page).ok());
  DataPage data;
  ASSERT_TRUE(DataPage::Parse(db->format(), page, first.page, db->path(), &data).ok());
  // File offset of the first piece's row: this file's pages are 4096 bytes, and the row's first
  // four bytes hold the pointer to the next piece.
  const size_t next_pointer_at = size_t{first.page} * 4096 + data.slot(first.row).start;
  // Closed before the file is rewritten below.
  db.reset();

  struct Case {
    const char* what;
    uint32_t next;
    uint32_t page;  // where the damage is reported
  };
  // A loop or an early end is reported at the first piece's page, where the bad pointer sits. A
  // jump into page 2 or past the file's end is reported at the page it names. A next pointer of 0
  // ends the chain before the stored length is read.
  const Case cases[] = {
      {"a chain back to its first row", first.ToU32(), first.page},
      {"a chain into a table definition", RowPointer{2, 0}.ToU32(), 2},
      {"a chain past the end", RowPointer{0xFFFFF, 0}.ToU32(), 0xFFFFF},
      {"a chain ending early", 0, first.page},
  };
  // Each case starts from the untouched bytes, so only its own damage is present.
  const std::vector<uint8_t> original = testing::ReadBytes(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = original;
    // Little-endian, low byte first.
    for (int i = 0; i < 4; ++i)
      bytes[next_pointer_at + i] = static_cast<uint8_t>(c.next >> (8 * i));
    db.reset();  // on Windows a file open for reading takes no writes
    {
      // trunc replaces the whole file with the damaged copy.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(Database::Open(path.string(), "", &db).ok());
    std::vector<uint8_t> value;
    // Reads through the reference saved from the sound file, so the walk starts at the same first
    // row.
    const Status status = db->ReadLongValue(header_field, &value);
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged);
    EXPECT_EQ(status.page(), c.page) << status.ToString();
    EXPECT_EQ(status.file(), path.string());
  }
}

// Jet 4 and Ace text is UTF-16LE, plain or compressed, and takes code page 0 here. Jet 3 text is
// decoded through the given code page.
TEST(TextTest, StoredTextDecodesToUtf8) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    JetVersion version;
    uint16_t code_page;
    std::string expected;
  };
  // The compressed case traced: 0xFF 0xFE opens compressed text, 'A' and 'B' take one byte each, a
  // 0 switches to two-byte units, 0x3A 0x04 is U+043A (D0 BA in UTF-8), the next 0 switches back
  // and 'C' is one byte again. 0x3D 0xD8, 0x00 0xDE is the pair D83D DE00, U+1F600; a high half
  // with no low half becomes U+FFFD.
  const Case cases[] = {
      {"UCS-2", {'O', 0, 'l', 0, 0xE1, 0}, JetVersion::kJet4, 0, "Olá"},
      {"compressed, switching to two-byte and back",
       {0xFF, 0xFE, 'A', 'B', 0, 0x3A, 0x04, 0, 'C'},
       JetVersion::kJet4,
       0,
       "AB\xD0\xBA"
       "C"},
      {"compressed Latin-1", {0xFF, 0xFE, 'c', 0xE3, 'o'}, JetVersion::kAce, 0, "cão"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, JetVersion::kJet4, 0, "\xF0\x9F\x98\x80"},
      {"lone surrogate",
       {0x3D, 0xD8, 'a', 0},
       JetVersion::kJet4,
       0,
       "\xEF\xBF\xBD"
       "a"},
      {"Windows-1252", {'c', 0xE3, 'o', 0x80}, JetVersion::kJet3, 1252, "cão€"},
      {"Windows-1251", {0xE9}, JetVersion::kJet3, 1251, "й"},
      {"undefined byte in 1252", {0x81}, JetVersion::kJet3, 1252, "\xEF\xBF\xBD"},
      // Converters that wait for a combining mark must still give the letter.
      {"Windows-1255", {0xF9, 0xEC, 0xE5, 0xED}, JetVersion::kJet3, 1255, "שלום"},
      {"Windows-1258", {'V', 0xEA, 0xF2}, JetVersion::kJet3, 1258, "Vê\xCC\xA3"},
      {"Shift-JIS", {0x93, 0xFA, 0x96, 0x7B}, JetVersion::kJet3, 932, "日本"},
      {"Shift-JIS, a lead byte without its pair",
       {'a', 0x81, 0x20},
       JetVersion::kJet3,
       932,
       "a\xEF\xBF\xBD "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.version, c.bytes, c.code_page), c.expected) << c.what;
  }
  // A four-byte UTF-8 character goes through a surrogate pair in UTF-16LE and must come back
  // unchanged.
  const std::string round_trip = "Ação \xF0\x9F\x98\x80";
  const std::string utf16 = Utf8ToUtf16Le(round_trip);
  EXPECT_EQ(Utf16LeToUtf8(std::span(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size())),
            round_trip);
}

// Jet 4 text is written as plain UTF-16LE, not compressed; Jet 3 text is written in the code page.
TEST(TextTest, TextWrittenTakesTheDatabasesForm) {
  struct Case {
    const char* what;
    std::string utf8;
    JetVersion version;
    uint16_t code_page;
    std::vector<uint8_t> expected;
  };
  // An unfinished UTF-8 sequence at the end, 0xC3 with nothing after it, also becomes one '?'.
  const Case cases[] = {
      {"UCS-2", "Olá", JetVersion::kJet4, 0, {'O', 0, 'l', 0, 0xE1, 0}},
      {"Windows-1252", "cão€", JetVersion::kJet3, 1252, {'c', 0xE3, 'o', 0x80}},
      {"Windows-1251", "й", JetVersion::kJet3, 1251, {0xE9}},
      // A character the code page lacks, whatever its UTF-8 length, is one '?'.
      {"outside the code page",
       "a\xF0\x9F\x98\x80"
       "b\xD0\xBA",
       JetVersion::kJet3,
       1252,
       {'a', '?', 'b', '?'}},
      {"broken UTF-8", "a\xC3", JetVersion::kJet3, 1252, {'a', '?'}},
  };
  for (const Case& c : cases) {
    const std::string encoded = EncodeText(c.version, c.utf8, c.code_page);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), c.expected) << c.what;
  }
}

// The column passed carries only the value's type and, for Numeric, the scale.
TEST(ValueFormatTest, EachTypeAsExportWritesIt) {
  auto value = [](ColumnType type) {
    Value v;
    v.type = type;
    v.null = false;
    return v;
  };
  struct Case {
    Value value;
    uint8_t scale;
    std::string expected;
  };
  std::vector<Case> cases;
  Value v = value(ColumnType::kBoolean);
  v.integer = 1;
  cases.push_back({v, 0, "1"});
  v = value(ColumnType::kCurrency);
  // Currency is an integer in ten-thousandths, always printed with four decimals: -12345 is
  // -1.2345 and 50 is 0.0050.
  v.integer = -12345;
  cases.push_back({v, 0, "-1.2345"});
  v.integer = 50;
  cases.push_back({v, 0, "0.0050"});
  v = value(ColumnType::kSingle);
  // 0.1f prints as 0.1, not as the float's longer binary value.
  v.single = 0.1f;
  cases.push_back({v, 0, "0.1"});
  v = value(ColumnType::kDouble);
  v.real = 1.0 / 3;
  cases.push_back({v, 0, "0.3333333333333333"});
  v = value(ColumnType::kDateTime);
  // Dates count days from 1899-12-30, with the fraction as the time of day. 36526.5 is 36526 days
  // later, 2000-01-01, plus half a day, 12:00:00.
  v.real = 0;
  cases.push_back({v, 0, "1899-12-30 00:00:00"});
  v.real = 36526.5;
  cases.push_back({v, 0, "2000-01-01 12:00:00"});
  v.real = -1.25;  // before 1899-12-30 the fraction still counts forward
  cases.push_back({v, 0, "1899-12-29 06:00:00"});
  // 0.999999999 of a day is about 86399.99991 seconds, which rounds up to midnight.
  v.real = 36526.999999999;  // rounds to the next day
  cases.push_back({v, 0, "2000-01-02 00:00:00"});
  v = value(ColumnType::kGuid);
  // The first three groups are stored little-endian and print reversed (67 45 23 01 gives
  // 01234567, AB 89 gives 89AB). The last eight bytes print in order.
  v.bytes = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  cases.push_back({v, 0, "{01234567-89AB-CDEF-0123-456789ABCDEF}"});
  v = value(ColumnType::kNumeric);
  // Byte 0 holds the sign, then come four 32-bit words from most to least significant, each
  // little-endian. 0x39, 0x30 at 13 and 14 is 0x3039 = 12345, and scale 2 puts the point two
  // digits in.
  v.bytes = std::vector<uint8_t>(17, 0);
  v.bytes[13] = 0x39;  // 12345 in the least significant word
  v.bytes[14] = 0x30;
  cases.push_back({v, 2, "123.45"});
  // 0x80 in the sign byte makes the value negative; scale 7 pads with zeros to -0.0012345.
  v.bytes[0] = 0x80;
  cases.push_back({v, 7, "-0.0012345"});
  // Cleared again, so the sign from the previous case does not carry over.
  v.bytes = std::vector<uint8_t>(17, 0);
  v.bytes[1] = 1;  // 2^96: the low byte of the most significant word
  cases.push_back({v, 0, "79228162514264337593543950336"});
  v = value(ColumnType::kBinary);
  v.bytes = {0x00, 0xAB, 0x10};
  // Lowercase hex, two digits a byte.
  cases.push_back({v, 0, "00ab10"});
  v = value(ColumnType::kText);
  v.null = true;
  cases.push_back({v, 0, ""});
  for (const Case& c : cases) {
    Column column;
    column.type = c.value.type;
    column.scale = c.scale;
    EXPECT_EQ(FormatValue(c.value, column), c.expected) << ColumnTypeName(c.value.type);
  }

  // A field holding a comma, a quote or a line break is quoted, with inner quotes doubled. A plain
  // field is written bare, and so is an empty one, which leaves only the trailing comma.
  std::string line;
  for (const char* field : {"plain", "a,b", "say \"hi\"", "two\nlines", ""}) {
    if (!line.empty()) line += ',';
    AppendCsvField(field, &line);
  }
  EXPECT_EQ(line, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",");
}

}  // namespace
}  // namespace vornel::engine

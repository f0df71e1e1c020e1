// Key bytes: numeric encodings and the property indexes rely on (key bytes
// sort like the values); text keys checked against every text key Access
// wrote in the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/format/text.h"
#include "engine/keys/index_key.h"
#include "engine/keys/row_key.h"
#include "engine/keys/text_key_codes.h"
#include "engine/read/database.h"
#include "engine/read/index_walk.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

// Copies the value's bytes as the machine stores them. The static_assert halts the build on a
// big-endian host, where these bytes would not match the little-endian fields the encoder reads.
template <typename T>
std::vector<uint8_t> LittleEndian(T value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  static_assert(std::endian::native == std::endian::little);
  return bytes;
}

std::vector<uint8_t> Encode(ColumnType type, const std::vector<uint8_t>& value,
                            bool ascending = true) {
  return EncodeKeyColumn(type, std::span<const uint8_t>(value), ascending);
}

// The compactor renumbers table ids inside keys by decoding them: every
// value comes back from its key bytes, either direction.
TEST(KeyEncoding, DecodingGivesTheValueBack) {
  struct Case {
    ColumnType type;
    std::vector<uint8_t> value;
  } cases[] = {
      {ColumnType::kBoolean, {1}},
      {ColumnType::kBoolean, {0}},
      {ColumnType::kByte, {0xC8}},
      {ColumnType::kInteger, LittleEndian<int16_t>(-300)},
      {ColumnType::kLong, LittleEndian<int32_t>(2)},
      {ColumnType::kLong, LittleEndian<int32_t>(std::numeric_limits<int32_t>::min())},
      {ColumnType::kCurrency, LittleEndian<int64_t>(-123456789012)},
      {ColumnType::kSingle, LittleEndian<float>(-1.5f)},
      {ColumnType::kDouble, LittleEndian<double>(3.25)},
      {ColumnType::kDouble, LittleEndian<double>(-0.001)},
      {ColumnType::kDateTime, LittleEndian<double>(45000.5)},
      {ColumnType::kBigInt, LittleEndian<int64_t>(std::numeric_limits<int64_t>::max())},
  };
  for (const Case& c : cases) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << ColumnTypeName(c.type) << (ascending ? " asc" : " desc"));
      // Each value is encoded, then decoded with the same type and direction, and must come back
      // byte for byte. Descending keys must therefore decode too, not only ascending ones.
      const std::vector<uint8_t> key = Encode(c.type, c.value, ascending);
      EXPECT_EQ(DecodeKeyColumn(c.type, key, ascending), c.value);
    }
  }
}

TEST(KeyEncoding, KnownValues) {
  struct Case {
    const char* name;
    ColumnType type;
    std::vector<uint8_t> value;
    bool ascending;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"Long 2", ColumnType::kLong, LittleEndian<int32_t>(2), true, {0x7F, 0x80, 0, 0, 2}},
      {"Long 0x80000008",
       ColumnType::kLong,
       LittleEndian<uint32_t>(0x80000008u),
       true,
       {0x7F, 0x00, 0, 0, 8}},
      {"Long 2 descending",
       ColumnType::kLong,
       LittleEndian<int32_t>(2),
       false,
       {0x80, 0x7F, 0xFF, 0xFF, 0xFD}},
      {"Integer -1", ColumnType::kInteger, LittleEndian<int16_t>(-1), true, {0x7F, 0x7F, 0xFF}},
      {"Byte 200 keeps its top bit", ColumnType::kByte, {200}, true, {0x7F, 200}},
      {"Currency 1.0000",
       ColumnType::kCurrency,
       LittleEndian<int64_t>(10000),
       true,
       {0x7F, 0x80, 0, 0, 0, 0, 0, 0x27, 0x10}},
      {"BigInt -1",
       ColumnType::kBigInt,
       LittleEndian<int64_t>(-1),
       true,
       {0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Double 1.0",
       ColumnType::kDouble,
       LittleEndian<double>(1.0),
       true,
       {0x7F, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"Double -1.0 inverted",
       ColumnType::kDouble,
       LittleEndian<double>(-1.0),
       true,
       {0x7F, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Double -1.0 descending",
       ColumnType::kDouble,
       LittleEndian<double>(-1.0),
       false,
       {0x80, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"Single 0.5",
       ColumnType::kSingle,
       LittleEndian<float>(0.5f),
       true,
       {0x7F, 0xBF, 0x00, 0, 0}},
      {"Date 1899-12-30",
       ColumnType::kDateTime,
       LittleEndian<double>(0.0),
       true,
       {0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"Boolean true", ColumnType::kBoolean, {1}, true, {0x7F, 0x00}},
      {"Boolean false", ColumnType::kBoolean, {0}, true, {0x7F, 0xFF}},
      {"Boolean true descending", ColumnType::kBoolean, {1}, false, {0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.type, c.value, c.ascending), c.expected) << c.name;
    // The encoded size is fixed per type: 1 marker byte plus the value's width. That is 2 for Byte
    // and Boolean, 3 for Integer, 5 for Long and Single, and 9 for the 8-byte types.
    EXPECT_EQ(c.expected.size(), EncodedKeyColumnSize(c.type)) << c.name;
  }
}

// Null is a single byte whatever the type: 00 ascending and FF descending. Each sorts beyond the
// 7F or 80 marker of any value in the same direction.
TEST(KeyEncoding, NullIsOneByteForEveryType) {
  for (ColumnType type : {ColumnType::kLong, ColumnType::kDouble, ColumnType::kByte}) {
    EXPECT_EQ(EncodeKeyColumn(type, std::nullopt, true), std::vector<uint8_t>{0x00});
    EXPECT_EQ(EncodeKeyColumn(type, std::nullopt, false), std::vector<uint8_t>{0xFF});
  }
}

// Appending keeps the bytes already present. Long 5 adds 7F 80 00 00 05 and a null Integer adds
// one 00, for 6 bytes in all.
TEST(KeyEncoding, AppendBuildsMultiColumnKeys) {
  std::vector<uint8_t> key;
  auto id = LittleEndian<int32_t>(5);
  AppendKeyColumn(ColumnType::kLong, std::span<const uint8_t>(id), true, &key);
  AppendKeyColumn(ColumnType::kInteger, std::nullopt, true, &key);
  EXPECT_EQ(key, (std::vector<uint8_t>{0x7F, 0x80, 0, 0, 5, 0x00}));
}

// Keys must sort (as unsigned bytes) like their values, nulls first, and the
// other way round when descending.
template <typename T>
void ExpectOrderPreserved(ColumnType type, std::vector<T> values) {
  // Values are sorted first, so the keys are built in value order, with the null key placed ahead
  // of them all.
  std::sort(values.begin(), values.end());
  for (bool ascending : {true, false}) {
    std::vector<std::vector<uint8_t>> keys{EncodeKeyColumn(type, std::nullopt, ascending)};
    for (T v : values) keys.push_back(Encode(type, LittleEndian(v), ascending));
    for (size_t i = 1; i < keys.size(); ++i) {
      // The comparison is strict, so two different values that shared a key would fail.
      if (ascending)
        EXPECT_LT(keys[i - 1], keys[i]) << "value index " << i;
      else
        EXPECT_GT(keys[i - 1], keys[i]) << "value index " << i;
    }
  }
}

TEST(KeyEncoding, KeysSortLikeValues) {
  ExpectOrderPreserved<int32_t>(
      ColumnType::kLong, {std::numeric_limits<int32_t>::min(), -70000, -1, 0, 1, 255, 256, 70000,
                          std::numeric_limits<int32_t>::max()});
  ExpectOrderPreserved<int16_t>(ColumnType::kInteger, {-32768, -300, -1, 0, 1, 300, 32767});
  ExpectOrderPreserved<uint8_t>(ColumnType::kByte, {0, 1, 127, 128, 255});
  ExpectOrderPreserved<int64_t>(ColumnType::kBigInt,
                                {std::numeric_limits<int64_t>::min(), -1, 0, 1LL << 40});
  // Huge, tiny and zero doubles of both signs are included. Order across zero and among negatives
  // only holds if negative values have all their bits inverted.
  ExpectOrderPreserved<double>(ColumnType::kDouble,
                               {-1e300, -2.5, -1e-300, 0.0, 1e-300, 3.25, 1e300});
  ExpectOrderPreserved<float>(ColumnType::kSingle, {-3.5f, -0.25f, 0.0f, 0.25f, 1e30f});
}

// Text, Guid and Numeric are not numeric key types; their keys are built elsewhere or refused.
TEST(KeyEncoding, OnlyNumericTypesAreBuiltHere) {
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kLong));
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kBigInt));
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kBoolean));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kText));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kGuid));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kNumeric));
}

// Segments of 8 bytes, each closed by 9 (more follow) or by its length.
TEST(BinaryKeys, SegmentsNullDescendingAndRefusal) {
  using Bytes = std::vector<uint8_t>;
  // Nine bytes fill one 8-byte segment, closed by 9, and leave one byte for a second segment
  // padded with zeros and closed by its length, 1.
  const Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    const char* name;
    std::optional<Bytes> value;
    bool ascending;
    std::optional<Bytes> expected;  // nullopt: refused
  } cases[] = {
      {"two bytes", Bytes{0x41, 0x42}, true, Bytes{0x7F, 0x41, 0x42, 0, 0, 0, 0, 0, 0, 2}},
      {"one whole segment", Bytes(8, 0xAA), true,
       Bytes{0x7F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 8}},
      {"a segment and one byte", nine, true,
       Bytes{0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"null", std::nullopt, true, Bytes{0x00}},
      {"descending", Bytes{0x41}, false,
       Bytes{0x80, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"empty", Bytes{}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x55 stands for an earlier key column. It must survive, and on refusal it must be all the
    // key holds.
    std::vector<uint8_t> key = {0x55};  // a column before it stays
    std::optional<std::span<const uint8_t>> value;
    if (c.value) value = *c.value;
    // The return value reports whether the column was appended. Two bytes give 41 42, six zero
    // bytes, then 2. Descending complements everything, so 0x41 becomes BE and the length 1
    // becomes FE. Empty input is refused.
    EXPECT_EQ(AppendBinaryKeyColumn(value, c.ascending, &key), c.expected.has_value());
    Bytes expected = {0x55};
    if (c.expected) expected.insert(expected.end(), c.expected->begin(), c.expected->end());
    EXPECT_EQ(key, expected);
  }
}

// Each case names a sort order, a text, a direction, and either the exact key bytes or nullopt
// when the encoder must refuse. The two legacy cases for Table1 and tABLE1 show case does not
// change the key.
TEST(TextKeys, KnownValuesAndRefusals) {
  struct Case {
    const char* name;
    TextKeyOrder order;
    std::optional<std::string> text;
    bool ascending;
    std::optional<std::vector<uint8_t>> expected;  // nullopt: refused
  } cases[] = {
      {"Jet 3 'Tables'", TextKeyOrder::kJet3General, "Tables", true,
       std::vector<uint8_t>{0x7F, 0x77, 0x60, 0x61, 0x6D, 0x66, 0x76, 0x00}},
      {"legacy 'Table1'", TextKeyOrder::kGeneralLegacy, "Table1", true,
       std::vector<uint8_t>{0x7F, 0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x38, 0x01, 0x00}},
      {"legacy ignores case", TextKeyOrder::kGeneralLegacy, "tABLE1", true,
       std::vector<uint8_t>{0x7F, 0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x38, 0x01, 0x00}},
      {"2010 'b_1'", TextKeyOrder::kGeneral, "b_1", true,
       std::vector<uint8_t>{0x7F, 0x0E, 0x09, 0x07, 0x44, 0x0D, 0x19, 0x01, 0x00}},
      {"null", TextKeyOrder::kGeneral, std::nullopt, true, std::vector<uint8_t>{0x00}},
      // Keys Access wrote (jet4/churn2003.mdb, ace/churn2010.accdb).
      {"legacy accented letter", TextKeyOrder::kGeneralLegacy, "Ana João 1126", true,
       std::vector<uint8_t>{0x7F, 0x4A, 0x62, 0x4A, 0x07, 0x5B, 0x64, 0x4A, 0x64, 0x07, 0x38, 0x38,
                            0x3A, 0x42, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x19, 0x00}},
      {"accented capital", TextKeyOrder::kGeneral, "Ana Élida 1293", true,
       std::vector<uint8_t>{0x7F, 0x0E, 0x02, 0x0E, 0x70, 0x0E, 0x02, 0x07, 0x02,
                            0x0E, 0x21, 0x0E, 0x48, 0x0E, 0x32, 0x0E, 0x1A, 0x0E,
                            0x02, 0x07, 0x02, 0x0D, 0x19, 0x0D, 0x1A, 0x0D, 0x21,
                            0x0D, 0x1B, 0x01, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00}},
      // From the published tables: two accents, and ü, which the 2010
      // order keys as "ue".
      {"2010 'Conceição'", TextKeyOrder::kGeneral, "Conceição", true,
       std::vector<uint8_t>{0x7F, 0x0E, 0x0A, 0x0E, 0x7C, 0x0E, 0x70, 0x0E, 0x0A, 0x0E,
                            0x21, 0x0E, 0x32, 0x0E, 0x0A, 0x0E, 0x02, 0x0E, 0x7C, 0x01,
                            0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x1C, 0x19, 0x00}},
      {"legacy 'MÜLLER'", TextKeyOrder::kGeneralLegacy, "MÜLLER", true,
       std::vector<uint8_t>{0x7F, 0x60, 0x6F, 0x5E, 0x5E, 0x51, 0x69, 0x01, 0x02, 0x13, 0x00}},
      {"2010 letter keyed as two", TextKeyOrder::kGeneral, "Müller", true, std::nullopt},
      {"letter keyed as two", TextKeyOrder::kGeneralLegacy, "Straße", true, std::nullopt},
      // Keys Access 97 wrote (tests/data/jet3/testIndexCodesV1997.mdb).
      {"Jet 3 'São Paulo'", TextKeyOrder::kJet3General, "São Paulo", true,
       std::vector<uint8_t>{0x7F, 0x76, 0x60, 0x72, 0x11, 0x73, 0x60, 0x78, 0x6D, 0x72, 0x02,
                            0x70}},
      {"Jet 3, two accents", TextKeyOrder::kJet3General, "Spécialités du monde", true,
       std::vector<uint8_t>{0x7F, 0x76, 0x73, 0x66, 0x62, 0x6A, 0x60, 0x6D, 0x6A,
                            0x77, 0x66, 0x76, 0x11, 0x64, 0x78, 0x11, 0x6F, 0x72,
                            0x70, 0x64, 0x66, 0x02, 0x42, 0x22, 0x24, 0x00}},
      {"Jet 3 letter keyed as two", TextKeyOrder::kJet3General, "Straße", true, std::nullopt},
      {"legacy two-byte sign beside an accent", TextKeyOrder::kGeneralLegacy, "a_é", true,
       std::nullopt},
      {"control character", TextKeyOrder::kGeneralLegacy,
       "\x03"
       "DirData",
       true, std::nullopt},
      {"character keyed apart", TextKeyOrder::kGeneral, "O'Brien", true, std::nullopt},
      {"empty", TextKeyOrder::kJet3General, "", true, std::nullopt},
      {"trailing space", TextKeyOrder::kJet3General, "Frankfurt a.M. ", true, std::nullopt},
      {"descending", TextKeyOrder::kGeneralLegacy, "Table1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> key{0xAA};  // what came before stays
    const bool built = AppendTextKeyColumn(c.order, c.text, c.ascending, &key);
    // ASSERT rather than EXPECT stops at the first wrong verdict, because the byte comparison
    // after it would mean nothing.
    ASSERT_EQ(built, c.expected.has_value());
    std::vector<uint8_t> expected{0xAA};
    if (c.expected) expected.insert(expected.end(), c.expected->begin(), c.expected->end());
    EXPECT_EQ(key, expected);
  }
}

// The proof of the text codes and of Binary keys: every entry of every
// index with a Text or Binary column, in every corpus and fixture database
// and those of tests/data (Access's keys of every Jet 3 character among
// them), is rebuilt from its row, and
// wherever the encoder builds the whole key it must be the stored key byte
// for byte. The codes no key here shows come from the published tables
// (text_key_codes.h); how many the corpus met is printed.
TEST(TextKeys, EveryKeyAccessWroteIsRebuiltFromItsRow) {
  // Every database in the corpus, the fixtures folder and VORNEL_TEST_DATA is opened. A folder
  // that is missing is skipped.
  VORNEL_REQUIRE_CORPUS();
  std::vector<std::filesystem::path> files = testing::CorpusDatabases();
  for (const std::filesystem::path& folder :
       {testing::FixturesDir(), std::filesystem::path(VORNEL_TEST_DATA)}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(folder))
      if (file.path().extension() == ".mdb" || file.path().extension() == ".accdb")
        files.push_back(file.path());
  }
  std::map<TextKeyOrder, size_t> checked_by_order;
  size_t checked_binary = 0;
  std::set<char32_t> accented_met;  // in keys of the Jet 4/ACE orders rebuilt whole
  std::map<TextKeyOrder, std::set<char>> characters_met;
  testing::TempDir dir;
  for (const std::filesystem::path& original : files) {
    SCOPED_TRACE(original.string());
    // Each database is opened from a copy in the temporary folder rather than from its own path.
    const std::filesystem::path path = testing::CopyToTemp(original, dir.path());
    std::unique_ptr<Database> db;
    // An empty password is tried first, then "password". A file that neither opens fails the test.
    if (!Database::Open(path.string(), "", &db).ok()) {
      ASSERT_TRUE(Database::Open(path.string(), "password", &db).ok());
    }
    // The text settings come from the header: the sort order (which may be absent), the version
    // and the code page.
    const TextKeys text = TextKeys::Of(db->header());
    size_t checked = 0, refused = 0;
    for (const TableInfo& info : db->tables()) {
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.id, &table).ok()) << info.name;
      // Rows are kept by location so that each index entry's row pointer can find its row.
      std::unordered_map<uint32_t, std::vector<uint8_t>> rows;  // by listed place
      RowCursor cursor(*db, table);
      while (cursor.Next())
        rows.emplace(cursor.location().ToU32(),
                     std::vector<uint8_t>(cursor.raw_row().begin(), cursor.raw_row().end()));
      ASSERT_TRUE(cursor.status().ok()) << cursor.status().message();
      for (const RealIndex& index : table.real_indexes) {
        const std::vector<const Column*> columns = KeyColumns(table, index);
        std::set<ColumnType> types;
        for (const Column* column : columns) types.insert(column->value_type());
        // Indexes with no Text or Binary column are skipped; numeric keys are covered by the tests
        // above.
        if (!types.contains(ColumnType::kText) && !types.contains(ColumnType::kBinary)) continue;
        IndexCursor entries(db->pages(), index.first_page, table.page);
        RowKey key;
        while (entries.Next()) {
          const auto row = rows.find(entries.row().ToU32());
          // Every entry must point to a row that the table scan found.
          ASSERT_NE(row, rows.end()) << info.name << ": an entry names no live row";
          RowView view;
          ASSERT_TRUE(RowView::Parse(table, row->second, path.string(), entries.row(), &view).ok());
          BuildRowKey(index, columns, view, text, &key);
          ASSERT_FALSE(key.unreadable);
          // built counts the columns encoded. Fewer than the index has means the encoder refused
          // one, so the key is counted as refused and not compared.
          if (key.built < columns.size()) {
            ++refused;
            continue;
          }
          const std::vector<uint8_t> stored(entries.key().begin(), entries.key().end());
          ASSERT_EQ(key.bytes, stored) << info.name << ", index " << index.number;
          ++checked;
          // A key that mixes Binary with other columns also counts toward the Binary total.
          if (types.contains(ColumnType::kBinary)) ++checked_binary;
          FieldBytes text_field;
          for (const Column* column : columns) {
            if (column->value_type() != ColumnType::kText ||
                !view.Field(*column, &text_field).ok() || text_field.null)
              continue;
            const std::string value = DecodeText(text.version, text_field.bytes, text.code_page);
            // The loop finds two-byte UTF-8 sequences (a lead of 110xxxxx) and joins 5 + 6 bits
            // into a code point. For example, C3 89 gives (3 << 6) | 9 = 0xC9.
            for (size_t at = 0; at + 1 < value.size(); ++at) {
              const auto lead = static_cast<uint8_t>(value[at]);
              if ((lead & 0xE0) != 0xC0) continue;
              auto letter = static_cast<char32_t>((lead & 0x1F) << 6 |
                                                  (static_cast<uint8_t>(value[at + 1]) & 0x3F));
              // Latin-1 capitals in 0xC0–0xDE, other than 0xD7, become small letters by adding
              // 0x20, so 0xC9 becomes 0xE9. Each letter is then counted once whatever its case.
              if (letter >= 0xC0 && letter <= 0xDE && letter != 0xD7) letter += 0x20;
              accented_met.insert(letter);
            }
          }
          FieldBytes field;
          for (const Column* column : columns) {
            if (column->value_type() != ColumnType::kText || !view.Field(*column, &field).ok() ||
                field.null)
              continue;
            // ASCII capitals are lowered, so a code listed in lower case is matched by either
            // case. Other bytes are kept as they stand.
            for (char c : DecodeText(text.version, field.bytes, text.code_page))
              characters_met[*text.order].insert(
                  static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
          }
        }
        ASSERT_TRUE(entries.status().ok()) << entries.status().message();
      }
    }
    // Only databases whose header gives a sort order add to the count for that order.
    if (text.order) checked_by_order[*text.order] += checked;
    std::cout << "[ text keys ] " << original.filename().string() << ": " << checked
              << " rebuilt byte for byte, " << refused << " refused\n";
  }
  // At least one Binary key must have been rebuilt whole somewhere, or the Binary encoder was
  // never proven.
  EXPECT_GT(checked_binary, 0u) << "no Binary key checked";
  std::cout << "[ binary keys ] " << checked_binary << " rebuilt byte for byte\n";
  size_t accented_shown = 0;
  // This counts how many letters of kGeneralAccentedLetters appeared in keys rebuilt whole. The
  // count is printed, not checked.
  for (const AccentedLetter& letter : kGeneralAccentedLetters)
    accented_shown += accented_met.contains(letter.letter);
  std::cout << "[ text keys ] accented letters met in keys rebuilt whole: " << accented_shown
            << " of " << std::size(kGeneralAccentedLetters) << "\n";
  for (TextKeyOrder order :
       {TextKeyOrder::kJet3General, TextKeyOrder::kGeneralLegacy, TextKeyOrder::kGeneral}) {
    SCOPED_TRACE(static_cast<int>(order));
    // Each of the three orders must have at least one key rebuilt whole, so the databases must
    // include every order.
    EXPECT_GT(checked_by_order[order], 0u);
    size_t shown = 0;
    // A code counts as met when its character appeared in a rebuilt key of that order.
    for (const TextKeyCode& code : TextKeyCodes(order))
      shown += characters_met[order].contains(code.character);
    std::cout << "[ text keys ] order " << static_cast<int>(order) << ": " << shown << " of "
              << TextKeyCodes(order).size() << " codes met in keys rebuilt whole\n";
    // tests/data's Jet 3 database keys every character Access sorts.
    if (order == TextKeyOrder::kJet3General) {
      EXPECT_EQ(shown, TextKeyCodes(order).size());
    }
  }
}

}  // namespace
}  // namespace vornel::engine

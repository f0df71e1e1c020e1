// Numeric key bytes: known encodings, and the property indexes rely on (key
// bytes sort like the values).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/index_key.h"

namespace vornel::engine {
namespace {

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
      SCOPED_TRACE(::testing::Message() << ColumnTypeName(c.type) << (ascending ? " asc" : " desc"));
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
      {"Long 0x80000008", ColumnType::kLong, LittleEndian<uint32_t>(0x80000008u), true,
       {0x7F, 0x00, 0, 0, 8}},
      {"Long 2 descending", ColumnType::kLong, LittleEndian<int32_t>(2), false,
       {0x80, 0x7F, 0xFF, 0xFF, 0xFD}},
      {"Integer -1", ColumnType::kInteger, LittleEndian<int16_t>(-1), true, {0x7F, 0x7F, 0xFF}},
      {"Byte 200 keeps its top bit", ColumnType::kByte, {200}, true, {0x7F, 200}},
      {"Currency 1.0000", ColumnType::kCurrency, LittleEndian<int64_t>(10000), true,
       {0x7F, 0x80, 0, 0, 0, 0, 0, 0x27, 0x10}},
      {"BigInt -1", ColumnType::kBigInt, LittleEndian<int64_t>(-1), true,
       {0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Double 1.0", ColumnType::kDouble, LittleEndian<double>(1.0), true,
       {0x7F, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"Double -1.0 inverted", ColumnType::kDouble, LittleEndian<double>(-1.0), true,
       {0x7F, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Double -1.0 descending", ColumnType::kDouble, LittleEndian<double>(-1.0), false,
       {0x80, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"Single 0.5", ColumnType::kSingle, LittleEndian<float>(0.5f), true,
       {0x7F, 0xBF, 0x00, 0, 0}},
      {"Date 1899-12-30", ColumnType::kDateTime, LittleEndian<double>(0.0), true,
       {0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"Boolean true", ColumnType::kBoolean, {1}, true, {0x7F, 0x00}},
      {"Boolean false", ColumnType::kBoolean, {0}, true, {0x7F, 0xFF}},
      {"Boolean true descending", ColumnType::kBoolean, {1}, false, {0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.type, c.value, c.ascending), c.expected) << c.name;
    EXPECT_EQ(c.expected.size(), EncodedKeyColumnSize(c.type)) << c.name;
  }
}

TEST(KeyEncoding, NullIsOneByteForEveryType) {
  for (ColumnType type : {ColumnType::kLong, ColumnType::kDouble, ColumnType::kByte}) {
    EXPECT_EQ(EncodeKeyColumn(type, std::nullopt, true), std::vector<uint8_t>{0x00});
    EXPECT_EQ(EncodeKeyColumn(type, std::nullopt, false), std::vector<uint8_t>{0xFF});
  }
}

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
  std::sort(values.begin(), values.end());
  for (bool ascending : {true, false}) {
    std::vector<std::vector<uint8_t>> keys{EncodeKeyColumn(type, std::nullopt, ascending)};
    for (T v : values) keys.push_back(Encode(type, LittleEndian(v), ascending));
    for (size_t i = 1; i < keys.size(); ++i) {
      if (ascending)
        EXPECT_LT(keys[i - 1], keys[i]) << "value index " << i;
      else
        EXPECT_GT(keys[i - 1], keys[i]) << "value index " << i;
    }
  }
}

TEST(KeyEncoding, KeysSortLikeValues) {
  ExpectOrderPreserved<int32_t>(ColumnType::kLong, {std::numeric_limits<int32_t>::min(), -70000,
                                                       -1, 0, 1, 255, 256, 70000,
                                                       std::numeric_limits<int32_t>::max()});
  ExpectOrderPreserved<int16_t>(ColumnType::kInteger, {-32768, -300, -1, 0, 1, 300, 32767});
  ExpectOrderPreserved<uint8_t>(ColumnType::kByte, {0, 1, 127, 128, 255});
  ExpectOrderPreserved<int64_t>(ColumnType::kBigInt,
                                {std::numeric_limits<int64_t>::min(), -1, 0, 1LL << 40});
  ExpectOrderPreserved<double>(ColumnType::kDouble, {-1e300, -2.5, -1e-300, 0.0, 1e-300, 3.25,
                                                        1e300});
  ExpectOrderPreserved<float>(ColumnType::kSingle, {-3.5f, -0.25f, 0.0f, 0.25f, 1e30f});
}

TEST(KeyEncoding, OnlyNumericTypesAreBuiltHere) {
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kLong));
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kBigInt));
  EXPECT_TRUE(IsNumericKeyType(ColumnType::kBoolean));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kText));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kGuid));
  EXPECT_FALSE(IsNumericKeyType(ColumnType::kNumeric));
}

}  // namespace
}  // namespace vornel::engine

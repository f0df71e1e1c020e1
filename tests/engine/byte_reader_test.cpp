// The cursor parsers of on-disk structures read with: reads advance in the
// byte order they name, and the first read that would leave the bytes fails
// without moving, so offset() still says where the structure fell short.
#include "engine/util/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornel::engine {
namespace {

TEST(ByteCursorTest, ReadsAdvanceUntilOneDoesNotFit) {
  const std::vector<uint8_t> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12,
                                      0xFE, 0xFF, 0xFF, 0xFF, 'a',  'b'};
  ByteCursor cursor(bytes);
  EXPECT_EQ(cursor.U8(), 0x01);
  EXPECT_EQ(cursor.U16LE(), 0x1234);
  EXPECT_EQ(cursor.U32LE(), 0x12345678u);
  EXPECT_EQ(cursor.I32LE(), -2);
  EXPECT_EQ(cursor.offset(), 11u);
  EXPECT_TRUE(cursor.Has(2));
  EXPECT_FALSE(cursor.Has(3));
  ByteCursor ahead = cursor;  // a copy reads on without moving the original
  EXPECT_EQ(ahead.U16LE(), 'a' | 'b' << 8);
  EXPECT_EQ(cursor.offset(), 11u);

  EXPECT_TRUE(cursor.Bytes(3).empty());
  EXPECT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.offset(), 11u) << "a failed read does not move";
  EXPECT_EQ(cursor.U8(), 0) << "once failed, every read gives 0";
  EXPECT_FALSE(cursor.ok());
}

}  // namespace
}  // namespace vornel::engine

// Column types and their traits: one row per type says everything the
// engine does differently for it (its name, the bytes it takes in a row, how
// its value decodes and is written out, how its index key is built, whether
// its value lives outside the row). Readers, the export, the key encoder and
// the compactor consult this table instead of switching on the type; adding
// a type means adding its row (and, when no existing way fits, a decoder).
//
//  type         code  stored  decodes as      written as   key        long
//  Boolean      0x01  0 (*)   boolean         0/1          boolean    no
//  Byte         0x02  1       unsigned int    integer      unsigned   no
//  Integer      0x03  2       signed int      integer      signed     no
//  Long         0x04  4       signed int      integer      signed     no
//  Currency     0x05  8       signed int      currency     signed     no
//  Single       0x06  4       single          shortest     floating   no
//  Double       0x07  8       double          shortest     floating   no
//  DateTime     0x08  8       double          date         floating   no
//  Binary       0x09  var     bytes           hex          as found   no
//  Text         0x0A  var     text            text         as found   no
//  OLE          0x0B  var     bytes           hex          as found   yes
//  Memo         0x0C  var     text            text         as found   yes
//  GUID         0x0F  16      bytes           {guid}       as found   no
//  Numeric      0x10  17      bytes           decimal      as found   no
//  Complex      0x12  4       signed int      integer      as found   no
//  BigInt       0x13  8       signed int      integer      signed     no
//  DateTimeExt  0x14  var     bytes           hex          as found   no
// (*) a Boolean's value is its null-mask bit. Unknown codes read as bytes.
#pragma once

#include <cstdint>

namespace vornel::engine {

enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kUnknown0D = 0x0D,
  kGuid = 0x0F,
  kNumeric = 0x10,
  kComplex = 0x12,  // ACE multi-value / attachment column: a 4-byte id
  kBigInt = 0x13,
  kDateTimeExt = 0x14,  // Access 2019+: 42 bytes of text
};

// How a value's bytes become a Value.
enum class ValueDecoding : uint8_t {
  kBoolean,          // integer 0/1
  kUnsignedInteger,  // integer, little-endian, stored size
  kSignedInteger,    // integer, little-endian two's complement, stored size
  kSingle,           // single
  kDouble,           // real
  kText,             // text, in the version's encoding
  kBytes,            // bytes as stored
};

// How the export writes a value.
enum class ValueWriting : uint8_t {
  kBoolean,   // 1 / 0
  kInteger,   // decimal
  kCurrency,  // 1/10000 units, 4 decimals
  kShortest,  // the shortest decimal that reads back to the same float
  kDate,      // YYYY-MM-DD HH:MM:SS
  kText,      // as is (quoted as CSV needs)
  kGuid,      // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  kNumeric,   // exact decimal with the column's scale
  kHex,       // lowercase hex
};

// How a value's index key bytes are built (index_key.h).
enum class KeyEncoding : uint8_t {
  kAsFound,   // depends on the sort order: bytes reused, never built
  kBoolean,   // 0x00 true, 0xFF false
  kUnsigned,  // big-endian
  kSigned,    // big-endian, sign bit flipped
  kFloating,  // big-endian IEEE, sign bit flipped or every byte inverted
};

struct ColumnTypeTraits {
  ColumnType type;
  const char* name;
  uint32_t stored_size;  // bytes in a row's fixed area; 0: variable, or Boolean
  ValueDecoding decoding;
  ValueWriting writing;
  KeyEncoding key;
  bool long_value;  // memo/OLE: the row holds a 12-byte header (long_value.h)
};

// The traits of `type`; an unknown code gets a row that reads it as bytes.
const ColumnTypeTraits& TraitsOf(ColumnType type);

// Whether `type` has a row of its own in the table.
bool IsKnownColumnType(ColumnType type);

const char* ColumnTypeName(ColumnType type);
// Fixed size in a row of a fixed-length type, 0 for variable ones.
uint32_t FixedSizeOf(ColumnType type);

}  // namespace vornel::engine

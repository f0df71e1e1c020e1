// Index key bytes of numeric, Date/Time and Boolean columns.
//
// A key is its columns' encodings one after another. One column:
//
//   null value            one byte: 0x00 (ascending) / 0xFF (descending)
//   any other value       flag byte 0x7F, then the value bytes:
//     Byte                the byte as is
//     Integer, Long,      big-endian, sign bit flipped (so negative values
//     Currency, BigInt    sort first)
//     Single, Double,     big-endian IEEE; sign bit clear: sign bit flipped;
//     Date/Time           sign bit set: every byte inverted
//     Boolean             0x00 true, 0xFF false
//   descending column     every byte of the ascending form inverted (flag
//                         0x80, null 0xFF)
//
//   Long 2 ascending  = 7F 80 00 00 02      Long -2147483640 = 7F 00 00 00 08
//
// Text, GUID and binary keys depend on the database's sort order; their
// bytes are reused as found, never built here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vornel::engine {

// The column types encoded here, with their Jet column type codes.
enum class KeyColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBigInt = 0x13,
};

// The key type for a Jet column type code, or nullopt when its keys are not
// built here (text, binary, GUID, Decimal, long values...).
std::optional<KeyColumnType> KeyColumnTypeOf(uint8_t jet_column_type);

// Bytes of a value as stored in a row: 1 for Boolean (0 false, else true),
// 1, 2, 4, 8, 4, 8, 8, 8 for the others.
size_t KeyValueSize(KeyColumnType type);

// Bytes one non-null column takes in a key: the flag byte and the value.
size_t EncodedKeyColumnSize(KeyColumnType type);

// Appends one column's key bytes to `key`. `value` is the column's value as
// stored in a row (little-endian, exactly KeyValueSize(type) bytes), or
// nullopt for null.
void AppendKeyColumn(KeyColumnType type, std::optional<std::span<const uint8_t>> value,
                     bool ascending, std::vector<uint8_t>* key);

// The key bytes of one column alone.
std::vector<uint8_t> EncodeKeyColumn(KeyColumnType type,
                                     std::optional<std::span<const uint8_t>> value,
                                     bool ascending);

}  // namespace vornel::engine

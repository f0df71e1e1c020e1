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

#include "engine/table_definition.h"

namespace vornel::engine {

// Whether keys of `type` are built here: Boolean, Byte, Integer, Long,
// Currency, Single, Double, Date/Time and BigInt.
bool IsNumericKeyType(ColumnType type);

// Bytes of a numeric key type's value as stored in a row; a Boolean's value
// (its null-mask bit) is passed as one byte, 0 false, else true.
size_t KeyValueSize(ColumnType type);

// Bytes one non-null column takes in a key: the flag byte and the value.
size_t EncodedKeyColumnSize(ColumnType type);

// Appends one column's key bytes to `key`. `type` must be a numeric key
// type; `value` is the column's value as stored in a row (little-endian,
// exactly KeyValueSize(type) bytes), or nullopt for null.
void AppendKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value,
                     bool ascending, std::vector<uint8_t>* key);

// The value, as stored in a row, of one non-null column's key bytes
// (`encoded`: EncodedKeyColumnSize(type) bytes starting with the flag byte);
// the inverse of AppendKeyColumn.
std::vector<uint8_t> DecodeKeyColumn(ColumnType type, std::span<const uint8_t> encoded,
                                     bool ascending);

// The key bytes of one column alone.
std::vector<uint8_t> EncodeKeyColumn(ColumnType type,
                                     std::optional<std::span<const uint8_t>> value,
                                     bool ascending);

}  // namespace vornel::engine

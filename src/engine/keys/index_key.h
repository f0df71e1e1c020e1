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
// Text keys depend on the database's sort order. Those built here (the
// General order of Jet 3, "General legacy" and the 2010 "General" of Jet 4
// and ACE, in text_key_codes.h) are, for an ascending Text column:
//
//   flag 0x7F, each character's code, then the end: 0x00 (Jet 3) or
//   0x01 0x00 (Jet 4/ACE)        "Table1" legacy = 7F 6D 4A 4C 5E 51 38 01 00
//
// Case is ignored (a capital has its small letter's code). Only characters
// whose codes were checked against keys Access wrote are encoded, and in the
// Jet 4/ACE orders a few accented letters (text_key_codes.h); a value with
// any other character (other accents, control characters, most
// punctuation: their keys carry more than the characters' codes), an empty value, one
// ending with a space (Access drops trailing spaces from keys) and a
// descending column are refused, and such a key must be reused as found.
//
// Binary keys (checked against the keys of MSysACEs.SID, in every file of
// the corpus): flag 0x7F, then the value's bytes in segments of 8, the last
// padded with zeros, each followed by 0x09 when another follows, else by
// the number of bytes it holds      "AB" = 7F 41 42 00 00 00 00 00 00 02
// (descending: every byte inverted, as above). An empty value is refused.
// GUID keys (no index over a GUID in the corpus shows them) and Numeric
// (decimal) keys are never built here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/format/header_page.h"
#include "engine/format/table_definition.h"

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
void AppendKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value, bool ascending,
                     std::vector<uint8_t>* key);

// The value, as stored in a row, of one non-null column's key bytes
// (`encoded`: EncodedKeyColumnSize(type) bytes starting with the flag byte);
// the inverse of AppendKeyColumn.
std::vector<uint8_t> DecodeKeyColumn(ColumnType type, std::span<const uint8_t> encoded,
                                     bool ascending);

// The key bytes of one column alone.
std::vector<uint8_t> EncodeKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value,
                                     bool ascending);

// Appends the key bytes of one Binary column whose value is as stored in a
// row, or nullopt for null. False, `key` untouched, when the value is
// refused (empty).
bool AppendBinaryKeyColumn(std::optional<std::span<const uint8_t>> value, bool ascending,
                           std::vector<uint8_t>* key);

// The sort orders whose text keys are built here.
enum class TextKeyOrder : uint8_t { kJet3General, kGeneralLegacy, kGeneral };

// The order of a database's text keys; nullopt when it is not built here.
std::optional<TextKeyOrder> TextKeyOrderOf(const DatabaseHeader& header);

// The sort order ("collation") every text column of a built order declares.
inline constexpr uint16_t kGeneralSortOrder = 0x0409;

// Appends the key bytes of one Text column whose value is `text` (UTF-8),
// or nullopt for null. False, `key` untouched, when the value is refused
// (see above).
bool AppendTextKeyColumn(TextKeyOrder order, std::optional<std::string_view> text, bool ascending,
                         std::vector<uint8_t>* key);

}  // namespace vornel::engine

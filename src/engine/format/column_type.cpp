/*
 * Holds the single table of per-type traits and answers lookups on it by type code. A 256-entry
 * index, built at compile time from that table, maps each type code to its row, so TraitsOf costs
 * one array load and one compare. Codes with no row, such as 0x0E, get kUnknownTraits, which reads
 * the value as bytes written in hex. The name and fixed-size queries go through TraitsOf, so they
 * fall back to that row too.
 */
#include "engine/format/column_type.h"

#include <array>
#include <iterator>

namespace vornel::engine {
namespace {

using D = ValueDecoding;
using W = ValueWriting;
using K = KeyEncoding;

// Row order is free, because lookups go through kRowOfCode rather than a type's position. Each
// code must appear at most once: a later row with the same code would take over its index entry.
constexpr ColumnTypeTraits kTraits[] = {
    {ColumnType::kBoolean, "Boolean", 0, D::kBoolean, W::kBoolean, K::kBoolean, false},
    {ColumnType::kByte, "Byte", 1, D::kUnsignedInteger, W::kInteger, K::kUnsigned, false},
    {ColumnType::kInteger, "Integer", 2, D::kSignedInteger, W::kInteger, K::kSigned, false},
    {ColumnType::kLong, "Long", 4, D::kSignedInteger, W::kInteger, K::kSigned, false},
    {ColumnType::kCurrency, "Currency", 8, D::kSignedInteger, W::kCurrency, K::kSigned, false},
    {ColumnType::kSingle, "Single", 4, D::kSingle, W::kShortest, K::kFloating, false},
    {ColumnType::kDouble, "Double", 8, D::kDouble, W::kShortest, K::kFloating, false},
    {ColumnType::kDateTime, "DateTime", 8, D::kDouble, W::kDate, K::kFloating, false},
    {ColumnType::kBinary, "Binary", 0, D::kBytes, W::kHex, K::kAsFound, false},
    {ColumnType::kText, "Text", 0, D::kText, W::kText, K::kAsFound, false},
    {ColumnType::kOle, "OLE", 0, D::kBytes, W::kHex, K::kAsFound, true},
    {ColumnType::kMemo, "Memo", 0, D::kText, W::kText, K::kAsFound, true},
    {ColumnType::kUnknown0D, "Unknown0D", 0, D::kBytes, W::kHex, K::kAsFound, false},
    {ColumnType::kGuid, "GUID", 16, D::kBytes, W::kGuid, K::kAsFound, false},
    {ColumnType::kNumeric, "Numeric", 17, D::kBytes, W::kNumeric, K::kAsFound, false},
    {ColumnType::kComplex, "Complex", 4, D::kSignedInteger, W::kInteger, K::kAsFound, false},
    {ColumnType::kBigInt, "BigInt", 8, D::kSignedInteger, W::kInteger, K::kSigned, false},
    {ColumnType::kDateTimeExt, "DateTimeExtended", 0, D::kBytes, W::kHex, K::kAsFound, false},
};

// Returned for every code without a row. Its type field is 0, not the code asked about, so a
// caller needing the code must keep its own.
constexpr ColumnTypeTraits kUnknownTraits = {ColumnType{0}, "Unknown",   0,    D::kBytes,
                                             W::kHex,       K::kAsFound, false};

// Row of each type code in kTraits (kNoRow: unknown), so a lookup, made for
// every value read, is one load.
constexpr uint8_t kNoRow = 0xFF;
// kNoRow works as a marker only while kTraits has fewer than 255 rows; it has 18.
constexpr auto kRowOfCode = [] {
  std::array<uint8_t, 256> rows{};
  rows.fill(kNoRow);
  for (size_t i = 0; i < std::size(kTraits); ++i)
    rows[static_cast<uint8_t>(kTraits[i].type)] = static_cast<uint8_t>(i);
  return rows;
}();

}  // namespace

// Example: Text has code 0x0A and index entry 9, so kTraits[9] comes back. Code 0x0E holds kNoRow
// and gets kUnknownTraits.
const ColumnTypeTraits& TraitsOf(ColumnType type) {
  const uint8_t row = kRowOfCode[static_cast<uint8_t>(type)];
  return row == kNoRow ? kUnknownTraits : kTraits[row];
}

// True for kUnknown0D as well, since it has a row of its own.
bool IsKnownColumnType(ColumnType type) { return kRowOfCode[static_cast<uint8_t>(type)] != kNoRow; }

const char* ColumnTypeName(ColumnType type) { return TraitsOf(type).name; }

// 0 for variable types, for Boolean (its value is the mask bit) and for unknown codes.
uint32_t FixedSizeOf(ColumnType type) { return TraitsOf(type).stored_size; }

}  // namespace vornel::engine

/*
 * Builds and reverses the byte encoding of numeric index key columns, so that comparing keys byte
 * by byte matches the order of their values. AppendKeyColumn writes a flag byte and big-endian
 * value bytes transformed for sign. The descending form inverts everything appended.
 * DecodeKeyColumn undoes these steps in reverse order. EncodeKeyColumn is AppendKeyColumn into an
 * empty key.
 */
#include "engine/index_key.h"

#include <cassert>

namespace vornel::engine {
namespace {

// Ascending forms only; a descending column inverts them (flag 0x80, null 0xFF).
constexpr uint8_t kAscendingFlag = 0x7F;
constexpr uint8_t kAscendingNull = 0x00;
constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xFF;

bool IsFloatingPoint(ColumnType type) {
  return type == ColumnType::kSingle || type == ColumnType::kDouble ||
         type == ColumnType::kDateTime;
}

}  // namespace

bool IsNumericKeyType(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kBigInt:
      return true;
    default:
      return false;
  }
}

// Non-numeric types assert in debug builds and return 0 otherwise.
size_t KeyValueSize(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
      return 1;
    case ColumnType::kInteger:
      return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle:
      return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kBigInt:
      return 8;
    default:
      assert(false && "not a numeric key type");
      return 0;
  }
}

size_t EncodedKeyColumnSize(ColumnType type) { return 1 + KeyValueSize(type); }

void AppendKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value,
                     bool ascending, std::vector<uint8_t>* key) {
  const size_t start = key->size();
  if (!value) {
    key->push_back(kAscendingNull);
  } else {
    assert(IsNumericKeyType(type) && value->size() == KeyValueSize(type));
    key->push_back(kAscendingFlag);
    if (type == ColumnType::kBoolean) {
      key->push_back((*value)[0] ? kBooleanTrue : kBooleanFalse);
    } else {
      // Stored little-endian; keys are big-endian.
      const size_t first = key->size();
      // Copying in reverse turns little-endian storage into big-endian, so the byte at `first`
      // holds the sign bit.
      key->insert(key->end(), value->rbegin(), value->rend());
      uint8_t& sign_byte = (*key)[first];
      // For a negative float, inverting all bytes makes larger magnitudes sort lower. Double -1.0
      // (BF F0 00 …) becomes 40 0F FF …, while 1.0 only flips its sign bit to BF F0 ….
      if (IsFloatingPoint(type) && (sign_byte & 0x80)) {
        for (size_t i = first; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
      } else if (type != ColumnType::kByte) {
        sign_byte ^= 0x80;
      }
    }
  }
  if (!ascending) {
    // Starts at `start`, so the flag or null byte is inverted too.
    for (size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
  }
}

std::vector<uint8_t> DecodeKeyColumn(ColumnType type, std::span<const uint8_t> encoded,
                                     bool ascending) {
  // Handles only non-null columns, since a null has no value bytes.
  assert(IsNumericKeyType(type) && encoded.size() == EncodedKeyColumnSize(type));
  std::vector<uint8_t> big_endian(encoded.begin() + 1, encoded.end());
  if (!ascending) {
    for (uint8_t& b : big_endian) b = static_cast<uint8_t>(~b);
  }
  if (type == ColumnType::kBoolean) return {uint8_t(big_endian[0] == kBooleanTrue ? 1 : 0)};
  uint8_t& sign_byte = big_endian[0];
  // After the ascending form is restored, a float with its sign bit clear was a negative value
  // stored inverted; a set bit is a non-negative value with its sign flipped.
  if (IsFloatingPoint(type) && !(sign_byte & 0x80)) {
    for (uint8_t& b : big_endian) b = static_cast<uint8_t>(~b);
  } else if (type != ColumnType::kByte) {
    sign_byte ^= 0x80;
  }
  // Reverses back to the little-endian form stored in rows.
  return std::vector<uint8_t>(big_endian.rbegin(), big_endian.rend());
}

std::vector<uint8_t> EncodeKeyColumn(ColumnType type,
                                     std::optional<std::span<const uint8_t>> value,
                                     bool ascending) {
  std::vector<uint8_t> key;
  AppendKeyColumn(type, value, ascending, &key);
  return key;
}

}  // namespace vornel::engine

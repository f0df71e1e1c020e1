#include "engine/index_key.h"

#include <cassert>

namespace vornel::engine {
namespace {

constexpr uint8_t kAscendingFlag = 0x7F;
constexpr uint8_t kAscendingNull = 0x00;
constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xFF;

bool IsFloatingPoint(KeyColumnType type) {
  return type == KeyColumnType::kSingle || type == KeyColumnType::kDouble ||
         type == KeyColumnType::kDateTime;
}

}  // namespace

std::optional<KeyColumnType> KeyColumnTypeOf(uint8_t jet_column_type) {
  switch (jet_column_type) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
    case 0x06: case 0x07: case 0x08: case 0x13:
      return static_cast<KeyColumnType>(jet_column_type);
    default:
      return std::nullopt;
  }
}

size_t KeyValueSize(KeyColumnType type) {
  switch (type) {
    case KeyColumnType::kBoolean:
    case KeyColumnType::kByte:
      return 1;
    case KeyColumnType::kInteger:
      return 2;
    case KeyColumnType::kLong:
    case KeyColumnType::kSingle:
      return 4;
    case KeyColumnType::kCurrency:
    case KeyColumnType::kDouble:
    case KeyColumnType::kDateTime:
    case KeyColumnType::kBigInt:
      return 8;
  }
  return 0;
}

size_t EncodedKeyColumnSize(KeyColumnType type) { return 1 + KeyValueSize(type); }

void AppendKeyColumn(KeyColumnType type, std::optional<std::span<const uint8_t>> value,
                     bool ascending, std::vector<uint8_t>* key) {
  const size_t start = key->size();
  if (!value) {
    key->push_back(kAscendingNull);
  } else {
    assert(value->size() == KeyValueSize(type));
    key->push_back(kAscendingFlag);
    if (type == KeyColumnType::kBoolean) {
      key->push_back((*value)[0] ? kBooleanTrue : kBooleanFalse);
    } else {
      // Stored little-endian; keys are big-endian.
      const size_t first = key->size();
      key->insert(key->end(), value->rbegin(), value->rend());
      uint8_t& sign_byte = (*key)[first];
      if (IsFloatingPoint(type) && (sign_byte & 0x80)) {
        for (size_t i = first; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
      } else if (type != KeyColumnType::kByte) {
        sign_byte ^= 0x80;
      }
    }
  }
  if (!ascending) {
    for (size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
  }
}

std::vector<uint8_t> EncodeKeyColumn(KeyColumnType type,
                                     std::optional<std::span<const uint8_t>> value,
                                     bool ascending) {
  std::vector<uint8_t> key;
  AppendKeyColumn(type, value, ascending, &key);
  return key;
}

}  // namespace vornel::engine

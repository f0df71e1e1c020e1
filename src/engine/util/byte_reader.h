// Bounds-checked reads over a byte span. Every read names its byte order;
// a read that would leave the span fails instead of touching memory outside
// it, so parsers of untrusted pages check one flag rather than every offset.
//
//   ByteReader r(page);
//   uint16_t free_space = r.U16LE(0x02);
//   uint32_t child = r.U32BE(entry_end - 4);
//   if (!r.ok()) return Status::Corruption(...);
//
// After the first out-of-bounds read ok() stays false and every read returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vornel::engine {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // True when [offset, offset + length) lies inside the span.
  bool Contains(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  uint8_t U8(size_t offset) { return Check(offset, 1) ? bytes_[offset] : 0; }
  uint16_t U16LE(size_t offset) { return static_cast<uint16_t>(LE(offset, 2)); }
  uint32_t U24LE(size_t offset) { return static_cast<uint32_t>(LE(offset, 3)); }
  uint32_t U32LE(size_t offset) { return static_cast<uint32_t>(LE(offset, 4)); }
  uint64_t U64LE(size_t offset) { return LE(offset, 8); }
  uint32_t U24BE(size_t offset) { return static_cast<uint32_t>(BE(offset, 3)); }
  uint32_t U32BE(size_t offset) { return static_cast<uint32_t>(BE(offset, 4)); }
  int16_t I16LE(size_t offset) { return static_cast<int16_t>(U16LE(offset)); }
  int32_t I32LE(size_t offset) { return static_cast<int32_t>(U32LE(offset)); }
  int64_t I64LE(size_t offset) { return static_cast<int64_t>(U64LE(offset)); }
  float F32LE(size_t offset) {
    uint32_t bits = U32LE(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  double F64LE(size_t offset) {
    uint64_t bits = U64LE(offset);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // The sub-span [offset, offset + length), or an empty span (and !ok()) when
  // it does not fit.
  std::span<const uint8_t> Slice(size_t offset, size_t length) {
    if (!Check(offset, length)) return {};
    return bytes_.subspan(offset, length);
  }

 private:
  bool Check(size_t offset, size_t length) {
    if (!Contains(offset, length)) ok_ = false;
    return ok_;
  }
  uint64_t LE(size_t offset, size_t length) {
    if (!Check(offset, length)) return 0;
    uint64_t value = 0;
    for (size_t i = length; i-- > 0;) value = (value << 8) | bytes_[offset + i];
    return value;
  }
  uint64_t BE(size_t offset, size_t length) {
    if (!Check(offset, length)) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) value = (value << 8) | bytes_[offset + i];
    return value;
  }

  std::span<const uint8_t> bytes_;
  bool ok_ = true;
};

}  // namespace vornel::engine

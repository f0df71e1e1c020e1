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
//
// ByteCursor reads a structure laid out field after field: each read
// advances past what it read, and fails the same way.
//
//   ByteCursor c(stream);
//   uint16_t length = c.U16LE();
//   std::span<const uint8_t> name = c.Bytes(length);
//   if (!c.ok()) return Status::Corruption(...);  // c.offset(): where it stopped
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

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : reader_(bytes) {}

  bool ok() const { return reader_.ok(); }
  size_t size() const { return reader_.size(); }
  // Where the next read starts; a read that failed did not move it.
  size_t offset() const { return offset_; }
  // Whether `length` more bytes lie inside the span (reads nothing).
  bool Has(size_t length) const { return reader_.Contains(offset_, length); }

  uint8_t U8() { return Advance(reader_.U8(offset_), 1); }
  uint16_t U16LE() { return Advance(reader_.U16LE(offset_), 2); }
  uint32_t U32LE() { return Advance(reader_.U32LE(offset_), 4); }
  int32_t I32LE() { return Advance(reader_.I32LE(offset_), 4); }
  // The next `length` bytes, or an empty span (and !ok()) when they do not fit.
  std::span<const uint8_t> Bytes(size_t length) {
    return Advance(reader_.Slice(offset_, length), length);
  }

 private:
  template <typename T>
  T Advance(T value, size_t length) {
    if (reader_.ok()) offset_ += length;
    return value;
  }

  ByteReader reader_;
  size_t offset_ = 0;
};

}  // namespace vornel::engine

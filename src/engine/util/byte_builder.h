// Writes integers into byte buffers, naming the byte order: the builders'
// counterpart of ByteReader. Builders size their buffers from the layouts
// they follow, so a write outside the buffer is a bug (asserted).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vornel::engine {

inline void PutU16LE(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  assert(offset + 2 <= bytes.size());
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32LE(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  assert(offset + 4 <= bytes.size());
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendU32LE(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

inline void AppendU32BE(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace vornel::engine

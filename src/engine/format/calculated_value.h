// Values of calculated columns (Access 2010+ expression columns). The row
// (or, for a Memo result, the long value) holds the value wrapped:
//
//  offset  size  meaning
//  0       16    kept by Access (zeros in every file seen)
//  16      4     data length n, little-endian
//  20      n     the data, in the column's result type (text as a Text
//                column stores it, numbers as their fixed-size type)
//  20+n    3     padding
//
// so a wrapped value is 23 bytes longer than its data; columns of fixed-size
// results are declared 39 bytes long. Two results differ from their plain
// column's form: a Boolean is one data byte (0 false, anything else true),
// not a null-mask bit, and a Numeric is
//
//  offset  size  meaning
//  0       2     bytes after this field (0: all the rest)
//  2       1     scale
//  3       1     sign: 0x80 negative
//  4       4     magnitude, high 32 bits, little-endian
//  8       8     magnitude, low 64 bits, little-endian
#pragma once

#include <cstdint>
#include <span>

#include "engine/util/byte_reader.h"

namespace vornel::engine {

inline constexpr uint32_t kCalculatedDataLengthOffset = 16;
inline constexpr uint32_t kCalculatedDataOffset = 20;
inline constexpr uint32_t kCalculatedOverhead = 23;
inline constexpr uint32_t kCalculatedFixedLength = 39;

inline constexpr uint32_t kCalculatedNumericScaleOffset = 2;
inline constexpr uint32_t kCalculatedNumericSignOffset = 3;
inline constexpr uint32_t kCalculatedNumericHighOffset = 4;
inline constexpr uint32_t kCalculatedNumericLowOffset = 8;
inline constexpr uint32_t kCalculatedNumericSize = 16;

// The data inside a wrapped value; false when `wrapped` is shorter than the
// header or than the data length it declares.
inline bool UnwrapCalculatedValue(std::span<const uint8_t> wrapped,
                                  std::span<const uint8_t>* data) {
  if (wrapped.size() < kCalculatedDataOffset) return false;
  const uint32_t length = ByteReader(wrapped).U32LE(kCalculatedDataLengthOffset);
  if (length > wrapped.size() - kCalculatedDataOffset) return false;
  *data = wrapped.subspan(kCalculatedDataOffset, length);
  return true;
}

}  // namespace vornel::engine

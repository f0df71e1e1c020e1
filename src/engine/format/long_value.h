// Long values (memo and OLE columns). The row holds a 12-byte header:
//
//  offset  size  meaning
//  0       4     length in the low 30 bits; high bits: 0x80000000 inline
//                (the data follows the header), 0x40000000 one LVAL row,
//                0 a chain of LVAL rows
//  4       4     row pointer of the first LVAL row (byte row, 3 bytes page)
//  8       4     0
//
// A chain row starts with the row pointer of the next one (0 ends the chain),
// then data; a single row holds only data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/format.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

enum class LongValueKind { kInline, kSingleRow, kChain };

inline constexpr uint32_t kLongValueHeaderSize = 12;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr uint32_t kLongValueInlineFlag = 0x80000000;
inline constexpr uint32_t kLongValueSingleRowFlag = 0x40000000;
// A chain row's leading pointer to the next row.
inline constexpr uint32_t kLongValueNextPointerSize = 4;

struct LongValueRef {
  LongValueKind kind = LongValueKind::kInline;
  uint32_t length = 0;
  RowPointer first;                      // kSingleRow / kChain
  std::span<const uint8_t> inline_data;  // kInline: the bytes after the header
};

// Splits a memo/OLE field (header plus any inline data). Fails on a field
// shorter than the header, unknown kind bits, or inline data shorter than
// the length.
Status ParseLongValueRef(std::span<const uint8_t> field, const std::string& path,
                         LongValueRef* out);

// Reads the whole value into *out. The chain walk is bounded: a row visited
// twice (a cycle) is damage and no more bytes than the declared length are
// taken; LVAL rows must be live rows of LVAL pages. `rows`, when given,
// receives every LVAL row visited in chain order (for the checker).
Status ReadLongValue(const PageSource& pages, const LongValueRef& ref, std::vector<uint8_t>* out,
                     std::vector<RowPointer>* rows = nullptr);

// Reads long values one after another, as ReadLongValue does, keeping the
// last LVAL page read: values written one after another share pages.
class LongValueReader {
 public:
  explicit LongValueReader(const PageSource& pages);

  // Adds the value after what *out holds (the compactor gathers many values
  // in one buffer), and the LVAL rows it visits after what *rows holds; on
  // failure both hold part of it.
  Status Append(const LongValueRef& ref, std::vector<uint8_t>* out,
                std::vector<RowPointer>* rows = nullptr);

 private:
  Status Load(uint32_t page);

  const PageSource& pages_;
  const Format& format_;
  std::vector<uint8_t> buffer_;
  DataPage page_;  // parsed from buffer_ when loaded_
  bool loaded_ = false;
};

}  // namespace vornel::engine

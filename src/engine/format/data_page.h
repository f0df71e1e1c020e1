// Data pages (type 0x01): a header, a table of row offsets, and rows stored
// from the end of the page backwards. Long-value (LVAL) pages share this
// layout with "LVAL" as owner.
//
//  offset Jet3 / Jet4  size  meaning
//  0x00                1     page type 0x01
//  0x01                1     0x01
//  0x02                2     free space
//  0x04                4     owner: TDEF page of the table, or "LVAL"
//  -    / 0x08         4     unknown (0)
//  0x08 / 0x0C         2     row count
//  0x0A / 0x0E         2*n   row offsets: low 13 bits offset, 0x8000 deleted,
//                            0x4000 overflow (the row holds a row pointer)
// Row i spans [offset(i), offset(i-1)) with offset(-1) = page size.
//
// Row (Jet 4; Jet 3 uses 1-byte counts and offsets plus a jump table):
//  0                2     column count when the row was written
//  2                ...   fixed columns at 2 + fixed offset, then variable data
//  end-mask-2-2k..  2*(k+1) variable offsets, reversed, then end-of-data offset
//  end-mask-2       2     variable column count
//  end-mask         mask  null mask, bit n = column number n present (1) or
//                         null (0); for Boolean columns the value itself
// Jet 3: count and variable count 1 byte each, offsets 1 byte with a jump
// table (one byte per 256 bytes of row) between the offsets and the count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/format.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct TableDefinition;
struct Column;

// The header fields above (the row count and the offset table move with the
// version: Format::data_row_count_offset and data_offset_table).
inline constexpr uint32_t kDataPageMarkerOffset = 0x01;
inline constexpr uint8_t kDataPageMarker = 0x01;
inline constexpr uint32_t kDataPageFreeSpaceOffset = 0x02;
inline constexpr uint32_t kDataPageOwnerOffset = 0x04;
// An offset-table entry.
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowDeletedFlag = 0x8000;
inline constexpr uint16_t kRowOverflowFlag = 0x4000;
inline constexpr uint32_t kRowOffsetEntrySize = 2;
// Rows on one page: a row pointer's row number is one byte.
inline constexpr uint32_t kMaxRowsPerPage = 255;

struct RowSlot {
  uint16_t raw = 0;    // the offset entry as stored
  uint16_t start = 0;  // offset of the row's first byte
  uint16_t end = 0;    // one past its last byte
  // Kept-bad-slots parses only: the row's offset is out of place, or its
  // end is the start of such a row; its bytes are unknown (empty here).
  bool unreadable = false;
  bool deleted() const { return raw & kRowDeletedFlag; }
  // The row holds a row pointer to where its data moved (the target's own
  // entry is flagged deleted, so scans meet the row once).
  bool overflow() const { return raw & kRowOverflowFlag; }
};

// A parsed view over one data page. The page bytes must outlive the view.
class DataPage {
 public:
  // Checks type, row count and every offset (inside the page, ordered so rows
  // do not overlap); errors name file, page and offset. With
  // `keep_bad_slots` (a repair) a live row whose offset is out of place
  // does not fail the page: it and the row ending at its start are marked
  // unreadable (UnreadableRow says why), the other rows stay readable.
  static Status Parse(const Format& format, std::span<const uint8_t> page, uint32_t page_number,
                      const std::string& path, DataPage* out, bool keep_bad_slots = false);
  // Why `row`, marked unreadable, cannot be read.
  Status UnreadableRow(size_t row, const std::string& path) const;

  uint32_t page_number() const { return page_number_; }
  uint16_t free_space() const { return free_space_; }
  uint32_t owner() const { return owner_; }
  bool is_long_value_page() const { return owner_ == kLongValueOwner; }
  size_t row_count() const { return slots_.size(); }
  const RowSlot& slot(size_t row) const { return slots_[row]; }
  std::span<const uint8_t> row_bytes(size_t row) const {
    return page_.subspan(slots_[row].start, slots_[row].end - slots_[row].start);
  }
  std::span<const uint8_t> bytes() const { return page_; }

 private:
  std::span<const uint8_t> page_;
  uint32_t page_number_ = 0;
  uint16_t free_space_ = 0;
  uint32_t owner_ = 0;
  uint32_t offset_table_ = 0;
  std::vector<RowSlot> slots_;
};

// One column's bytes within a row.
struct FieldBytes {
  bool present = false;            // false: the row predates the column (treat as null)
  bool null = true;                // null-mask bit clear (or not present)
  bool mask_bit = false;           // the null-mask bit itself (a Boolean's value)
  std::span<const uint8_t> bytes;  // fixed or variable data; empty when null
};

// A parsed row: column count, null mask and the variable-column offsets.
class RowView {
 public:
  // `row` is the row's bytes (not an overflow pointer) of a row of `table`
  // (whose variable-column count decides whether rows carry an offset
  // table). Checks every offset; errors name file, page, row. `path` must
  // outlive the view.
  static Status Parse(const TableDefinition& table, std::span<const uint8_t> row,
                      const std::string& path, RowPointer where, RowView* out);

  std::span<const uint8_t> bytes() const { return row_; }
  uint32_t column_count() const { return column_count_; }
  uint32_t var_column_count() const { return static_cast<uint32_t>(var_offsets_.size()) - 1; }
  // Null-mask bit for column number `number` (false past the row's columns).
  bool MaskBit(uint32_t number) const;
  // [start, end) of variable column `index` within the row.
  std::span<const uint8_t> VarData(uint32_t index) const;
  // The bytes of `column` of the table definition; fails when the column's
  // fixed data would lie past the fixed area of the row.
  Status Field(const Column& column, FieldBytes* out) const;

 private:
  const Format* format_ = nullptr;
  std::span<const uint8_t> row_;
  const std::string* path_ = nullptr;  // the caller's path, outliving the view
  RowPointer where_;
  uint32_t column_count_ = 0;
  std::span<const uint8_t> null_mask_;
  std::vector<uint16_t> var_offsets_;  // var count + 1 entries (last = end of data)
};

}  // namespace vornel::engine

// Builds one data page (type 0x01) from whole rows: the page of a table's
// rows, of long-value pieces ("LVAL") or of usage-map rows (owner 0).
//
//   offset  Jet 3  Jet 4/ACE  size  meaning
//   0x00    yes    yes        1     page type 0x01
//   0x01    yes    yes        1     constant 0x01
//   0x02    yes    yes        2     free space (see below)
//   0x04    yes    yes        4     owner: TDEF page of the table, or "LVAL"
//   0x08    -      yes        4     unknown; written as zero
//   0x08    yes    -          2     row count (Jet 3)
//   0x0C    -      yes        2     row count (Jet 4/ACE)
//   0x0A    yes    -          2×n   row offsets (Jet 3)
//   0x0E    -      yes        2×n   row offsets (Jet 4/ACE)
//
// Rows are stored from the end of the page towards the offset table: row 0
// ends at the end of the page, row i ends where row i-1 starts. An offset's
// low 13 bits give the row's start; a builder writes no flag bits (0x8000
// deleted, 0x4000 overflow pointer): compacted pages hold live rows only.
// Free space = page size - header - 2 × rows - bytes of rows; a row fits
// when its length + 2 is at most the free space, and a page holds at most
// 255 rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format.h"
#include "engine/output_file.h"
#include "engine/page_source.h"
#include "engine/status.h"

namespace vornel::engine {

class DataPageBuilder {
 public:
  explicit DataPageBuilder(const Format& format);

  // Starts an empty page owned by `owner` (a TDEF page, kLongValueOwner, or
  // 0 for pages of usage-map rows).
  void Reset(uint32_t owner);

  uint16_t row_count() const { return row_count_; }
  uint32_t free_space() const { return free_space_; }
  // Whether a row of `length` bytes fits beside the rows already added.
  bool Fits(size_t length) const;
  // The most bytes one row can have on an empty page.
  uint32_t max_row_length() const { return empty_free_space_ - 2; }

  // Adds a row that Fits() and returns its number on the page.
  uint8_t AddRow(std::span<const uint8_t> row);

  // The page as built so far (header fields up to date).
  const std::vector<uint8_t>& page() const { return page_; }

  static constexpr uint32_t kMaxRows = 255;

 private:
  const uint32_t page_size_;
  const uint32_t row_count_offset_;
  const uint32_t offset_table_;
  const uint32_t empty_free_space_;
  std::vector<uint8_t> page_;
  uint16_t row_count_ = 0;
  uint32_t free_space_ = 0;
  uint32_t rows_start_ = 0;  // start of the lowest row stored so far
};

// Writes rows onto a run of data pages of one owner: each page is filled
// until the next row does not fit, then written and a new one started. Page
// numbers come from the output file when a page is started, so a row's
// location is known as soon as it is placed.
class RowPageWriter {
 public:
  RowPageWriter(const Format& format, OutputFile& out, uint32_t owner);

  // Where a row of `length` bytes will go: on the page in progress when it
  // fits there, else on a fresh page (the page in progress is written).
  Status NextLocation(size_t length, RowPointer* where);
  // Places the row at NextLocation(row.size()).
  Status Add(std::span<const uint8_t> row, RowPointer* where);
  // Writes the page in progress, if any.
  Status Finish();

  uint32_t max_row_length() const { return page_.max_row_length(); }
  // Every page written, ascending.
  const std::vector<uint32_t>& pages() const { return pages_; }
  // The last page written, which may still have room (0 when none).
  uint32_t last_page() const { return pages_.empty() ? 0 : pages_.back(); }

 private:
  OutputFile& out_;
  uint32_t owner_;
  DataPageBuilder page_;
  uint32_t page_number_ = 0;
  bool open_ = false;
  std::vector<uint32_t> pages_;
};

}  // namespace vornel::engine

// Builds one data page (type 0x01, layout in data_page.h) from whole rows:
// the page of a table's rows, of long-value pieces ("LVAL") or of usage-map
// rows (owner 0).
//
// Rows are stored from the end of the page towards the offset table: row 0
// ends at the end of the page, row i ends where row i-1 starts. A builder
// writes no flag bits in the offset table: compacted pages hold live rows
// only. Free space = page size - header - 2 × rows - bytes of rows; a row
// fits when its length + 2 is at most the free space, and a page holds at
// most 255 rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/format.h"
#include "engine/format/page_sink.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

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
  uint32_t max_row_length() const { return empty_free_space_ - kRowOffsetEntrySize; }

  // Adds a row that Fits() and returns its number on the page; the row may
  // come in two pieces, `row` then `tail`.
  uint8_t AddRow(std::span<const uint8_t> row, std::span<const uint8_t> tail = {});

  // The page as built so far (header fields up to date).
  const std::vector<uint8_t>& page() const { return page_; }

  static constexpr uint32_t kMaxRows = kMaxRowsPerPage;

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
// Hands out a page of `out` that is to hold rows (data, long values, usage
// maps): refused once the copy outgrows what a row pointer can name.
Status AllocateRowPage(PageSink& out, uint32_t* page);

class RowPageWriter {
 public:
  RowPageWriter(const Format& format, PageSink& out, uint32_t owner);

  // Where a row of `length` bytes will go: on the page in progress when it
  // fits there, else on a fresh page (the page in progress is written).
  Status NextLocation(size_t length, RowPointer* where);
  // Places the row (`row` then `tail`) at NextLocation() of its length.
  Status Add(std::span<const uint8_t> row, RowPointer* where, std::span<const uint8_t> tail = {});
  // Writes the page in progress, if any.
  Status Finish();

  uint32_t max_row_length() const { return page_.max_row_length(); }
  // Every page written, ascending.
  const std::vector<uint32_t>& pages() const { return pages_; }
  // The last page written, which may still have room (0 when none).
  uint32_t last_page() const { return pages_.empty() ? 0 : pages_.back(); }

 private:
  PageSink& out_;
  uint32_t owner_;
  DataPageBuilder page_;
  uint32_t page_number_ = 0;
  bool open_ = false;
  std::vector<uint32_t> pages_;
};

}  // namespace vornel::engine

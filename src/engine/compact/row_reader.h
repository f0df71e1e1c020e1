// Reading a table's rows by location, as an index names them, and the long
// values of a row stored outside it (on their own pages), listed from the
// row first and read later, possibly on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/long_value.h"
#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Of each page of a table that rows were read from by location, how many
// rows its offset table lists (slots not deleted, as the table scan counts
// them): once every one of them is copied, the scan need not read the page.
class ListedRows {
 public:
  explicit ListedRows(uint32_t page_count) : page_count_(page_count) {}
  void Note(const DataPage& page);
  // Whether `page` was noted with `copied` rows listed.
  bool AllCopied(uint32_t page, uint32_t copied) const {
    return page < counts_.size() && counts_[page] == copied;
  }

 private:
  static constexpr uint16_t kUnknown = UINT16_MAX;
  const uint32_t page_count_;
  std::vector<uint16_t> counts_;  // by page number
};

// Reads live rows by location, keeping the last page read: rows in key order
// often share pages. Like the table scan, a deleted slot holds no row and an
// overflow slot points (one hop) at the row's bytes. The table's pages it
// reads are noted in `listed`.
class RowReader {
 public:
  // With `keep_bad_slots` (a repair) a row whose offset is out of place
  // fails alone, not its page (DataPage::Parse).
  RowReader(const Database& db, uint32_t owner, ListedRows& listed, bool keep_bad_slots = false)
      : db_(db), owner_(owner), listed_(listed), keep_bad_slots_(keep_bad_slots) {}

  // The bytes of the live row listed at `where` into `row`; *live is false
  // when no live row of the table is listed there. A live row read counts
  // as one row of the database's progress.
  Status Read(RowPointer where, std::vector<uint8_t>* row, bool* live);
  // The bytes stored at `at`, whatever its flags: the target of an overflow
  // pointer the table scan has already followed.
  Status ReadStored(RowPointer at, std::vector<uint8_t>* row);

 private:
  Status Load(uint32_t page);

  const Database& db_;
  const uint32_t owner_;
  ListedRows& listed_;
  const bool keep_bad_slots_;
  std::vector<uint8_t> buffer_;
  DataPage page_;
  uint32_t page_number_ = 0;
  bool loaded_ = false;
  std::vector<uint8_t> target_buffer_;
  DataPage target_page_;
};

// Long values stored outside their rows: each names its column, where its
// 12-byte header sits in its row and what the header says. Listed first,
// read later: once read, its bytes lie in `bytes` and the LVAL rows it was
// read from in `chain_rows`. One whose header did not
// parse (`unread`) or whose bytes did not read is, in a repair, to be made
// null instead.
struct OutsideValues {
  struct Value {
    uint16_t column_number;
    size_t header_offset;
    size_t field_length;
    LongValueRef ref;
    Status unread;
    size_t offset = 0;
    size_t length = 0;
    size_t first_chain_row = 0;
    size_t chain_row_count = 0;
    bool make_null = false;
  };
  std::vector<Value> values;
  std::vector<uint8_t> bytes;
  std::vector<RowPointer> chain_rows;
  uint64_t listed_bytes = 0;  // the lengths the listed headers declare

  std::span<const uint8_t> BytesOf(const Value& value) const {
    return std::span<const uint8_t>(bytes).subspan(value.offset, value.length);
  }
  std::span<const RowPointer> ChainOf(const Value& value) const {
    return std::span<const RowPointer>(chain_rows)
        .subspan(value.first_chain_row, value.chain_row_count);
  }
  void Clear() {
    values.clear();
    bytes.clear();
    chain_rows.clear();
    listed_bytes = 0;
  }
};

}  // namespace vornel::engine

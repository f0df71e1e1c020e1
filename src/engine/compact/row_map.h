// Where each copied row of a table went: its old place in the source to its
// new place in the copy, both as RowPointer::ToU32 numbers (page << 8 | row).
// Memory does not grow with the number of rows past a bound:
//
//   while rows are copied   a bit per possible row of a source page (256 a
//                           page: 32 bytes), in blocks of 64 pages made on
//                           first use, answers Contains(); the pairs
//                           (old << 32 | new, 8 bytes) gather in memory and,
//                           once they take `memory_bytes`, are sorted and
//                           written as a run to a spill file in the
//                           scratch folder (scratch_file.h)
//   once frozen             the pairs sorted by old place: in memory with the
//                           position of each page's first pair (4 bytes a
//                           page of the table's span), or, after runs, merged
//                           into one sorted file of which memory keeps the
//                           first pair of each slice of kSlicePairs
//
// The bits go at Freeze(): the sorts that follow have the memory they took.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "engine/compact/scratch_file.h"
#include "engine/util/status.h"

namespace vornel::engine {

class RowMap {
 public:
  explicit RowMap(size_t memory_bytes);

  // Records that the row at `old_row`, not recorded before, went to `new_row`.
  Status Insert(uint32_t old_row, uint32_t new_row);
  // Whether `old_row` was recorded; until Freeze().
  bool Contains(uint32_t old_row) const;
  // How many rows of source page `page` were recorded; until Freeze().
  uint32_t CountOnPage(uint32_t page) const;

  // Ends the inserts; Find() answers from then on.
  Status Freeze();
  // The new place of `old_row` into *new_row, 0 when it was not copied.
  // Several threads may call it at once.
  Status Find(uint32_t old_row, uint32_t* new_row) const;
  // Find() for each of `old_rows` into `new_rows` (as many). In memory the
  // lookups' reads are started together, so their waits for memory overlap.
  Status FindEach(std::span<const uint32_t> old_rows, std::span<uint32_t> new_rows) const;

 private:
  static constexpr uint32_t kPagesPerBlock = 64;
  static constexpr uint32_t kWordsPerPage = 256 / 64;
  // Pairs read at once from a run or the merged file.
  static constexpr size_t kSlicePairs = 512;
  using Block = std::array<uint64_t, kPagesPerBlock * kWordsPerPage>;
  static size_t BlockOf(uint32_t old_row) { return (old_row >> 8) / kPagesPerBlock; }
  static uint32_t BitInBlock(uint32_t old_row) {
    return (old_row >> 8) % kPagesPerBlock * 256 + (old_row & 0xFF);
  }
  struct Run {
    uint64_t offset;  // in bytes, in the spill file
    uint64_t count;   // pairs
  };

  Status SpillPairs();
  Status MergeRuns();
  Status FindInFile(uint32_t old_row, uint32_t* new_row) const;
  // Frozen in memory: the pairs of `page`'s rows as [*begin, *end) of
  // pairs_; false when the map holds no row of it.
  bool PairsOfPage(uint32_t page, size_t* begin, size_t* end) const;

  const size_t memory_pairs_;
  bool frozen_ = false;
  std::vector<std::unique_ptr<Block>> copied_;  // by page / kPagesPerBlock; until frozen
  std::vector<uint64_t> pairs_;                 // old << 32 | new, sorted once frozen
  // Frozen in memory: the first pair of page first_page_ + i is
  // pairs_[page_starts_[i]], the pairs of later pages after it.
  uint32_t first_page_ = 0;
  std::vector<uint32_t> page_starts_;
  ScratchFile file_;  // runs, then the merged pairs
  std::vector<Run> runs_;
  uint64_t file_end_ = 0;
  // Frozen from runs: the merged pairs at merged_offset_, merged_count_ of
  // them; slice_firsts_[i] the first pair of slice i.
  uint64_t merged_offset_ = 0;
  uint64_t merged_count_ = 0;
  std::vector<uint64_t> slice_firsts_;
};

}  // namespace vornel::engine

// Where each copied row of a table went: its old place in the source to its
// new place in the copy, both as RowPointer::ToU32 numbers (page << 8 | row).
//
// Two parts, so that memory does not grow with the number of rows past a
// bound:
//   which old places were copied   one bit per possible row of a source page
//                                  (256 a page: 32 bytes), with the count of
//                                  bits before the page (4 bytes), in blocks
//                                  of 64 pages made on first use; so at most
//                                  36 bytes per page holding the table's rows,
//                                  under 1/100 of the file's size
//   the new places                 4 bytes a row, ordered by old place: the
//                                  new place of an old one is entry k, k the
//                                  number of bits set before the old one's
//
// While rows are copied the pairs (old, new) gather in memory, 8 bytes each;
// once they take `memory_bytes` they are sorted by old place and written to
// a temporary file as a run. Freeze() ends the copying: with no run the new
// places stay in memory, else the runs are merged into a file of new places
// that Find() reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/status.h"

namespace vornel::engine {

class RowMap {
 public:
  explicit RowMap(size_t memory_bytes);

  // Records that the row at `old_row`, not recorded before, went to `new_row`.
  Status Insert(uint32_t old_row, uint32_t new_row);
  bool Contains(uint32_t old_row) const;

  // Ends the inserts; Find() answers from then on.
  Status Freeze();
  // The new place of `old_row` into *new_row, 0 when it was not copied.
  // Several threads may call it at once.
  Status Find(uint32_t old_row, uint32_t* new_row) const;

 private:
  static constexpr uint32_t kPagesPerBlock = 64;
  static constexpr uint32_t kWordsPerPage = 256 / 64;
  struct Block {
    uint64_t bits[kPagesPerBlock * kWordsPerPage] = {};
    uint32_t rows_before[kPagesPerBlock] = {};  // set by Freeze()
  };
  struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  struct Run {
    uint64_t offset;  // in bytes, in the temporary file
    uint64_t count;   // pairs
  };

  // The number of copied rows before `old_row`, which must be copied.
  uint64_t Rank(uint32_t old_row) const;
  Status SpillPairs();
  Status MergeRuns();

  const size_t memory_pairs_;
  std::vector<std::unique_ptr<Block>> blocks_;  // by page / kPagesPerBlock
  std::vector<uint64_t> pairs_;                 // old << 32 | new
  std::vector<uint32_t> new_places_;            // by rank, once frozen in memory
  std::unique_ptr<FILE, FileCloser> file_;      // runs, then the new places
  std::vector<Run> runs_;
  uint64_t file_end_ = 0;
  uint64_t new_places_offset_ = 0;  // in the file, once frozen from runs
  bool frozen_ = false;
};

}  // namespace vornel::engine

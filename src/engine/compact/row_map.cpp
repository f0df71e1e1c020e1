/*
 * Maps each copied row's old place to its new place within a memory bound. Insert sets a bit in a
 * per-block bitmap made on first use and appends an old << 32 | new pair. Whenever the pairs reach
 * the bound, they are sorted and spilled as a run to a scratch file. Freeze drops the bitmaps,
 * then either indexes the sorted in-memory pairs by page or merges the runs into one sorted file.
 * Find and FindEach answer only after Freeze, while Contains and CountOnPage answer only before
 * it.
 */
#include "engine/compact/row_map.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <queue>
#include <span>

#include "files/file_system.h"

namespace vornel::engine {
namespace {

Status SpillError(int error) {
  return ScratchFileFailure(error, "do mapa de linhas da compactação");
}

Status WriteAll(int fd, const void* data, size_t length, uint64_t offset) {
  int error = 0;
  if (!files::WriteAt(fd, offset, std::span(static_cast<const uint8_t*>(data), length), &error))
    return SpillError(error);
  return Status::Ok();
}

Status ReadAll(int fd, void* data, size_t length, uint64_t offset) {
  size_t got = 0;
  int error = 0;
  if (!files::ReadAt(fd, offset, std::span(static_cast<uint8_t*>(data), length), &got, &error))
    return SpillError(error);
  if (got != length) return SpillError(EIO);  // the file is short
  return Status::Ok();
}

// Reads one run back in order, a slice at a time.
class RunReader {
 public:
  RunReader(int fd, uint64_t offset, uint64_t count, size_t slice_pairs)
      : fd_(fd), offset_(offset), left_(count), slice_pairs_(slice_pairs) {}

  // Moves to the next pair; *more is false past the last.
  Status Advance(bool* more) {
    // at_ starts at SIZE_MAX, so the first ++at_ wraps to 0, which is >= the empty slice's size
    // and loads the first slice.
    if (++at_ >= slice_.size()) {
      *more = left_ > 0;
      if (!*more) return Status::Ok();
      // A slice holds at most slice_pairs_ pairs: 1300 pairs at 512 a slice load as 512, 512 and
      // 276.
      slice_.resize(std::min<uint64_t>(left_, slice_pairs_));
      VORNEL_RETURN_IF_ERROR(
          ReadAll(fd_, slice_.data(), slice_.size() * sizeof(uint64_t), offset_));
      offset_ += slice_.size() * sizeof(uint64_t);
      left_ -= slice_.size();
      at_ = 0;
    }
    *more = true;
    return Status::Ok();
  }
  // Valid only after Advance has set *more to true.
  uint64_t pair() const { return slice_[at_]; }

 private:
  const int fd_;
  uint64_t offset_;
  uint64_t left_;
  const size_t slice_pairs_;
  std::vector<uint64_t> slice_;
  size_t at_ = SIZE_MAX;
};

// The pair of `old_row` among `pairs` (sorted), if there.
uint32_t NewPlaceIn(std::span<const uint64_t> pairs, uint32_t old_row) {
  // old_row << 32 is the smallest pair with that old place, so lower_bound lands on its pair if
  // there is one. For page 3, row 5 (0x305), that is 0x305_00000000, and a miss gives 0.
  const uint64_t first = uint64_t{old_row} << 32;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), first);
  return it != pairs.end() && (*it >> 32) == old_row ? static_cast<uint32_t>(*it) : 0;
}

}  // namespace

// Kept at one pair or more, so a bound under 8 bytes spills after each insert instead of dividing
// to zero.
RowMap::RowMap(size_t memory_bytes)
    : memory_pairs_(std::max<size_t>(memory_bytes / sizeof(uint64_t), 1)) {}

Status RowMap::Insert(uint32_t old_row, uint32_t new_row) {
  // Each old place may be inserted once only, and only before Freeze. The assert checks this in
  // debug builds only.
  assert(!frozen_ && !Contains(old_row));
  const size_t block = BlockOf(old_row);
  if (block >= copied_.size()) copied_.resize(block + 1);
  if (!copied_[block]) copied_[block] = std::make_unique<Block>();
  // A block covers 64 pages of 256 rows. old_row 0x4105 (page 65, row 5) is block 1, bit 1*256+5 =
  // 261, which is word 4, bit 5.
  const uint32_t bit = BitInBlock(old_row);
  (*copied_[block])[bit / 64] |= uint64_t{1} << (bit % 64);
  // Grown by hand so that it never holds more than the bound.
  if (pairs_.size() == pairs_.capacity())
    pairs_.reserve(std::min(std::max<size_t>(2 * pairs_.capacity(), 1024), memory_pairs_));
  // The old place sits in the high half, so sorting the pairs orders them by old place.
  pairs_.push_back(uint64_t{old_row} << 32 | new_row);
  // Reaching the bound writes the pairs as a run and empties them, keeping their capacity for the
  // next run.
  return pairs_.size() >= memory_pairs_ ? SpillPairs() : Status::Ok();
}

bool RowMap::Contains(uint32_t old_row) const {
  assert(!frozen_);
  const size_t block = BlockOf(old_row);
  if (block >= copied_.size() || !copied_[block]) return false;
  const uint32_t bit = BitInBlock(old_row);
  return ((*copied_[block])[bit / 64] >> (bit % 64)) & 1;
}

uint32_t RowMap::CountOnPage(uint32_t page) const {
  assert(!frozen_);
  const size_t block = page / kPagesPerBlock;
  if (block >= copied_.size() || !copied_[block]) return 0;
  // Each page owns kWordsPerPage (4) words of its block, so page 65 starts at word 1*4 = 4.
  const size_t first_word = page % kPagesPerBlock * kWordsPerPage;
  uint32_t count = 0;
  for (size_t i = first_word; i < first_word + kWordsPerPage; ++i)
    count += static_cast<uint32_t>(std::popcount((*copied_[block])[i]));
  return count;
}

Status RowMap::SpillPairs() {
  // The scratch file is opened on the first spill only, so a map that stays in memory never makes
  // one.
  if (!file_) VORNEL_RETURN_IF_ERROR(OpenScratchFile(&file_));
  std::sort(pairs_.begin(), pairs_.end());
  VORNEL_RETURN_IF_ERROR(
      WriteAll(fileno(file_.get()), pairs_.data(), pairs_.size() * sizeof(uint64_t), file_end_));
  runs_.push_back(Run{file_end_, pairs_.size()});
  file_end_ += pairs_.size() * sizeof(uint64_t);
  pairs_.clear();
  return Status::Ok();
}

Status RowMap::Freeze() {
  assert(!frozen_);
  frozen_ = true;
  // The bitmaps are released here, so Contains and CountOnPage must not be called afterwards.
  copied_ = std::vector<std::unique_ptr<Block>>();
  if (!runs_.empty()) {
    // Pairs still in memory become the last run, so every pair is in the file before the merge,
    // and the vector's memory is then released.
    if (!pairs_.empty()) VORNEL_RETURN_IF_ERROR(SpillPairs());
    pairs_ = {};
    return MergeRuns();
  }
  std::sort(pairs_.begin(), pairs_.end());
  if (pairs_.empty()) return Status::Ok();
  // The top 24 bits of a pair are the old page, since pair >> 40 equals old_row >> 8.
  first_page_ = static_cast<uint32_t>(pairs_.front() >> 40);
  const uint32_t last_page = static_cast<uint32_t>(pairs_.back() >> 40);
  // There is one entry for each page from first to last, plus an end entry: pages 10..12 give 4
  // entries, and the last holds pairs_.size().
  page_starts_.resize(size_t{last_page} - first_page_ + 2);
  size_t at = 0;
  for (size_t i = 0; i < page_starts_.size(); ++i) {
    // The first pair of page first_page_ + i or later (the end after the last).
    while (at < pairs_.size() && (pairs_[at] >> 40) < first_page_ + i) ++at;
    page_starts_[i] = static_cast<uint32_t>(at);
  }
  return Status::Ok();
}

// Does a k-way merge with a min-heap of run indexes ordered by each reader's current pair. The
// output is written after the runs in the same file, kSlicePairs at a time.
Status RowMap::MergeRuns() {
  const int fd = fileno(file_.get());
  std::vector<RunReader> readers;
  for (const Run& run : runs_) readers.emplace_back(fd, run.offset, run.count, kSlicePairs);
  // Runs by their current pairs, smallest on top.
  auto later = [&readers](size_t a, size_t b) { return readers[a].pair() > readers[b].pair(); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
  for (size_t i = 0; i < readers.size(); ++i) {
    bool more = false;
    VORNEL_RETURN_IF_ERROR(readers[i].Advance(&more));
    if (more) heap.push(i);
  }
  merged_offset_ = file_end_;
  std::vector<uint64_t> slice;
  slice.reserve(kSlicePairs);
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    slice.push_back(readers[i].pair());
    bool more = false;
    VORNEL_RETURN_IF_ERROR(readers[i].Advance(&more));
    if (more) heap.push(i);
    // Every slice but the last is full, and FindInFile relies on this when it places slice i at i
    // * kSlicePairs.
    if (slice.size() == kSlicePairs || heap.empty()) {
      VORNEL_RETURN_IF_ERROR(
          WriteAll(fd, slice.data(), slice.size() * sizeof(uint64_t), file_end_));
      file_end_ += slice.size() * sizeof(uint64_t);
      merged_count_ += slice.size();
      // Each slice's first pair is kept in memory as the index that FindInFile searches.
      slice_firsts_.push_back(slice.front());
      slice.clear();
    }
  }
  return Status::Ok();
}

bool RowMap::PairsOfPage(uint32_t page, size_t* begin, size_t* end) const {
  // The last page_starts_ entry is only an end marker, so page - first_page_ + 1 must still be a
  // valid index.
  if (page < first_page_ || size_t{page} - first_page_ + 1 >= page_starts_.size()) return false;
  *begin = page_starts_[page - first_page_];
  *end = page_starts_[page - first_page_ + 1];
  return true;
}

Status RowMap::Find(uint32_t old_row, uint32_t* new_row) const {
  assert(frozen_);
  *new_row = 0;
  if (!runs_.empty()) return FindInFile(old_row, new_row);
  size_t begin = 0, end = 0;
  // old_row >> 8 is the source page.
  if (PairsOfPage(old_row >> 8, &begin, &end))
    *new_row = NewPlaceIn(std::span<const uint64_t>(pairs_).subspan(begin, end - begin), old_row);
  return Status::Ok();
}

Status RowMap::FindEach(std::span<const uint32_t> old_rows, std::span<uint32_t> new_rows) const {
  assert(frozen_ && old_rows.size() == new_rows.size());
  // The first pass starts loading each page's page_starts_ entry. The second pass reads those
  // entries and starts loading each page's first pair, so both are under way before the lookups
  // need them.
  if (runs_.empty()) {
    // Each pass touches what the next one reads.
    for (uint32_t old_row : old_rows) {
      const uint32_t page = old_row >> 8;
      if (page >= first_page_ && size_t{page} - first_page_ < page_starts_.size())
        __builtin_prefetch(&page_starts_[page - first_page_]);
    }
    for (uint32_t old_row : old_rows) {
      size_t begin = 0, end = 0;
      if (PairsOfPage(old_row >> 8, &begin, &end) && begin < end)
        __builtin_prefetch(&pairs_[begin]);
    }
  }
  // With spilled runs nothing is prefetched, and each Find reads its slice from the file.
  for (size_t i = 0; i < old_rows.size(); ++i)
    VORNEL_RETURN_IF_ERROR(Find(old_rows[i], &new_rows[i]));
  return Status::Ok();
}

Status RowMap::FindInFile(uint32_t old_row, uint32_t* new_row) const {
  // The slice whose first pair is the last at or before old_row's.
  auto after = std::upper_bound(slice_firsts_.begin(), slice_firsts_.end(),
                                uint64_t{old_row} << 32 | UINT32_MAX);
  // old_row << 32 | UINT32_MAX lies above every pair of old_row, so upper_bound passes each slice
  // that starts at or before it. Landing at the beginning means old_row is below all pairs.
  if (after == slice_firsts_.begin()) return Status::Ok();
  const uint64_t slice = static_cast<uint64_t>(after - slice_firsts_.begin() - 1);
  // Each lookup reads one slice into its own stack buffer (512 pairs, 4 KiB), so concurrent
  // callers share no buffer.
  uint64_t pairs[kSlicePairs];
  // The last slice may be short: with 1300 merged pairs, slice 2 holds 1300 - 1024 = 276.
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>(kSlicePairs, merged_count_ - slice * kSlicePairs));
  VORNEL_RETURN_IF_ERROR(ReadAll(fileno(file_.get()), pairs, count * sizeof(uint64_t),
                                 merged_offset_ + slice * kSlicePairs * sizeof(uint64_t)));
  *new_row = NewPlaceIn(std::span<const uint64_t>(pairs, count), old_row);
  return Status::Ok();
}

}  // namespace vornel::engine

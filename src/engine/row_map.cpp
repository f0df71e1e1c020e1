/*
 * Maps each copied row's old place to its new place within bounded memory. Insert sets the old
 * place's bit and stores the pair; when the memory limit is reached, the pairs are spilled as a
 * sorted run to a temporary file. Freeze must follow all inserts: it counts the bits per page,
 * then either sorts the pairs in memory or merges every run into a file of new places ordered by
 * old place. Find is Contains plus Rank, and the rank of an old place indexes the new places.
 */
#include "engine/row_map.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <queue>

#include "files/file_system.h"

namespace vornel::engine {
namespace {

Status TemporaryFileError(int error) {
  // A full disk is reported with its own error number; every other failure of the temporary file
  // is reported as a path access error.
  return Status::IOError(error == ENOSPC ? ErrorNumber::kDiskFull : ErrorNumber::kPathAccess,
                         "Falha no arquivo temporário do mapa de linhas da compactação: " +
                             files::SystemReason(error) + ".");
}

Status WriteAll(int fd, const void* data, size_t length, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t written = pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 makes no progress, so it is turned into EIO and the loop cannot spin forever.
    if (written <= 0) return TemporaryFileError(written < 0 ? errno : EIO);
    bytes += written;
    length -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return Status::Ok();
}

Status ReadAll(int fd, void* data, size_t length, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return TemporaryFileError(got < 0 ? errno : EIO);  // 0: the file is short
    bytes += got;
    length -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return Status::Ok();
}

// Reads one run back in order, a slice at a time.
class RunReader {
 public:
  static constexpr size_t kSlicePairs = 4096;

  RunReader(int fd, uint64_t offset, uint64_t count) : fd_(fd), offset_(offset), left_(count) {}

  // Moves to the next pair; *more is false past the last.
  Status Advance(bool* more) {
    // at_ starts at SIZE_MAX, so the first ++at_ wraps to 0, which equals the empty slice's size
    // and forces the first read.
    if (++at_ >= slice_.size()) {
      *more = left_ > 0;
      if (!*more) return Status::Ok();
      // A slice holds at most 4096 pairs (32 KiB); the last slice of a run holds whatever is left.
      slice_.resize(std::min<uint64_t>(left_, kSlicePairs));
      VORNEL_RETURN_IF_ERROR(ReadAll(fd_, slice_.data(), slice_.size() * sizeof(uint64_t), offset_));
      offset_ += slice_.size() * sizeof(uint64_t);
      left_ -= slice_.size();
      at_ = 0;
    }
    *more = true;
    return Status::Ok();
  }
  uint64_t pair() const { return slice_[at_]; }

 private:
  const int fd_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<uint64_t> slice_;
  size_t at_ = SIZE_MAX;
};

}  // namespace

RowMap::RowMap(size_t memory_bytes)
    : memory_pairs_(std::max<size_t>(memory_bytes / sizeof(uint64_t), 1)) {}

Status RowMap::Insert(uint32_t old_row, uint32_t new_row) {
  assert(!frozen_ && !Contains(old_row));
  // An old place is page << 8 | row. For example, 0x1234 is page 18, row 52, in block 0 at bit
  // 18*256+52 = 4660, which is word 72, bit 52.
  const uint32_t page = old_row >> 8;
  const size_t block = page / kPagesPerBlock;
  if (block >= blocks_.size()) blocks_.resize(block + 1);
  if (!blocks_[block]) blocks_[block] = std::make_unique<Block>();
  const uint32_t bit = (page % kPagesPerBlock) * 256 + (old_row & 0xFF);
  blocks_[block]->bits[bit / 64] |= uint64_t{1} << (bit % 64);
  pairs_.push_back(uint64_t{old_row} << 32 | new_row);
  // Spilling as soon as the limit is reached keeps pairs_ below memory_pairs_ entries.
  return pairs_.size() >= memory_pairs_ ? SpillPairs() : Status::Ok();
}

bool RowMap::Contains(uint32_t old_row) const {
  const uint32_t page = old_row >> 8;
  const size_t block = page / kPagesPerBlock;
  if (block >= blocks_.size() || !blocks_[block]) return false;
  const uint32_t bit = (page % kPagesPerBlock) * 256 + (old_row & 0xFF);
  return (blocks_[block]->bits[bit / 64] >> (bit % 64)) & 1;
}

uint64_t RowMap::Rank(uint32_t old_row) const {
  const uint32_t page = old_row >> 8;
  // The block is used without a check, so this relies on Contains having been true.
  const Block& block = *blocks_[page / kPagesPerBlock];
  const uint32_t page_in_block = page % kPagesPerBlock;
  const uint64_t* words = block.bits + page_in_block * kWordsPerPage;
  const uint32_t row = old_row & 0xFF;
  // rows_before already counts the bits set in all earlier pages across blocks, so only this
  // page's words before the row are added; for example, row 70 adds the whole first word and the
  // low 6 bits of the second.
  uint64_t rank = block.rows_before[page_in_block];
  for (uint32_t i = 0; i < row / 64; ++i) rank += std::popcount(words[i]);
  return rank + std::popcount(words[row / 64] & ((uint64_t{1} << (row % 64)) - 1));
}

Status RowMap::SpillPairs() {
  if (!file_) {
    file_.reset(std::tmpfile());
    if (!file_) return TemporaryFileError(errno);
  }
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
  uint64_t rows = 0;
  for (const std::unique_ptr<Block>& block : blocks_) {
    if (!block) continue;
    for (uint32_t page = 0; page < kPagesPerBlock; ++page) {
      // The running count fits: a source holds far fewer than 2^32 rows.
      block->rows_before[page] = static_cast<uint32_t>(rows);
      for (uint32_t i = 0; i < kWordsPerPage; ++i)
        rows += std::popcount(block->bits[page * kWordsPerPage + i]);
    }
  }
  // With no run, every pair is still in memory, and the new places are taken directly from them.
  if (runs_.empty()) {
    // Sorted by old place, the pairs' new halves are the new places by rank.
    std::sort(pairs_.begin(), pairs_.end());
    new_places_.resize(pairs_.size());
    for (size_t i = 0; i < pairs_.size(); ++i) new_places_[i] = static_cast<uint32_t>(pairs_[i]);
    pairs_ = {};
    return Status::Ok();
  }
  // Pairs left after the last spill become one more run, so the merge sees every pair.
  if (!pairs_.empty()) VORNEL_RETURN_IF_ERROR(SpillPairs());
  pairs_ = {};
  return MergeRuns();
}

Status RowMap::MergeRuns() {
  const int fd = fileno(file_.get());
  std::vector<RunReader> readers;
  for (const Run& run : runs_) readers.emplace_back(fd, run.offset, run.count);
  // Runs by their current pairs, smallest on top.
  auto later = [&readers](size_t a, size_t b) { return readers[a].pair() > readers[b].pair(); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
  for (size_t i = 0; i < readers.size(); ++i) {
    bool more = false;
    VORNEL_RETURN_IF_ERROR(readers[i].Advance(&more));
    if (more) heap.push(i);
  }
  // The new places are written after the runs in the same file, so entry 0 starts at the current
  // end of the file.
  new_places_offset_ = file_end_;
  std::vector<uint32_t> out;
  out.reserve(RunReader::kSlicePairs);
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    // Old places are distinct, so ordering by the whole pair is ordering by old place; only the
    // low half, the new place, is kept.
    out.push_back(static_cast<uint32_t>(readers[i].pair()));
    bool more = false;
    VORNEL_RETURN_IF_ERROR(readers[i].Advance(&more));
    if (more) heap.push(i);
    // Output is written every 4096 entries and once more when the last run empties.
    if (out.size() == RunReader::kSlicePairs || heap.empty()) {
      VORNEL_RETURN_IF_ERROR(WriteAll(fd, out.data(), out.size() * sizeof(uint32_t), file_end_));
      file_end_ += out.size() * sizeof(uint32_t);
      out.clear();
    }
  }
  return Status::Ok();
}

Status RowMap::Find(uint32_t old_row, uint32_t* new_row) const {
  assert(frozen_);
  *new_row = 0;
  // A row that was never copied maps to 0.
  if (!Contains(old_row)) return Status::Ok();
  const uint64_t rank = Rank(old_row);
  if (runs_.empty()) {
    *new_row = new_places_[rank];
    return Status::Ok();
  }
  // With runs, each lookup is one pread of 4 bytes at rank * 4; pread takes its own offset and
  // leaves the shared file position alone, so concurrent calls do not interfere.
  return ReadAll(fileno(file_.get()), new_row, sizeof(uint32_t),
                 new_places_offset_ + rank * sizeof(uint32_t));
}

}  // namespace vornel::engine

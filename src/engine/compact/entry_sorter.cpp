/*
 * Sorts index entries (key bytes followed by a 4-byte row pointer) byte by byte in bounded memory.
 * EntryList keeps entries back to back in one byte vector, addressed by offset and length spans,
 * and while entries are added it tracks whether they already arrive in order, so Sort can skip
 * work or sort only runs of equal keys. EntrySorter fills one EntryList; each time the list's
 * memory reaches the bound, Spill sorts it and writes it as a length-prefixed run to a scratch
 * file. Callers must Add every entry, call Finish once, then call Next until it yields an empty
 * span; with no runs, Next reads the sorted batch, otherwise it merges the runs through a heap.
 */
#include "engine/compact/entry_sorter.h"

#include <algorithm>
#include <cerrno>

#include "engine/format/index_node.h"

namespace vornel::engine {
namespace {

Status SpillError(int error) { return ScratchFileFailure(error, "da ordenação de um índice"); }

}  // namespace

// The page takes the first three pointer bytes, high byte first, and the row takes the last: 00 01
// 02 05 reads as page 258, row 5.
RowPointer EntryRow(std::span<const uint8_t> entry) {
  const uint8_t* p = entry.data() + entry.size() - kEntryPointerSize;
  return RowPointer{uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], p[3]};
}

void EntryList::Add(std::span<const uint8_t> key, RowPointer row) {
  // The pointer is stored high byte first, so comparing whole entries byte by byte breaks ties
  // between equal keys by page, then by row.
  const Span added{static_cast<uint32_t>(bytes_.size()),
                   static_cast<uint32_t>(key.size() + kEntryPointerSize)};
  bytes_.resize(added.offset + added.length);
  uint8_t* p = std::copy(key.begin(), key.end(), bytes_.data() + added.offset);
  *p++ = static_cast<uint8_t>(row.page >> 16);
  *p++ = static_cast<uint8_t>(row.page >> 8);
  *p++ = static_cast<uint8_t>(row.page);
  *p = row.row;
  // Must run before push_back, since NoteOrder compares against spans_.back(), the entry added
  // just before.
  NoteOrder(added);
  spans_.push_back(added);
}

void EntryList::Sort() {
  auto before = [this](const Span& a, const Span& b) { return Before(a, b); };
  if (!in_key_order_) {
    std::sort(spans_.begin(), spans_.end(), before);
  } else if (!pointers_in_order_) {
    // Entries of one key differ only in their pointers: sorting each run of
    // one key orders the whole list.
    for (size_t first = 0, end = 0; first < spans_.size(); first = end) {
      // Empty body: this only moves `end` past the entries sharing the key at `first`.
      for (end = first + 1; end < spans_.size() && SameKey(spans_[first], spans_[end]); ++end) {
      }
      if (end - first > 1) std::sort(spans_.begin() + first, spans_.begin() + end, before);
    }
  }
  // The list is now fully ordered, so calling Sort again does nothing until an out-of-order Add.
  in_key_order_ = pointers_in_order_ = true;
}

void EntryList::Clear() {
  // Assigning empty vectors drops their capacity, so memory() falls back to zero before the next
  // batch.
  bytes_ = {};
  spans_ = {};
  in_key_order_ = pointers_in_order_ = true;
}

bool EntryList::Before(const Span& a, const Span& b) const {
  const auto x = EntryOf(a), y = EntryOf(b);
  // Compares the whole entries, pointer bytes included, which gives the same order the runs and
  // the merge use.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

bool EntryList::SameKey(const Span& a, const Span& b) const {
  const auto x = EntryOf(a), y = EntryOf(b);
  // The pointer size is fixed, so equal lengths and equal bytes before the pointer mean equal
  // keys.
  return x.size() == y.size() && std::equal(x.begin(), x.end() - kEntryPointerSize, y.begin());
}

// Keys where one begins the other leave their order to the pointers' bytes:
// that counts as out of key order.
void EntryList::NoteOrder(const Span& added) {
  // The first entry has nothing to compare with, and once key order is lost Sort does a full sort
  // anyway.
  if (spans_.empty() || !in_key_order_) return;
  if (SameKey(spans_.back(), added)) {
    if (Before(added, spans_.back())) pointers_in_order_ = false;
    return;
  }
  const auto last = EntryOf(spans_.back()), next = EntryOf(added);
  const auto last_key = last.first(last.size() - kEntryPointerSize);
  const auto next_key = next.first(next.size() - kEntryPointerSize);
  const auto [a, b] =
      std::mismatch(last_key.begin(), last_key.end(), next_key.begin(), next_key.end());
  // Examples: last key 41 42, next key 41 gives b at the end (out of order); last key 41, next key
  // 41 42 gives a at the end (also out); last 42, next 41 differ at a byte with *a > *b.
  if (a == last_key.end() || b == next_key.end() || *a > *b) in_key_order_ = false;
}

EntrySorter::EntrySorter(size_t memory_bytes)
    : memory_bytes_(std::min<size_t>(memory_bytes, size_t{1} << 31)) {}

Status EntrySorter::Add(std::span<const uint8_t> key, RowPointer row) {
  batch_.Add(key, row);
  // The bound is checked after each Add against allocated capacity, so a batch spills as soon as
  // its buffers reach memory_bytes_.
  return batch_.memory() >= memory_bytes_ ? Spill() : Status::Ok();
}

Status EntrySorter::Finish() {
  // Nothing spilled: the sorted batch is read in place by Next through next_.
  if (runs_.empty()) {
    batch_.Sort();
    return Status::Ok();
  }
  // The leftover batch becomes the last run, so the merge reads every entry from files.
  if (batch_.size() > 0) VORNEL_RETURN_IF_ERROR(Spill());
  for (size_t i = 0; i < runs_.size(); ++i) {
    // Each run was left at its end after writing; rewinding lets Advance load its first entry, and
    // an empty run never enters the heap.
    std::rewind(runs_[i].file.get());
    VORNEL_RETURN_IF_ERROR(runs_[i].Advance());
    if (runs_[i].has_entry) heap_.push(i);
  }
  return Status::Ok();
}

Status EntrySorter::Next(std::span<const uint8_t>* entry) {
  *entry = {};
  if (runs_.empty()) {
    if (next_ < batch_.size()) *entry = batch_.entry(next_++);
    return Status::Ok();
  }
  if (heap_.empty()) return Status::Ok();
  const size_t index = heap_.top();
  heap_.pop();
  Run& run = runs_[index];
  // Swapping moves the popped entry into current_ before Advance overwrites run.entry; the
  // returned span points into current_ and stays valid until the next call.
  current_.swap(run.entry);
  VORNEL_RETURN_IF_ERROR(run.Advance());
  // The run goes back on the heap keyed by its new current entry.
  if (run.has_entry) heap_.push(index);
  *entry = current_;
  return Status::Ok();
}

Status EntrySorter::Run::Advance() {
  uint8_t length[2];
  has_entry = false;
  // A failed length read is the run's normal end unless the stream reports an error.
  if (std::fread(length, 1, 2, file.get()) != 2) {
    return std::ferror(file.get()) ? SpillError(errno) : Status::Ok();
  }
  // The length is little-endian, as Spill writes it.
  entry.resize(length[0] | length[1] << 8);
  if (std::fread(entry.data(), 1, entry.size(), file.get()) != entry.size())
    return SpillError(std::ferror(file.get()) ? errno : EIO);
  has_entry = true;
  return Status::Ok();
}

bool EntrySorter::RunOrder::operator()(size_t a, size_t b) const {
  const auto& x = (*runs)[a].entry;
  const auto& y = (*runs)[b].entry;
  // Reversed comparison: std::priority_queue keeps the largest on top, so ordering y before x puts
  // the smallest entry on top.
  return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

Status EntrySorter::Spill() {
  batch_.Sort();
  Run run;
  VORNEL_RETURN_IF_ERROR(OpenScratchFile(&run.file));
  for (size_t i = 0; i < batch_.size(); ++i) {
    std::span<const uint8_t> entry = batch_.entry(i);
    const uint8_t length[2] = {static_cast<uint8_t>(entry.size()),
                               static_cast<uint8_t>(entry.size() >> 8)};
    if (std::fwrite(length, 1, 2, run.file.get()) != 2 ||
        std::fwrite(entry.data(), 1, entry.size(), run.file.get()) != entry.size())
      return SpillError(errno);
  }
  // Flushing makes write errors appear here rather than at the later rewind and read.
  if (std::fflush(run.file.get()) != 0) return SpillError(errno);
  batch_.Clear();
  runs_.push_back(std::move(run));
  return Status::Ok();
}

}  // namespace vornel::engine

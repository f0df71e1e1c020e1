// Index entries on their way into a copy's index: whole entries (key, then
// the 4-byte row pointer of index_node.h) ordered as the index orders them,
// byte by byte, in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <queue>
#include <span>
#include <vector>

#include "engine/compact/scratch_file.h"
#include "engine/format/format.h"
#include "engine/util/status.h"

namespace vornel::engine {

// The row pointer at the end of an index entry (3 bytes page, 1 byte row).
RowPointer EntryRow(std::span<const uint8_t> entry);

// Entries gathered for sorting, back to back. Entries gathered from a sound
// index come in key order, only their row pointers moved: Add() notes
// whether the order so far holds, so that Sort() then orders only the
// entries of each key among themselves.
class EntryList {
 public:
  void Add(std::span<const uint8_t> key, RowPointer row);
  void Sort();
  size_t size() const { return spans_.size(); }
  std::span<const uint8_t> entry(size_t i) const { return EntryOf(spans_[i]); }
  RowPointer row(size_t i) const { return EntryRow(entry(i)); }
  // Memory held, as allocated (growth by doubling leaves room unused).
  size_t memory() const { return bytes_.capacity() + spans_.capacity() * sizeof(Span); }
  // Empties the list and gives its memory back.
  void Clear();

 private:
  // 8 bytes an entry: a batch stays under the sorter's bound, itself under
  // 4 GiB (see EntrySorter).
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  std::span<const uint8_t> EntryOf(const Span& span) const {
    return std::span<const uint8_t>(bytes_.data() + span.offset, span.length);
  }
  bool Before(const Span& a, const Span& b) const;
  bool SameKey(const Span& a, const Span& b) const;
  void NoteOrder(const Span& added);

  std::vector<uint8_t> bytes_;
  std::vector<Span> spans_;
  bool in_key_order_ = true;       // each key at or after the one before
  bool pointers_in_order_ = true;  // and each pointer after the one before of its key
};

// Sorts entries in bounded memory: entries gather in memory until they take
// `memory_bytes`; then, if more come, each full batch is sorted and written
// as a run to a spill file in the scratch folder (scratch_file.h), and the
// runs are merged at the end.
class EntrySorter {
 public:
  // A batch spills once it holds `memory_bytes`, so its offsets fit in 32 bits.
  explicit EntrySorter(size_t memory_bytes);

  Status Add(std::span<const uint8_t> key, RowPointer row);
  // Ends the input; Next() then yields the entries in order.
  Status Finish();
  // The next entry (key and row pointer), valid until the next call;
  // *entry is empty at the end.
  Status Next(std::span<const uint8_t>* entry);

 private:
  struct Run {
    ScratchFile file;
    std::vector<uint8_t> entry;
    bool has_entry = false;

    // Reads the run's next entry: a 2-byte length, then the bytes.
    Status Advance();
  };
  // Orders runs by their current entries, smallest on top.
  struct RunOrder {
    const std::vector<Run>* runs;
    bool operator()(size_t a, size_t b) const;
  };

  Status Spill();

  const size_t memory_bytes_;
  EntryList batch_;
  size_t next_ = 0;
  std::vector<Run> runs_;
  std::priority_queue<size_t, std::vector<size_t>, RunOrder> heap_{RunOrder{&runs_}};
  std::vector<uint8_t> current_;
};

}  // namespace vornel::engine

/*
 * Rebuilds a table's real indexes in the copy. SourceIndexEntries reads one source index with an
 * IndexCursor, rewrites table ids held in keys through CopyPlan::RenumberTable and, when asked,
 * maps each row pointer to the row's place in the copy, looked up 64 at a time. IndexRebuild::Run
 * gathers each index into an EntrySorter with Gather, then builds the indexes in definition order
 * with Build, which writes the pages through IndexBuilder, counts distinct keys and adds the usage
 * map rows. With more than one thread and more than one index, a helper thread gathers ahead while
 * the caller builds; at most two sorts exist at once, each given half the sort memory.
 */
#include "engine/compact/index_rebuild.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/format/index_builder.h"
#include "engine/format/index_node.h"
#include "engine/keys/index_key.h"
#include "engine/read/index_walk.h"
#include "engine/util/byte_builder.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Returns the last column with that number, or nullptr when none has it.
const Column* ColumnNumbered(const TableDefinition& definition, uint16_t number) {
  const Column* found = nullptr;
  for (const Column& column : definition.columns)
    if (column.number == number) found = &column;
  return found;
}

}  // namespace

Status SourceIndexEntries::KeyHoldsTableIds(const RealIndex& index, bool* holds) const {
  *holds = false;
  // A table id can be rewritten in place only at a known offset: every index column before it must
  // be numeric (fixed-size encoding). A text column ahead of an id column makes the index
  // unsupported.
  bool fixed_length_before = true;
  for (const IndexColumn& index_column : index.columns) {
    for (const Column& column : table_.definition.columns) {
      if (column.number != index_column.column_number) continue;
      if (table_.IsIdColumn(column)) {
        if (!fixed_length_before)
          return Status::NotSupported("Um índice de \"" + table_.info.name + "\" em \"" +
                                      db_.path() +
                                      "\" tem uma coluna de identificação que não "
                                      "pode ser renumerada.");
        *holds = true;
      }
      // Updated after the id check, so only the columns before this one decide whether it can be
      // renumbered.
      if (!IsNumericKeyType(column.type)) fixed_length_before = false;
    }
  }
  return Status::Ok();
}

// Walks the key column by column: a column whose first byte is the null marker takes one byte, any
// other numeric column takes EncodedKeyColumnSize bytes. The walk stops at the first non-numeric
// column, since offsets past it are unknown.
void SourceIndexEntries::RenumberKey(const RealIndex& index, std::vector<uint8_t>* key) const {
  size_t at = 0;
  for (const IndexColumn& index_column : index.columns) {
    const Column* column = ColumnNumbered(table_.definition, index_column.column_number);
    if (!column || !IsNumericKeyType(column->type)) break;
    if (at >= key->size()) break;
    // Descending columns hold inverted bytes, so their null marker is 0xFF.
    const uint8_t null_marker = index_column.ascending ? 0x00 : 0xFF;
    if ((*key)[at] == null_marker) {
      ++at;
      continue;
    }
    const size_t size = EncodedKeyColumnSize(column->type);
    if (at + size > key->size()) break;
    if (table_.IsIdColumn(*column)) {
      const auto encoded = std::span<const uint8_t>(*key).subspan(at, size);
      // The id is decoded, its first four little-endian bytes are replaced with the copy's id (ids
      // the plan lacks stay as they are), and the value is re-encoded into the same bytes of the
      // key.
      std::vector<uint8_t> value = DecodeKeyColumn(column->type, encoded, index_column.ascending);
      PutU32LE(value, 0, plan_.RenumberTable(ByteReader(value).U32LE(0)));
      std::vector<uint8_t> renumbered =
          EncodeKeyColumn(column->type, std::span<const uint8_t>(value), index_column.ascending);
      std::copy(renumbered.begin(), renumbered.end(), key->begin() + static_cast<ptrdiff_t>(at));
    }
    at += size;
  }
}

Status SourceIndexEntries::Read(const RealIndex& index, bool renumber_rows, const Sink& add) const {
  bool renumbers_keys = false;
  // Checked before the empty-index return, so an index whose id column cannot be renumbered is
  // reported even when it has no entries.
  VORNEL_RETURN_IF_ERROR(KeyHoldsTableIds(index, &renumbers_keys));
  if (index.first_page == 0) return Status::Ok();  // never written to: no entries
  IndexCursor cursor(db_.pages(), index.first_page, table_.definition.page);
  std::vector<uint8_t> renumbered;
  auto add_entry = [&](std::span<const uint8_t> key, RowPointer row) {
    if (!renumbers_keys) return add(key, row);
    // One buffer is reused for every renumbered key.
    renumbered.assign(key.begin(), key.end());
    RenumberKey(index, &renumbered);
    return add(renumbered, row);
  };
  if (!renumber_rows) {
    while (cursor.Next()) VORNEL_RETURN_IF_ERROR(add_entry(cursor.key(), cursor.row()));
    return cursor.status();
  }
  // Entries wait in batches for their rows' new places, looked up together.
  constexpr size_t kBatch = 64;
  // Keys are concatenated in `keys`, and key_ends[i] is the offset where key i ends; `rows` holds
  // the matching source pointers as 32-bit values.
  std::vector<uint8_t> keys;
  std::vector<size_t> key_ends;
  std::vector<uint32_t> rows;
  std::vector<uint32_t> moved;
  auto add_batch = [&]() -> Status {
    moved.resize(rows.size());
    // FindEach fills `moved` with each row's new place, 0 for a row that has none in the copy.
    VORNEL_RETURN_IF_ERROR(new_rows_.FindEach(rows, moved));
    // `start` takes the previous key's end as `i` advances, slicing key i out of `keys`.
    for (size_t i = 0, start = 0; i < rows.size(); start = key_ends[i++]) {
      if (moved[i] == 0) continue;  // names no live row: dropped
      const auto key = std::span<const uint8_t>(keys).subspan(start, key_ends[i] - start);
      VORNEL_RETURN_IF_ERROR(add_entry(key, RowPointer::FromU32(moved[i])));
    }
    keys.clear();
    key_ends.clear();
    rows.clear();
    return Status::Ok();
  };
  while (cursor.Next()) {
    keys.insert(keys.end(), cursor.key().begin(), cursor.key().end());
    key_ends.push_back(keys.size());
    rows.push_back(cursor.row().ToU32());
    if (rows.size() == kBatch) VORNEL_RETURN_IF_ERROR(add_batch());
  }
  // The entries read before any damage count (a repair keeps them).
  VORNEL_RETURN_IF_ERROR(add_batch());
  return cursor.status();
}

Status IndexRebuild::Run(uint32_t row_count, std::vector<RealIndexUpdate>* updates) {
  const std::vector<RealIndex>& indexes = table_.definition.real_indexes;
  // A helper is started only when two indexes can overlap; each sort then gets half the memory,
  // because two may be alive together.
  const bool helped = threads_ > 1 && indexes.size() > 1;
  const size_t sort_bytes = helped ? sort_memory_bytes_ / 2 : sort_memory_bytes_;
  constexpr size_t kMaxSorts = 2;
  struct Gathered {
    std::unique_ptr<EntrySorter> entries;
    Status status;
    bool ready = false;
  };
  std::vector<Gathered> gathered(indexes.size());
  std::mutex mutex;
  std::condition_variable changed;
  size_t taken = 0;  // indexes taken for gathering, in order
  size_t built = 0;  // indexes built and their sorts freed
  bool stopped = false;
  // Under the lock: whether a thread may take the next index now.
  auto may_take = [&] { return !stopped && taken < indexes.size() && taken - built < kMaxSorts; };
  // Takes the next index and gathers it with the lock released.
  auto gather_next = [&](std::unique_lock<std::mutex>& lock) {
    // Taking the index under the lock hands each index to one thread only, in order; the gathering
    // itself runs unlocked.
    const size_t i = taken++;
    lock.unlock();
    auto entries = std::make_unique<EntrySorter>(sort_bytes);
    Status status = Gather(indexes[i], entries.get());
    lock.lock();
    // Waking both sides: the builder may be waiting for this index, and the helper for room to
    // take another.
    gathered[i] = {std::move(entries), std::move(status), true};
    changed.notify_all();
  };
  std::thread helper;
  if (helped) {
    helper = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return stopped || taken == indexes.size() || may_take(); });
        // The helper ends once every index is taken or the run has stopped.
        if (!may_take()) return;
        gather_next(lock);
      }
    });
  }
  Status status;
  std::unique_lock<std::mutex> lock(mutex);
  for (size_t i = 0; i < indexes.size() && status.ok(); ++i) {
    while (!gathered[i].ready) {
      // The building thread gathers by itself when allowed, so work moves on without the helper.
      // When it waits, index i is already taken, because taken reaches built + 2 = i + 2 before
      // may_take turns false.
      if (may_take()) {
        gather_next(lock);
      } else {
        changed.wait(lock, [&] { return gathered[i].ready || may_take(); });
      }
    }
    Gathered current = std::move(gathered[i]);
    lock.unlock();
    status = current.status;
    RealIndexUpdate update;  // an index left out keeps it empty
    // An index left out by the repair still gets an update, with empty defaults; an error ends the
    // loop and becomes the result.
    if (status.ok() && !(repair_ && repair_->LeftOut(i)))
      status = Build(indexes[i], *current.entries, row_count, &update);
    if (status.ok()) updates->push_back(update);
    current.entries.reset();  // its memory back before another sort starts
    lock.lock();
    // Counting this build frees room under kMaxSorts for the next gather.
    ++built;
    changed.notify_all();
  }
  // Makes the helper exit even when an error left indexes untaken.
  stopped = true;
  changed.notify_all();
  lock.unlock();
  if (helper.joinable()) helper.join();
  return status;
}

Status IndexRebuild::Gather(const RealIndex& index, EntrySorter* entries) const {
  auto add = [entries](std::span<const uint8_t> key, RowPointer row) {
    return entries->Add(key, row);
  };
  // Recovers the index's position by pointer arithmetic, so `index` must be an element of
  // table_.definition.real_indexes, as Run passes it.
  const size_t position = static_cast<size_t>(&index - table_.definition.real_indexes.data());
  // Finish is still called, so the sorter yields no entries.
  if (repair_ && repair_->LeftOut(position)) return entries->Finish();
  if (repair_ && repair_->BuiltFromRows(position)) {
    VORNEL_RETURN_IF_ERROR(repair_->Entries(position, add));
  } else {
    // In a repair the entries read before a damage are kept: the rows the
    // rest would have named were not copied (RepairIndexes).
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, table_.info.name, std::nullopt,
                                    entries_.Read(index, /*renumber_rows=*/true, add)));
  }
  return entries->Finish();
}

Status IndexRebuild::Build(const RealIndex& index, EntrySorter& entries, uint32_t row_count,
                           RealIndexUpdate* update) {
  IndexBuilder builder(format_, out_, table_.new_id());
  uint32_t distinct = 0;
  std::vector<uint8_t> previous;
  std::span<const uint8_t> entry;
  while (true) {
    VORNEL_RETURN_IF_ERROR(entries.Next(&entry));
    if (entry.empty()) break;
    // Entries equal in key and pointer are built once.
    if (std::equal(entry.begin(), entry.end(), previous.begin(), previous.end()))
      continue;  // the same row twice
    std::span<const uint8_t> key = entry.first(entry.size() - kEntryPointerSize);
    // Counts key changes in sorted order: keys A, A, B give 2.
    if (previous.empty() ||
        !std::equal(key.begin(), key.end(), previous.begin(), previous.end() - kEntryPointerSize))
      ++distinct;
    previous.assign(entry.begin(), entry.end());
    VORNEL_RETURN_IF_ERROR(builder.Add(key, EntryRow(entry)));
  }
  VORNEL_RETURN_IF_ERROR(builder.Finish());
  // An index that ignores nulls and holds fewer entries than the table has rows counts one more
  // distinct value.
  if ((index.flags & kIndexIgnoreNulls) && builder.entry_count() < row_count) ++distinct;

  update->root_page = builder.root_page();
  // A source counter of zero stays zero; otherwise it takes the copied row count.
  update->counter_rows = index.counter_rows == 0 ? 0 : row_count;
  update->counter_distinct = distinct;
  std::vector<uint32_t> pages = builder.pages();
  std::sort(pages.begin(), pages.end());
  return map_rows_.Add(pages, &update->map);
}

}  // namespace vornel::engine

// A table's real indexes rebuilt in its copy, once its rows are placed. Each
// index is rebuilt from the source's entries: key bytes reused (keys over
// columns holding table ids re-encoded with the new ids), row pointers moved
// to the rows' new places (row_map.h; an entry naming no copied row is
// dropped), entries sorted in bounded memory (entry_sorter.h, spilling runs
// to the scratch folder) and pages built bottom-up (index_builder.h).
//
// Threads: the indexes are built one after the other on the calling thread,
// so every page goes to the same index as in a one-thread run. Their entries
// are gathered and sorted in index order by whichever thread is free: a
// helper takes the next index not yet taken, and so does the calling thread
// while the index it is to build next is not ready. At most two sorts live
// at once (gathering or waiting to be built), each with half the sort memory.
//
// In a repair an index the rows kept were admitted to (repair_indexes.h)
// takes its entries from there, and the entries of a source index read
// before a damage are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/compact/copy_plan.h"
#include "engine/compact/entry_sorter.h"
#include "engine/compact/map_rows.h"
#include "engine/compact/row_map.h"
#include "engine/format/table_definition_builder.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "engine/repair/repair_indexes.h"
#include "engine/util/status.h"

namespace vornel::engine {

// The entries of a source table's indexes as its copy takes them.
class SourceIndexEntries {
 public:
  using Sink = std::function<Status(std::span<const uint8_t> key, RowPointer row)>;

  // `new_rows`: where the table's rows went, frozen before row pointers are
  // moved.
  SourceIndexEntries(const Database& db, const CopyPlan& plan, const PlannedTable& table,
                     const RowMap& new_rows)
      : db_(db), plan_(plan), table_(table), new_rows_(new_rows) {}

  // Whether `index`'s keys hold table ids the copy renumbers; NotSupported
  // when one sits after a column whose key length is not fixed.
  Status KeyHoldsTableIds(const RealIndex& index, bool* holds) const;
  // Hands `index`'s entries to `add` in the source's order, keys over id
  // columns renumbered and, with `renumber_rows`, row pointers moved to the
  // rows' new places (entries naming no copied row dropped). The entries
  // read before a damage are handed on. Several may run at once on
  // different threads.
  Status Read(const RealIndex& index, bool renumber_rows, const Sink& add) const;

 private:
  void RenumberKey(const RealIndex& index, std::vector<uint8_t>* key) const;

  const Database& db_;
  const CopyPlan& plan_;
  const PlannedTable& table_;
  const RowMap& new_rows_;
};

class IndexRebuild {
 public:
  // `repair` and `losses` in a repair only. `sort_memory_bytes` bounds the
  // sorts' memory; with `threads` > 1 a helper gathers ahead.
  IndexRebuild(const Format& format, OutputFile& out, MapRows& map_rows, const PlannedTable& table,
               const SourceIndexEntries& entries, RepairIndexes* repair, LossRecord* losses,
               size_t sort_memory_bytes, size_t threads)
      : format_(format),
        out_(out),
        map_rows_(map_rows),
        table_(table),
        entries_(entries),
        repair_(repair),
        losses_(losses),
        sort_memory_bytes_(sort_memory_bytes),
        threads_(threads) {}

  // Rebuilds every real index of the table, in order, into `updates` (one
  // each, their maps added to `map_rows`); `row_count` rows were copied.
  Status Run(uint32_t row_count, std::vector<RealIndexUpdate>* updates);

 private:
  // The entries of `index` as they go into the copy, sorted.
  Status Gather(const RealIndex& index, EntrySorter* entries) const;
  // Builds `index`'s pages from its gathered `entries`.
  Status Build(const RealIndex& index, EntrySorter& entries, uint32_t row_count,
               RealIndexUpdate* update);

  const Format& format_;
  OutputFile& out_;
  MapRows& map_rows_;
  const PlannedTable& table_;
  const SourceIndexEntries& entries_;
  RepairIndexes* const repair_;
  LossRecord* const losses_;
  const size_t sort_memory_bytes_;
  const size_t threads_;
};

}  // namespace vornel::engine

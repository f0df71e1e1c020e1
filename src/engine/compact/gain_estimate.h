// How much a compaction would reclaim, estimated without compacting, from
// the page maps: the global free-page map, every table's usage maps (its
// data pages, each index's pages, each memo/OLE column's long-value pages)
// and the row offsets and free space of the pages those maps own. The copy's
// size is predicted as the copy lays it out:
//   free pages, pages no map owns   gone
//   a table's data pages            its live rows (bytes and offset entry)
//                                   packed into full pages
//   a column's long-value pages     the values the table's live rows name,
//                                   packed into full pages (values left
//                                   behind may still look live on them)
//   an index's pages                its entries packed into full pages, one
//                                   page at least
//   definition pages                kept, one for one
//   usage maps                      one row each, on shared pages
//   pages 0 and 1                   kept
// Past kSampledPages data and index pages, an even spread of them is read
// and the rest extrapolated, so the estimate takes milliseconds whatever the size.
#pragma once

#include <cstdint>

#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct GainEstimate {
  uint64_t source_bytes = 0;
  uint64_t copy_bytes = 0;  // predicted; never above source_bytes
  uint32_t pages_read = 0;

  uint64_t reclaimed_bytes() const { return source_bytes - copy_bytes; }
  // Share of the source reclaimed, 0 to 100.
  double percent() const {
    return source_bytes == 0
               ? 0.0
               : 100.0 * static_cast<double>(reclaimed_bytes()) / static_cast<double>(source_bytes);
  }
};

// Data and index pages read at most, besides the maps and the definitions.
inline constexpr uint32_t kSampledPages = 4096;

// Estimates the gain of compacting `db`. A definition, map or page that does
// not read counts for nothing (a damaged database is not promised a gain);
// fails only when the free-page map cannot be read.
Status EstimateGain(const Database& db, GainEstimate* out);

}  // namespace vornel::engine

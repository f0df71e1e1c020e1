// Builds usage-map rows (see usage_map.h for the layout of the inline and
// reference forms) for a compacted file, whose pages are known in full
// before the map is written.
//
// A map listing pages that fit one inline window (64 bitmap bytes, 512 pages,
// on Jet 4/ACE; 128 bytes, 1024 pages, on Jet 3: the row size Access uses)
// is written inline, its start page the first page rounded down to a
// multiple of 8. Anything wider becomes a reference map: one type 0x05 page
// per (page size - 4) × 8 pages that holds at least one listed page, the row
// naming them by position (0 for a range with no page) and padded to the
// inline row's size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/page_sink.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Bytes before the bitmap of an inline map row: type and start page.
inline constexpr uint32_t kInlineMapHeaderSize = 5;

// Bitmap bytes of an inline map row as Access writes them.
uint32_t InlineMapBytes(const Format& format);

// A map page (type 0x05) with no bit set.
std::vector<uint8_t> EmptyMapPage(uint32_t page_size);

// Builds the map row listing `pages` (ascending, no duplicates) into `row`,
// allocating and writing any 0x05 pages it needs through `out`.
Status BuildUsageMapRow(const Format& format, std::span<const uint32_t> pages, PageSink& out,
                        std::vector<uint8_t>* row);

// The global map (row 0 of page 1) of a file of `page_count` pages, none of
// them free: an inline map starting at page 0 with no bit set, at least
// `min_bitmap_bytes` long and long enough to cover the file. When that would
// take more than `max_bitmap_bytes`, the window starts at the first multiple
// of 8 at or below `page_count` instead (pages before an inline map's window
// count as not free). Access also marks the pages past the end of the file
// free; a copy leaves them unmarked, so a reader sees no free page at all.
std::vector<uint8_t> BuildGlobalFreeMapRow(uint32_t page_count, uint32_t min_bitmap_bytes,
                                           uint32_t max_bitmap_bytes);

}  // namespace vornel::engine

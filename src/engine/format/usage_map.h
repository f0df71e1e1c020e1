// Usage maps: which pages belong to something (a table's data pages, an
// index, a memo column's long-value pages) or, for the global map in row 0 of
// page 1, which pages are free. A map is a row on a data page named by a row
// pointer (byte 0 row, bytes 1-3 page).
//
// Inline map row (type 0):
//   offset  size  meaning
//   0       1     type 0
//   1       4     start page
//   5       n     bitmap: bit i (least significant first) = page start + i
// Reference map row (type 1):
//   0       1     type 1
//   1       4*k   page numbers of map pages (0 = none); map page k covers
//                 pages from k * (page_size - 4) * 8
// Map page (type 0x05):
//   0       4     05 01 00 00
//   4       rest  bitmap, bit i = first covered page + i
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

enum class UsageMapType : uint8_t { kInline = 0, kReference = 1 };

struct UsageMap {
  RowPointer location;  // where the map row lives
  UsageMapType type = UsageMapType::kInline;
  uint32_t start_page = 0;          // inline maps only
  std::vector<uint8_t> row;         // the map row's raw bytes
  std::vector<uint32_t> map_pages;  // reference maps: the 0x05 pages (non-zero entries)
  std::vector<uint32_t> pages;      // pages whose bit is set, ascending
};

// Reads the map whose row `pointer` names. Pages the bitmap names past the
// end of the file are an error (Corruption naming file, page and offset),
// as are a map row that is missing or deleted, an unknown type and a map page
// that is not of type 0x05. The work is bounded by the file's page count.
Status ReadUsageMap(const PageSource& pages, RowPointer pointer, UsageMap* out);

// Parses an already-read map row. `pages` reads reference map pages.
Status ParseUsageMapRow(const PageSource& pages, RowPointer location, std::span<const uint8_t> row,
                        UsageMap* out);

// The global free-page map (row 0 of page 1): pages whose bit is set are free.
// Its window may run past the end of the file; those bits are left out.
Status ReadGlobalFreeMap(const PageSource& pages, UsageMap* out);

}  // namespace vornel::engine

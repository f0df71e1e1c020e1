/*
 * Builds usage-map rows for a compacted file from a sorted list of pages. A list that fits one
 * inline window is written inline; otherwise a reference row is written and BuildUsageMapRow
 * allocates and writes a 0x05 page through the sink for each covered range that holds a listed
 * page. BuildGlobalFreeMapRow makes an inline free map with no bit set, sized to the file within
 * the given bounds.
 */
#include "engine/format/usage_map_builder.h"

#include <algorithm>
#include <cassert>

#include "engine/format/usage_map.h"
#include "engine/util/byte_builder.h"

namespace vornel::engine {
namespace {

constexpr uint32_t kMapPageHeaderSize = 4;

void SetBit(std::span<uint8_t> bitmap, uint32_t bit) {
  // Bit i lives in byte i / 8 at position i % 8, least significant first, as the reader expects.
  bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

}  // namespace

uint32_t InlineMapBytes(const Format& format) {
  return format.version == JetVersion::kJet3 ? 128 : 64;
}

std::vector<uint8_t> EmptyMapPage(uint32_t page_size) {
  std::vector<uint8_t> page(page_size, 0);
  page[0] = static_cast<uint8_t>(PageType::kUsageMap);
  page[1] = 0x01;
  return page;
}

Status BuildUsageMapRow(const Format& format, std::span<const uint32_t> pages, PageSink& out,
                        std::vector<uint8_t>* row) {
  assert(std::is_sorted(pages.begin(), pages.end()));
  const uint32_t inline_bytes = InlineMapBytes(format);
  row->clear();
  // Rounding the first page down to a multiple of 8 makes bit 0 start a byte; an empty list gives
  // an inline row at 0 with no bit set.
  const uint32_t start = pages.empty() ? 0 : pages.front() & ~7u;
  // For example, on Jet 4 pages {100, 600} give start 96 and a span of 504 < 512, so the map is
  // inline; {100, 700} span 604 and need a reference map.
  if (pages.empty() || pages.back() - start < inline_bytes * 8) {
    row->push_back(static_cast<uint8_t>(UsageMapType::kInline));
    AppendU32LE(row, start);
    row->resize(kInlineMapHeaderSize + inline_bytes, 0);
    std::span<uint8_t> bitmap(row->data() + kInlineMapHeaderSize, inline_bytes);
    for (uint32_t page : pages) SetBit(bitmap, page - start);
    return Status::Ok();
  }

  const uint32_t pages_per_map_page = (format.page_size - kMapPageHeaderSize) * 8;
  const uint32_t map_pages = pages.back() / pages_per_map_page + 1;
  // The row is padded to at least the inline row's size: 17 entries (69 bytes) on Jet 4, 33 (133
  // bytes) on Jet 3.
  const uint32_t entries = std::max(map_pages, (inline_bytes + 4) / 4);
  row->push_back(static_cast<uint8_t>(UsageMapType::kReference));
  row->resize(1 + 4 * size_t{entries}, 0);
  std::vector<uint8_t> map_page;
  auto it = pages.begin();
  for (uint32_t k = 0; k < map_pages; ++k) {
    const uint32_t first = k * pages_per_map_page;
    // Ranges with no listed page get no map page, and their entry stays 0; `it` only moves
    // forward, which relies on the ascending order.
    if (it == pages.end() || *it >= first + pages_per_map_page) continue;
    map_page = EmptyMapPage(format.page_size);
    std::span<uint8_t> bitmap(map_page.data() + kMapPageHeaderSize,
                              format.page_size - kMapPageHeaderSize);
    for (; it != pages.end() && *it < first + pages_per_map_page; ++it) SetBit(bitmap, *it - first);
    // Each map page is written before its number goes into the row.
    const uint32_t page_number = out.AllocatePage();
    VORNEL_RETURN_IF_ERROR(out.WritePage(page_number, map_page));
    PutU32LE(*row, 1 + 4 * size_t{k}, page_number);
  }
  return Status::Ok();
}

std::vector<uint8_t> BuildGlobalFreeMapRow(uint32_t page_count, uint32_t min_bitmap_bytes,
                                           uint32_t max_bitmap_bytes) {
  uint32_t start = 0;
  // One bit per page, rounded up to whole bytes; if that exceeds the maximum, the window moves to
  // the multiple of 8 at or below page_count and keeps the minimum size. For example, 10000 pages
  // with min 64 and max 500 need 1250 bytes, so the row starts at 10000 with 64 bytes.
  uint32_t bitmap_bytes = std::max(min_bitmap_bytes, (page_count + 7) / 8);
  if (bitmap_bytes > max_bitmap_bytes) {
    start = page_count & ~7u;
    bitmap_bytes = min_bitmap_bytes;
  }
  std::vector<uint8_t> row;
  row.push_back(static_cast<uint8_t>(UsageMapType::kInline));
  AppendU32LE(&row, start);
  row.resize(kInlineMapHeaderSize + size_t{bitmap_bytes}, 0);
  return row;
}

}  // namespace vornel::engine

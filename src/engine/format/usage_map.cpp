/*
 * Reads usage maps, inline or through reference map pages, into the sorted list of pages whose
 * bits are set, checking each step against the file. ReadMap locates and validates the map row on
 * its data page, ParseMapRow decodes the row and reads any map pages, and AddBitmapPages turns
 * bitmap bits into page numbers. The public entry points differ only in whether bits past the end
 * of the file are damage (ordinary maps) or simply ignored (the global free map).
 */
#include "engine/format/usage_map.h"

#include "engine/format/data_page.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

constexpr size_t kInlineBitmapOffset = 5;
constexpr size_t kMapPageHeader = 4;

Status Damaged(const std::string& path, uint32_t page, const std::string& what) {
  return Status::Damaged(path, page, "mapa de uso: " + what);
}

// Adds the pages of `bitmap` (bit i = first + i). A set bit naming a page past
// the end of the file is damage, except in the global free map, whose window
// runs past the end (space the file may grow into).
Status AddBitmapPages(const PageSource& pages, uint32_t map_page, std::span<const uint8_t> bitmap,
                      uint64_t first, bool past_end_allowed, std::vector<uint32_t>* out) {
  // Bits are walked in ascending page order, least significant bit first, so the output stays
  // sorted.
  for (size_t byte = 0; byte < bitmap.size(); ++byte) {
    if (bitmap[byte] == 0) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (!((bitmap[byte] >> bit) & 1)) continue;
      // Computed in 64 bits so that a start page near the top of the 32-bit range cannot wrap
      // around.
      const uint64_t page = first + byte * 8 + bit;
      if (page >= pages.page_count()) {
        // Every later bit names an even higher page, so the scan stops at the first one past the
        // end.
        if (past_end_allowed) return Status::Ok();  // bits only grow from here
        return Damaged(pages.path(), map_page,
                       "marca a página " + std::to_string(page) + ", além do fim do arquivo (" +
                           std::to_string(pages.page_count()) + " páginas)");
      }
      out->push_back(static_cast<uint32_t>(page));
    }
  }
  return Status::Ok();
}

}  // namespace

namespace {

Status ParseMapRow(const PageSource& pages, RowPointer location, std::span<const uint8_t> row,
                   bool past_end_allowed, UsageMap* out) {
  UsageMap map;
  map.location = location;
  map.row.assign(row.begin(), row.end());
  ByteReader reader(row);
  // An empty row is damage before any byte is read.
  if (row.empty()) return Damaged(pages.path(), location.page, "linha do mapa vazia");
  const uint8_t type = reader.U8(0);
  if (type == 0) {
    map.type = UsageMapType::kInline;
    if (row.size() < kInlineBitmapOffset) {
      return Damaged(pages.path(), location.page, "mapa em linha com menos de 5 bytes");
    }
    map.start_page = reader.U32LE(1);
    VORNEL_RETURN_IF_ERROR(AddBitmapPages(pages, location.page, row.subspan(kInlineBitmapOffset),
                                          map.start_page, past_end_allowed, &map.pages));
  } else if (type == 1) {
    map.type = UsageMapType::kReference;
    // Each map page covers (page size - 4) × 8 pages; with 4096-byte pages that is 32736, so entry
    // 2 covers from page 65472.
    const uint64_t pages_per_map_page = uint64_t{pages.page_size() - kMapPageHeader} * 8;
    std::vector<uint8_t> buffer;
    // Only whole 4-byte entries after the type byte are read; a short tail is ignored.
    for (size_t k = 0; 1 + 4 * (k + 1) <= row.size(); ++k) {
      const uint32_t map_page = reader.U32LE(1 + 4 * k);
      if (map_page == 0) continue;
      const uint64_t first = k * pages_per_map_page;
      // A map page whose range starts past the end of the file ends the global free map's scan but
      // is damage for any other map.
      if (first >= pages.page_count()) {
        if (past_end_allowed) break;
        return Damaged(pages.path(), location.page,
                       "a página de mapa " + std::to_string(map_page) +
                           " cobre páginas além do fim do arquivo");
      }
      VORNEL_RETURN_IF_ERROR(pages.ReadPage(map_page, &buffer));
      // The referenced page must be a usage-map page before its bitmap is trusted.
      if (buffer[0] != static_cast<uint8_t>(PageType::kUsageMap)) {
        return Damaged(pages.path(), location.page,
                       "a página " + std::to_string(map_page) +
                           " deveria ser uma página de mapa (tipo 5) e traz o tipo " +
                           std::to_string(buffer[0]));
      }
      map.map_pages.push_back(map_page);
      VORNEL_RETURN_IF_ERROR(AddBitmapPages(pages, map_page,
                                            std::span(buffer).subspan(kMapPageHeader), first,
                                            past_end_allowed, &map.pages));
    }
  } else {
    return Damaged(pages.path(), location.page,
                   "tipo de mapa desconhecido " + std::to_string(type) + " na linha " +
                       std::to_string(location.row));
  }
  *out = std::move(map);
  return Status::Ok();
}

Status ReadMap(const PageSource& pages, RowPointer pointer, bool past_end_allowed, UsageMap* out) {
  std::vector<uint8_t> buffer;
  VORNEL_RETURN_IF_ERROR(pages.ReadPage(pointer.page, &buffer));
  DataPage page;
  VORNEL_RETURN_IF_ERROR(
      DataPage::Parse(Format::For(pages.version()), buffer, pointer.page, pages.path(), &page));
  // The row pointer must name an existing, undeleted slot on a data page before its bytes are
  // parsed.
  if (pointer.row >= page.row_count()) {
    return Damaged(pages.path(), pointer.page,
                   "a linha " + std::to_string(pointer.row) + " não existe (a página tem " +
                       std::to_string(page.row_count()) + ")");
  }
  if (page.slot(pointer.row).deleted()) {
    return Damaged(pages.path(), pointer.page,
                   "a linha " + std::to_string(pointer.row) + " foi excluída");
  }
  return ParseMapRow(pages, pointer, page.row_bytes(pointer.row), past_end_allowed, out);
}

}  // namespace

Status ParseUsageMapRow(const PageSource& pages, RowPointer location, std::span<const uint8_t> row,
                        UsageMap* out) {
  return ParseMapRow(pages, location, row, /*past_end_allowed=*/false, out);
}

Status ReadUsageMap(const PageSource& pages, RowPointer pointer, UsageMap* out) {
  return ReadMap(pages, pointer, /*past_end_allowed=*/false, out);
}

Status ReadGlobalFreeMap(const PageSource& pages, UsageMap* out) {
  // The global free map, row 0 of page 1, is the only map read with bits past the end tolerated.
  return ReadMap(pages, RowPointer{1, 0}, /*past_end_allowed=*/true, out);
}

}  // namespace vornel::engine

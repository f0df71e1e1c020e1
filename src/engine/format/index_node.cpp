#include "engine/format/index_node.h"

#include <cassert>

#include "engine/util/byte_reader.h"

namespace vornel::engine {

const IndexPageLayout& IndexPageLayout::For(JetVersion version) {
  static constexpr IndexPageLayout kJet3{2048, 0x08, 0x0C, 0x10, 0x14, 1, 0x15, 0x16, 226, 0xF8};
  static constexpr IndexPageLayout kJet4{4096, 0x0C, 0x10, 0x14, 0x18, 2, 0x1A, 0x1B, 453, 0x1E0};
  return version == JetVersion::kJet3 ? kJet3 : kJet4;
}

Status IndexDamage(const std::string& path, uint32_t page, uint32_t offset,
                   const std::string& what) {
  return Status::Damaged(path, page, offset, "página de índice: " + what);
}

Status IndexPage::Parse(std::span<const uint8_t> bytes, JetVersion version, const std::string& path,
                        uint32_t page_number, IndexPage* out) {
  const IndexPageLayout& layout = IndexPageLayout::For(version);
  if (bytes.size() != layout.page_size)
    return IndexDamage(path, page_number, 0, "tamanho de página inesperado");
  ByteReader reader(bytes);
  uint8_t type = reader.U8(0);
  if ((type != static_cast<uint8_t>(PageType::kIndexNode) &&
       type != static_cast<uint8_t>(PageType::kIndexLeaf)) ||
      reader.U8(1) != 0x01) {
    char found[80];
    std::snprintf(found, sizeof found, "esperava uma página de índice, encontrou o tipo 0x%02X",
                  type);
    return IndexDamage(path, page_number, 0, found);
  }

  IndexPage page;
  page.page_number_ = page_number;
  page.type_ = static_cast<PageType>(type);
  page.free_space_ = reader.U16LE(kFreeSpaceOffset);
  page.owner_ = reader.U32LE(kOwnerOffset);
  page.previous_page_ = reader.U32LE(layout.previous_page);
  page.next_page_ = reader.U32LE(layout.next_page);
  page.tail_page_ = reader.U32LE(layout.tail_page);
  page.prefix_length_ = layout.prefix_length_size == 1 ? reader.U8(layout.prefix_length)
                                                       : reader.U16LE(layout.prefix_length);
  std::span<const uint8_t> mask = reader.Slice(layout.entry_mask, layout.entry_mask_size);
  std::span<const uint8_t> room = reader.Slice(layout.first_entry, layout.entry_room());
  assert(reader.ok());  // the layout lies inside a page of its size

  uint32_t start = 0;
  for (uint32_t byte = 0; byte < mask.size(); ++byte) {
    if (mask[byte] == 0) continue;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if (!(mask[byte] >> bit & 1)) continue;
      const uint32_t end = byte * 8 + bit;
      const uint32_t mask_offset = layout.entry_mask + byte;
      if (end > room.size())
        return IndexDamage(path, page_number, mask_offset,
                           "o fim de uma entrada fica além do fim da página");
      if (end == start)
        return IndexDamage(path, page_number, mask_offset, "entrada de comprimento zero");
      std::span<const uint8_t> stored = room.subspan(start, end - start);
      if (page.entry_ends_.empty()) {
        if (page.prefix_length_ > stored.size())
          return IndexDamage(path, page_number, layout.prefix_length,
                             "o prefixo comum é mais longo que a primeira entrada");
      } else {
        page.entry_bytes_.insert(page.entry_bytes_.end(), page.entry_bytes_.begin(),
                                 page.entry_bytes_.begin() + page.prefix_length_);
      }
      page.entry_bytes_.insert(page.entry_bytes_.end(), stored.begin(), stored.end());
      const uint32_t entry_start = page.entry_ends_.empty() ? 0 : page.entry_ends_.back();
      if (page.entry_bytes_.size() - entry_start <= kEntryPointerSize)
        return IndexDamage(path, page_number, layout.first_entry + start,
                           "entrada curta demais para conter chave e ponteiro");
      page.entry_ends_.push_back(static_cast<uint32_t>(page.entry_bytes_.size()));
      start = end;
    }
  }
  page.entries_end_ = layout.first_entry + start;
  *out = std::move(page);
  return Status::Ok();
}

Status IndexPage::Read(const PageSource& source, uint32_t page_number, IndexPage* out) {
  std::vector<uint8_t> bytes;
  VORNEL_RETURN_IF_ERROR(source.ReadPage(page_number, &bytes));
  return Parse(bytes, source.version(), source.path(), page_number, out);
}

std::span<const uint8_t> IndexPage::entry(size_t i) const {
  assert(i < entry_ends_.size());
  const uint32_t begin = i == 0 ? 0 : entry_ends_[i - 1];
  return std::span<const uint8_t>(entry_bytes_).subspan(begin, entry_ends_[i] - begin);
}

std::span<const uint8_t> IndexPage::entry_key(size_t i) const {
  std::span<const uint8_t> whole = entry(i);
  return whole.first(whole.size() - kEntryPointerSize);
}

RowPointer IndexPage::row_pointer(size_t i) const {
  assert(is_leaf());
  ByteReader reader(entry(i));
  const size_t at = reader.size() - kEntryPointerSize;
  return RowPointer{reader.U24BE(at), reader.U8(at + 3)};
}

uint32_t IndexPage::child_page(size_t i) const {
  assert(!is_leaf());
  ByteReader reader(entry(i));
  return reader.U32BE(reader.size() - kEntryPointerSize);
}

}  // namespace vornel::engine

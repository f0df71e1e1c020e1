#include "engine/format/index_builder.h"

#include <algorithm>
#include <cassert>

#include "engine/util/byte_builder.h"

namespace vornel::engine {
namespace {

size_t CommonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

IndexBuilder::IndexBuilder(const Format& format, PageSink& out, uint32_t owner)
    : layout_(IndexPageLayout::For(format.version)),
      compress_prefixes_(format.version == JetVersion::kJet3),
      out_(out),
      owner_(owner) {}

// The bytes a page's later entries leave out: what its first and last entries
// share. Only Jet 3 pages are written so; Access leaves Jet 4 and ACE pages
// uncompressed, and so do we, to write nothing Access itself never writes.
size_t IndexBuilder::SharedPrefix(std::span<const uint8_t> first,
                                  std::span<const uint8_t> last) const {
  if (!compress_prefixes_) return 0;
  return std::min(CommonPrefix(first, last),
                  size_t{layout_.prefix_length_size == 1 ? 0xFFu : 0xFFFFu});
}

// Room for the entry on a leaf and, with the child page added, on a node.
uint32_t IndexBuilder::max_entry_size() const {
  return layout_.entry_room() - static_cast<uint32_t>(kEntryPointerSize);
}

uint32_t IndexBuilder::StartPage() {
  uint32_t page = out_.AllocatePage();
  pages_.push_back(page);
  return page;
}

bool IndexBuilder::Fits(const OpenPage& page, std::span<const uint8_t> entry) const {
  if (page.ends.empty()) return entry.size() <= layout_.entry_room();
  std::span<const uint8_t> first(page.bytes.data(), page.ends[0]);
  const size_t prefix = SharedPrefix(first, entry);
  // First entry whole, every later one without the prefix.
  const size_t later_bytes = page.bytes.size() - page.ends[0] + entry.size();
  const size_t later_entries = page.ends.size();
  return page.ends[0] + later_bytes - later_entries * prefix <= layout_.entry_room();
}

Status IndexBuilder::WritePage(size_t level, const OpenPage& page, uint32_t next) {
  const bool leaf = level == 0;
  std::vector<uint8_t> bytes(layout_.page_size, 0);
  bytes[0] = static_cast<uint8_t>(leaf ? PageType::kIndexLeaf : PageType::kIndexNode);
  bytes[1] = 0x01;
  PutU32LE(bytes, kOwnerOffset, owner_);
  PutU32LE(bytes, layout_.previous_page, page.previous);
  PutU32LE(bytes, layout_.next_page, next);
  PutU32LE(bytes, layout_.tail_page, page.has_pending_child ? page.pending_child : 0);
  bytes[layout_.node_flag] = leaf ? 0 : 1;

  size_t prefix = 0;
  if (page.ends.size() > 1) {
    std::span<const uint8_t> first(page.bytes.data(), page.ends[0]);
    std::span<const uint8_t> last(page.bytes.data() + page.ends[page.ends.size() - 2],
                                  page.ends.back() - page.ends[page.ends.size() - 2]);
    prefix = SharedPrefix(first, last);
  }
  if (layout_.prefix_length_size == 1)
    bytes[layout_.prefix_length] = static_cast<uint8_t>(prefix);
  else
    PutU16LE(bytes, layout_.prefix_length, static_cast<uint32_t>(prefix));

  size_t at = layout_.first_entry;
  size_t start = 0;
  for (size_t i = 0; i < page.ends.size(); ++i) {
    const size_t skip = i == 0 ? 0 : prefix;
    const size_t length = page.ends[i] - start - skip;
    assert(at + length <= layout_.page_size && length > 0);
    std::copy_n(page.bytes.begin() + static_cast<ptrdiff_t>(start + skip), length,
                bytes.begin() + static_cast<ptrdiff_t>(at));
    at += length;
    const size_t bit = at - layout_.first_entry;
    bytes[layout_.entry_mask + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    start = page.ends[i];
  }
  PutU16LE(bytes, kFreeSpaceOffset, static_cast<uint32_t>(layout_.page_size - at));
  return out_.WritePage(page.number, bytes);
}

Status IndexBuilder::Add(std::span<const uint8_t> key, RowPointer row) {
  assert(!finished_);
  entry_.assign(key.begin(), key.end());
  entry_.push_back(static_cast<uint8_t>(row.page >> 16));
  entry_.push_back(static_cast<uint8_t>(row.page >> 8));
  entry_.push_back(static_cast<uint8_t>(row.page));
  entry_.push_back(row.row);
  if (entry_.size() > max_entry_size())
    return Status::InvalidArgument(
        ErrorNumber::kNone,
        "Entrada de índice longa demais ao gravar \"" + out_.destination() + "\".");
  if (levels_.empty()) {
    levels_.emplace_back();
    levels_[0].number = StartPage();
  }
  OpenPage& leaf = levels_[0];
  if (!leaf.ends.empty() && !Fits(leaf, entry_)) {
    OpenPage next;
    next.number = StartPage();
    next.previous = leaf.number;
    VORNEL_RETURN_IF_ERROR(WritePage(0, leaf, next.number));
    uint32_t full_page = leaf.number;
    std::vector<uint8_t> separator = std::move(leaf.last_leaf_entry);
    levels_[0] = std::move(next);
    VORNEL_RETURN_IF_ERROR(AddChild(1, full_page, std::move(separator)));
  }
  OpenPage& open = levels_[0];
  open.bytes.insert(open.bytes.end(), entry_.begin(), entry_.end());
  open.ends.push_back(static_cast<uint32_t>(open.bytes.size()));
  open.last_leaf_entry = entry_;
  ++entry_count_;
  return Status::Ok();
}

Status IndexBuilder::AddChild(size_t level, uint32_t child, std::vector<uint8_t> separator) {
  if (levels_.size() <= level) {
    levels_.emplace_back();
    levels_[level].number = StartPage();
  }
  OpenPage* node = &levels_[level];
  if (node->has_pending_child) {
    // The previous last child now needs an entry of its own.
    std::vector<uint8_t> entry = node->pending_separator;
    AppendU32BE(&entry, node->pending_child);
    if (node->ends.empty() || Fits(*node, entry)) {
      node->bytes.insert(node->bytes.end(), entry.begin(), entry.end());
      node->ends.push_back(static_cast<uint32_t>(node->bytes.size()));
    } else {
      // Full: the node keeps its last child as tail; a new node takes over.
      OpenPage next;
      next.number = StartPage();
      next.previous = node->number;
      VORNEL_RETURN_IF_ERROR(WritePage(level, *node, next.number));
      uint32_t full_page = node->number;
      std::vector<uint8_t> node_separator = std::move(node->last_leaf_entry);
      levels_[level] = std::move(next);
      VORNEL_RETURN_IF_ERROR(AddChild(level + 1, full_page, std::move(node_separator)));
      node = &levels_[level];
    }
  }
  node->pending_child = child;
  node->pending_separator = separator;
  node->has_pending_child = true;
  node->last_leaf_entry = std::move(separator);
  return Status::Ok();
}

Status IndexBuilder::Finish() {
  assert(!finished_);
  finished_ = true;
  if (levels_.empty()) {
    levels_.emplace_back();
    levels_[0].number = StartPage();
  }
  for (size_t level = 0; level < levels_.size(); ++level) {
    OpenPage& page = levels_[level];
    if (level > 0 && page.ends.empty() && page.has_pending_child) {
      // A node left with one child holds it as an entry, with no tail.
      std::vector<uint8_t> entry = page.pending_separator;
      AppendU32BE(&entry, page.pending_child);
      page.bytes = std::move(entry);
      page.ends.push_back(static_cast<uint32_t>(page.bytes.size()));
      page.has_pending_child = false;
    }
    VORNEL_RETURN_IF_ERROR(WritePage(level, page, 0));
    if (level + 1 < levels_.size()) {
      VORNEL_RETURN_IF_ERROR(AddChild(level + 1, page.number, std::move(page.last_leaf_entry)));
    } else {
      root_page_ = page.number;
    }
  }
  return Status::Ok();
}

}  // namespace vornel::engine

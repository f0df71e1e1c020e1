// Builds one index as a fresh B-tree, bottom-up, from its entries in order
// (page layout, prefix compression, entry-end bitmask and tail rule: see
// index_node.h).
//
// Leaves are filled as full as the room for entries allows and chained
// through previous/next; so are the node pages of each level above them.
// A node's entry for a child is the last entry of the child's subtree (the
// child's last leaf entry, key and row pointer) followed by the child page;
// the node's last child is named only by its tail field. A Jet 3 page stores
// its entries with the prefix its first and last entries share. The tree grows a
// level whenever a level needs a second page; the single page of the top
// level is the root. An index without entries is one empty leaf.
//
// Pages are numbered as they are started and written as soon as they are
// complete, so memory holds one page per level.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/index_node.h"
#include "engine/format/page_sink.h"
#include "engine/util/status.h"

namespace vornel::engine {

class IndexBuilder {
 public:
  // Pages name `owner` (the table's TDEF page) in their owner field.
  IndexBuilder(const Format& format, PageSink& out, uint32_t owner);

  // Adds the next entry: key bytes and the row it points at. Entries must
  // come sorted by key, then row pointer, without duplicates.
  Status Add(std::span<const uint8_t> key, RowPointer row);
  // Writes the pages still open. Call once, after the last Add().
  Status Finish();

  uint32_t root_page() const { return root_page_; }
  // Every page of the index, in allocation order.
  const std::vector<uint32_t>& pages() const { return pages_; }
  uint64_t entry_count() const { return entry_count_; }

  // The most entry bytes a single entry may have (key and pointer): one
  // entry must fit on a page.
  uint32_t max_entry_size() const;

 private:
  struct OpenPage {
    uint32_t number = 0;
    uint32_t previous = 0;
    std::vector<uint8_t> bytes;  // stored entries back to back, whole
    std::vector<uint32_t> ends;  // end of each entry in `bytes`
    // Node pages: the child that will become the tail, and its subtree's
    // last leaf entry.
    uint32_t pending_child = 0;
    std::vector<uint8_t> pending_separator;
    bool has_pending_child = false;
    std::vector<uint8_t> last_leaf_entry;  // last leaf entry under this page
  };

  // Whether `entry` fits after the entries of `page`.
  bool Fits(const OpenPage& page, std::span<const uint8_t> entry) const;
  size_t SharedPrefix(std::span<const uint8_t> first, std::span<const uint8_t> last) const;
  // Adds child `child` (with its subtree's last leaf entry) to level `level`
  // (1 = the nodes just above the leaves).
  Status AddChild(size_t level, uint32_t child, std::vector<uint8_t> separator);
  // Writes `page` of level `level` (0 = leaves) with next page `next`.
  Status WritePage(size_t level, const OpenPage& page, uint32_t next);
  uint32_t StartPage();

  const IndexPageLayout& layout_;
  const bool compress_prefixes_;
  PageSink& out_;
  const uint32_t owner_;
  std::vector<OpenPage> levels_;  // levels_[0]: the open leaf
  std::vector<uint32_t> pages_;
  std::vector<uint8_t> entry_;  // scratch: the entry being added
  uint32_t root_page_ = 0;
  uint64_t entry_count_ = 0;
  bool finished_ = false;
};

}  // namespace vornel::engine

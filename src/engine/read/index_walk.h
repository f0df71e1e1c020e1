// The entries of one index in key order, read from its root page down.
//
//   IndexCursor cursor(db.pages(), index.first_page, table.page);
//   while (cursor.Next()) Use(cursor.key(), cursor.row());
//   VORNEL_RETURN_IF_ERROR(cursor.status());
//
// Each node's children are visited in order (the children its entries name,
// then its tail page), depth first, so leaves come out in key order without
// relying on their prev/next chain. The walk reads every page at most once
// and at most kMaxIndexDepth levels deep: a cycle, a child outside the file,
// a page that is not an index page or belongs to another table ends it with
// a Corruption status naming the file and page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/index_node.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Far more levels than any index of a 2 GB file needs (each node has at
// least two children or is the root).
constexpr size_t kMaxIndexDepth = 32;

class IndexCursor {
 public:
  // `owner`, when not 0, is the TDEF page every page of the index must name.
  IndexCursor(const PageSource& pages, uint32_t root_page, uint32_t owner = 0);

  // Moves to the next entry; false at the end or on damage (see status()).
  bool Next();
  const Status& status() const { return status_; }

  // The current entry: key bytes, the row it points at, the whole entry.
  std::span<const uint8_t> key() const { return leaf_.entry_key(next_entry_ - 1); }
  RowPointer row() const { return leaf_.row_pointer(next_entry_ - 1); }
  std::span<const uint8_t> entry() const { return leaf_.entry(next_entry_ - 1); }
  // The leaf holding the current entry.
  const IndexPage& leaf() const { return leaf_; }
  // Every page read so far, nodes and leaves, in the order read.
  const std::vector<uint32_t>& pages_read() const { return pages_read_; }
  // The leaves read so far in key order, empty ones included, with their
  // chain pointers.
  struct LeafLinks {
    uint32_t page;
    uint32_t previous;
    uint32_t next;
  };
  const std::vector<LeafLinks>& leaves_read() const { return leaves_read_; }

 private:
  struct OpenNode {
    IndexPage page;
    size_t next_child = 0;  // entry_count() means the tail comes next
  };

  // Reads `page` and the first children under it down to a leaf.
  Status Descend(uint32_t page);
  // The next child of `node`; false when it has none left.
  bool NextChild(OpenNode* node, uint32_t* child);

  const PageSource& pages_;
  const uint32_t owner_;
  Status status_;
  bool started_ = false;
  uint32_t root_page_;
  std::vector<OpenNode> open_nodes_;
  IndexPage leaf_;
  size_t next_entry_ = 0;
  std::vector<bool> seen_pages_;
  std::vector<uint32_t> pages_read_;
  std::vector<LeafLinks> leaves_read_;
};

}  // namespace vornel::engine

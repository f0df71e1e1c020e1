// Index pages: the nodes and leaves of one index's B-tree.
//
// Page layout (offsets in bytes; integers little-endian unless marked BE):
//
//   field                                    Jet 3 (2 KiB)   Jet 4 / ACE (4 KiB)
//   page type: 0x03 node, 0x04 leaf          0x00, 1         0x00, 1
//   constant 0x01                            0x01, 1         0x01, 1
//   free space = page size - end of entries  0x02, 2         0x02, 2
//   owner: TDEF page of the table            0x04, 4         0x04, 4
//   (zero)                                   -               0x08, 4
//   previous page on this level (0 = none)   0x08, 4         0x0C, 4
//   next page on this level (0 = none)       0x0C, 4         0x10, 4
//   tail page (nodes only, 0 = none)         0x10, 4         0x14, 4
//   prefix length                            0x14, 1         0x18, 2
//   node flag: 1 on nodes, 0 on leaves       0x15, 1         0x1A, 1
//   entry-end bitmask                        0x16, 226       0x1B, 453
//   first entry                              0xF8            0x1E0
//   room for entries                         1800            3616
//
// Entry-end bitmask: bit k (byte k / 8, bit k % 8, least significant first)
// is set when a stored entry ends k bytes after the first entry's offset;
// entries follow one another without gaps, so the bits alone delimit them and
// the free-space field equals page size - (first entry offset + last end).
//
// Prefix compression: the first entry is stored whole; every later entry is
// stored without its first `prefix length` bytes, which equal the first
// entry's. A writer may use any length up to the common leading bytes of the
// page's first and last entries, and 0 is always valid: Access uses the
// common part or less on Jet 3 pages; every Jet 4/ACE page of our test files
// (Access and Jackcess) has prefix length 0. A page with one entry has 0.
//
// Leaf entry: key bytes, then the row pointer: page as 3 bytes BE, row as
// 1 byte. Node entry: a leaf entry (key and row pointer) equal to the last
// leaf entry under the child, so nodes sort exactly as their leaves, then
// the child page as 4 bytes BE. (On the level just above the leaves this is
// the child's last entry; the test files have no deeper trees.)
//
// Tail rule: a node page with two or more children holds entries for all
// children but the last, and names the last one only in the tail field; the
// tail child's entries sort after every entry of the node. A node with one
// child holds it as an entry with tail 0. Leaves have tail 0 and are chained
// in key order through previous/next (the first leaf has previous 0, the last
// next 0). An empty index's root is a leaf without entries.
//
// Order: entries sort by their bytes compared as unsigned, which orders them
// by key and then by row pointer (page, then row) since the pointer is BE.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Where the fields of an index page live for one format version.
struct IndexPageLayout {
  uint32_t page_size;
  uint32_t previous_page;
  uint32_t next_page;
  uint32_t tail_page;
  uint32_t prefix_length;
  uint32_t prefix_length_size;  // 1 (Jet 3) or 2 bytes
  uint32_t node_flag;
  uint32_t entry_mask;
  uint32_t entry_mask_size;
  uint32_t first_entry;

  static const IndexPageLayout& For(JetVersion version);
  // Bytes available for stored entries on one page.
  uint32_t entry_room() const { return page_size - first_entry; }
};

constexpr uint32_t kFreeSpaceOffset = 0x02;
constexpr uint32_t kOwnerOffset = 0x04;
// Every entry ends with a 4-byte pointer: 3-byte page + 1-byte row on a leaf,
// the child page on a node.
constexpr size_t kEntryPointerSize = 4;

// One index page, decoded: header fields and every entry with its prefix
// restored.
class IndexPage {
 public:
  // Decodes `bytes` (one page of `version`). `path` and `page_number` name the
  // page in error messages. Fails on a page that is not an index page, a
  // bitmask that runs past the page, an entry too short for its pointer or a
  // prefix longer than the first entry.
  static Status Parse(std::span<const uint8_t> bytes, JetVersion version, const std::string& path,
                      uint32_t page_number, IndexPage* out);
  // Reads page `page_number` from `source` and decodes it.
  static Status Read(const PageSource& source, uint32_t page_number, IndexPage* out);

  uint32_t page_number() const { return page_number_; }
  PageType type() const { return type_; }
  bool is_leaf() const { return type_ == PageType::kIndexLeaf; }
  uint16_t free_space() const { return free_space_; }
  uint32_t owner() const { return owner_; }
  uint32_t previous_page() const { return previous_page_; }
  uint32_t next_page() const { return next_page_; }
  uint32_t tail_page() const { return tail_page_; }
  uint16_t prefix_length() const { return prefix_length_; }
  // Offset just past the last stored entry; page size - this is the free
  // space a well-formed page records.
  uint32_t entries_end() const { return entries_end_; }

  size_t entry_count() const { return entry_ends_.size(); }
  // Entry `i` whole: key and pointer.
  std::span<const uint8_t> entry(size_t i) const;
  // Entry `i` without its trailing 4-byte pointer: on a leaf the key, on a
  // node the copy of the child's last entry.
  std::span<const uint8_t> entry_key(size_t i) const;
  // On a leaf: the row entry `i` points at.
  RowPointer row_pointer(size_t i) const;
  // On a node: the child page entry `i` points at.
  uint32_t child_page(size_t i) const;

 private:
  uint32_t page_number_ = 0;
  PageType type_ = PageType::kIndexLeaf;
  uint16_t free_space_ = 0;
  uint32_t owner_ = 0;
  uint32_t previous_page_ = 0;
  uint32_t next_page_ = 0;
  uint32_t tail_page_ = 0;
  uint16_t prefix_length_ = 0;
  uint32_t entries_end_ = 0;
  std::vector<uint8_t> entry_bytes_;  // all entries, prefixes restored
  std::vector<uint32_t> entry_ends_;  // end of each entry in entry_bytes_
};

// A Corruption status for damage found on index page `page` at `offset`.
Status IndexDamage(const std::string& path, uint32_t page, uint32_t offset,
                   const std::string& what);

}  // namespace vornel::engine

// Index pages and index walks: page decoding (both layouts, prefixes, the
// entry-end bitmask), walks of hand-built trees written into copies of real
// databases, damaged trees, and every index of the corpus files that have
// node pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/index_node.h"
#include "engine/io/database_file.h"
#include "engine/read/database.h"
#include "engine/read/index_walk.h"

namespace vornel::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends a 3-byte big-endian page number and a 1-byte row number to the key. For example, page
// 0x012345 and row 0xAB add 01 23 45 AB. Any bits of the page number above 24 are lost.
Bytes LeafEntry(Bytes key, uint32_t page, uint8_t row) {
  key.insert(key.end(), {uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page), row});
  return key;
}

// Node entries repeat the last entry of their child, then add the child's page number as 4
// big-endian bytes. That makes them 4 bytes longer than the leaf entry they copy.
Bytes NodeEntry(Bytes child_last_entry, uint32_t child) {
  child_last_entry.insert(child_last_entry.end(), {uint8_t(child >> 24), uint8_t(child >> 16),
                                                   uint8_t(child >> 8), uint8_t(child)});
  return child_last_entry;
}

// Builds an ascending Long key: 0x7F, then the id in big-endian order with its top bit flipped.
// For example, 1 gives 7F 80 00 00 01 and 300 gives 7F 80 00 01 2C.
Bytes LongKey(uint32_t id) {
  return {0x7F, uint8_t(0x80 ^ (id >> 24)), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
}

// The fields hold logical page contents, which MakePage lays out for a chosen version.
struct PageContents {
  PageType type = PageType::kIndexLeaf;
  // The default owner of 2 matches the owner that WalkAll hands to IndexCursor, so pages built
  // here belong to the walked table unless a test changes it.
  uint32_t owner = 2;
  uint32_t previous = 0, next = 0, tail = 0;
  uint16_t prefix = 0;
  std::vector<Bytes> entries;  // whole entries; the page stores them prefix-compressed
};

// Writes v in little-endian order at byte offset at. The page must already be at least at + 4
// bytes long.
void PutU32LE(Bytes& page, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) page[at + i] = uint8_t(v >> (8 * i));
}

// Writes a page the way the layout table of index_node.h describes it.
Bytes MakePage(JetVersion version, const PageContents& contents) {
  // Every offset below comes from the version's layout, so one builder covers the Jet 3, Jet 4 and
  // ACE page formats.
  const IndexPageLayout& layout = IndexPageLayout::For(version);
  Bytes page(layout.page_size, 0);
  page[0] = static_cast<uint8_t>(contents.type);
  page[1] = 0x01;
  PutU32LE(page, kOwnerOffset, contents.owner);
  PutU32LE(page, layout.previous_page, contents.previous);
  PutU32LE(page, layout.next_page, contents.next);
  PutU32LE(page, layout.tail_page, contents.tail);
  // The prefix length field is one or two bytes wide depending on the layout. The high byte is
  // written only when the field has room for it.
  page[layout.prefix_length] = uint8_t(contents.prefix);
  if (layout.prefix_length_size == 2)
    page[layout.prefix_length + 1] = uint8_t(contents.prefix >> 8);
  if (contents.type == PageType::kIndexNode) page[layout.node_flag] = 1;
  size_t end = 0;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    // The first entry is stored whole; each later one drops the shared prefix. MakePage does not
    // check that the prefix is really common to all entries; the caller must make it so.
    const size_t skip = i == 0 ? 0 : contents.prefix;
    const Bytes& e = contents.entries[i];
    std::copy(e.begin() + skip, e.end(), page.begin() + layout.first_entry + end);
    end += e.size() - skip;
    // A bit is set at each entry's end, counted in bytes from first_entry. Three 9-byte entries
    // with prefix 3 end at 9, 15 and 21, which sets bit 1 of mask byte 1, bit 7 of mask byte 1 and
    // bit 5 of mask byte 2.
    page[layout.entry_mask + end / 8] |= uint8_t(1 << (end % 8));
  }
  // Free space is page_size minus first_entry minus the stored bytes, written little-endian into
  // bytes 2 and 3. The parser must find that entries_end() equals first_entry plus those bytes.
  const uint32_t free_space = layout.page_size - layout.first_entry - uint32_t(end);
  page[2] = uint8_t(free_space);
  page[3] = uint8_t(free_space >> 8);
  return page;
}

TEST(IndexPage, DecodesBothLayoutsWithPrefixes) {
  for (JetVersion version : {JetVersion::kJet3, JetVersion::kJet4, JetVersion::kAce}) {
    PageContents contents;
    contents.previous = 7;
    contents.next = 9;
    contents.prefix = 3;  // 7F 80 00 shared by the three keys
    contents.entries = {LeafEntry(LongKey(1), 40, 0), LeafEntry(LongKey(2), 40, 1),
                        LeafEntry(LongKey(300), 0x012345, 0xAB)};
    Bytes bytes = MakePage(version, contents);
    IndexPage page;
    ASSERT_TRUE(IndexPage::Parse(bytes, version, "x.mdb", 8, &page).ok());
    EXPECT_TRUE(page.is_leaf());
    EXPECT_EQ(page.owner(), 2u);
    EXPECT_EQ(page.previous_page(), 7u);
    EXPECT_EQ(page.next_page(), 9u);
    EXPECT_EQ(page.prefix_length(), 3);
    EXPECT_EQ(IndexPageLayout::For(version).page_size - page.entries_end(), page.free_space());
    ASSERT_EQ(page.entry_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // entry(i) must hand back each entry whole, with the prefix that the page dropped put back
      // in front.
      EXPECT_EQ(Bytes(page.entry(i).begin(), page.entry(i).end()), contents.entries[i]) << i;
    }
    // entry_key leaves out the 4-byte row pointer, and row_pointer decodes those same 4 bytes.
    EXPECT_EQ(Bytes(page.entry_key(2).begin(), page.entry_key(2).end()), LongKey(300));
    EXPECT_EQ(page.row_pointer(2), (RowPointer{0x012345, 0xAB}));
  }
}

// The node half checks that child_page reads the child from an entry's last 4 bytes and that the
// tail page is read back. The second half checks that an empty Jet 3 leaf built from default
// contents parses with zero entries.
TEST(IndexPage, DecodesNodeEntriesAndEmptyLeaves) {
  PageContents node;
  node.type = PageType::kIndexNode;
  node.tail = 31;
  node.entries = {NodeEntry(LeafEntry(LongKey(5), 40, 2), 30)};
  IndexPage page;
  ASSERT_TRUE(
      IndexPage::Parse(MakePage(JetVersion::kJet4, node), JetVersion::kJet4, "x.mdb", 3, &page)
          .ok());
  EXPECT_FALSE(page.is_leaf());
  EXPECT_EQ(page.child_page(0), 30u);
  EXPECT_EQ(page.tail_page(), 31u);

  ASSERT_TRUE(IndexPage::Parse(MakePage(JetVersion::kJet3, PageContents{}), JetVersion::kJet3,
                               "x.mdb", 3, &page)
                  .ok());
  EXPECT_EQ(page.entry_count(), 0u);
}

// Every kind of damage must give kNotDatabaseOrDamaged carrying the file name and page number
// passed to Parse, plus the offset where the fault lies.
TEST(IndexPage, RefusesDamagedPages) {
  const IndexPageLayout& layout = IndexPageLayout::For(JetVersion::kJet4);
  PageContents contents;
  contents.entries = {LeafEntry(LongKey(1), 40, 0), LeafEntry(LongKey(2), 40, 1)};
  const Bytes good = MakePage(JetVersion::kJet4, contents);
  struct Case {
    const char* name;
    void (*damage)(Bytes&, const IndexPageLayout&);
    uint32_t offset;  // where the damage is reported
  } cases[] = {
      {"data page type", [](Bytes& p, const IndexPageLayout&) { p[0] = 0x01; }, 0},
      {"end bit past the page",
       [](Bytes& p, const IndexPageLayout& l) { p[l.entry_mask + l.entry_mask_size - 1] = 0x80; },
       layout.entry_mask + layout.entry_mask_size - 1},
      {"prefix longer than the first entry",
       [](Bytes& p, const IndexPageLayout& l) { p[l.prefix_length] = 200; }, layout.prefix_length},
      {"entry shorter than its pointer",
       [](Bytes& p, const IndexPageLayout& l) { p[l.entry_mask] |= 0x04; }, layout.first_entry},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    c.damage(damaged, layout);
    IndexPage page;
    Status status = IndexPage::Parse(damaged, JetVersion::kJet4, "/tmp/x.mdb", 77, &page);
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged) << c.name;
    EXPECT_EQ(status.file(), "/tmp/x.mdb");
    EXPECT_EQ(status.page(), 77u) << status.ToString();
    EXPECT_EQ(status.offset(), c.offset) << status.ToString();
  }
  IndexPage page;
  // The same good page cut to 2048 bytes must be refused, because it is shorter than its layout's
  // page size.
  EXPECT_FALSE(
      IndexPage::Parse(std::span(good).first(2048), JetVersion::kJet4, "x", 1, &page).ok());
}

// A copy of a real database with hand-built index pages appended after its
// last page.
class TreeFile {
 public:
  // The database is copied into a temporary folder and made owner-writable so pages can be
  // appended. The first new page number is the old file size divided by the page size, which
  // assumes the copied file holds whole pages only.
  TreeFile(const char* base, JetVersion version) : version_(version) {
    path_ = (dir_.path() / "tree.db").string();
    std::filesystem::copy_file(testing::CorpusDir() / base, path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    first_new_page_ =
        uint32_t(std::filesystem::file_size(path_) / IndexPageLayout::For(version).page_size);
  }
  // The page number the i-th appended page will get.
  uint32_t PageNumber(size_t i) const { return first_new_page_ + uint32_t(i); }
  // Pages are appended in the order given, so pages_contents[i] lands at PageNumber(i). The stream
  // is closed before the PageSource is opened, so the source sees the new pages. If opening fails,
  // the EXPECT records the failure and the returned pointer is null.
  std::unique_ptr<PageSource> Write(const std::vector<PageContents>& pages_contents) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    for (const PageContents& contents : pages_contents) {
      Bytes page = MakePage(version_, contents);
      out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
    }
    out.close();
    std::unique_ptr<PageSource> source;
    EXPECT_TRUE(OpenPageSource(path_, "", &source).ok());
    return source;
  }
  const std::string& path() const { return path_; }

 private:
  testing::TempDir dir_;
  JetVersion version_;
  std::string path_;
  uint32_t first_new_page_ = 0;
};

// Walks the whole tree from root, collecting every entry in the order the cursor yields them. The
// cursor's final status is handed back so a caller can see whether the walk ended cleanly or on
// damage.
std::vector<Bytes> WalkAll(const PageSource& source, uint32_t root, Status* status) {
  // The owner 2 must match the owner stored on every page walked. The corpus test passes
  // table.page in this place instead.
  IndexCursor cursor(source, root, 2);
  std::vector<Bytes> entries;
  while (cursor.Next()) entries.emplace_back(cursor.entry().begin(), cursor.entry().end());
  *status = cursor.status();
  return entries;
}

// Root node R (entry for node A, tail node B); A: leaves L1, L2 as entries
// and tail L3; B: one child L4 as an entry, tail 0.
TEST(IndexCursor, WalksThreeLevelsWithTailsInKeyOrder) {
  VORNEL_REQUIRE_CORPUS();
  for (auto [base, version] : {std::pair{"jet4/empty2000.mdb", JetVersion::kJet4},
                               std::pair{"jet3/test97.mdb", JetVersion::kJet3}}) {
    TreeFile file(base, version);
    // The names follow the tree in the comment above, numbered by their place in the Write call
    // below.
    const uint32_t R = file.PageNumber(0), A = file.PageNumber(1), B = file.PageNumber(2),
                   L1 = file.PageNumber(3), L2 = file.PageNumber(4), L3 = file.PageNumber(5),
                   L4 = file.PageNumber(6);
    std::vector<Bytes> expected;
    std::vector<PageContents> leaves(4);
    // Ids 1 to 12 go three to a leaf, all on page 50 with rows 0 to 2. The expected result is all
    // twelve entries in id order.
    uint32_t id = 1;
    for (PageContents& leaf : leaves) {
      for (int i = 0; i < 3; ++i) leaf.entries.push_back(LeafEntry(LongKey(id++), 50, uint8_t(i)));
      expected.insert(expected.end(), leaf.entries.begin(), leaf.entries.end());
      // A prefix of 4 works because LongKey of ids 1 to 12 always begins 7F 80 00 00.
      leaf.prefix = 4;
    }
    // These sibling links chain L1 to L2 to L3 to L4, like a real leaf chain; the walk itself
    // follows node entries and tails.
    leaves[0].next = L2;
    leaves[1].previous = L1, leaves[1].next = L3;
    leaves[2].previous = L2, leaves[2].next = L4;
    leaves[3].previous = L3;
    auto node = [](std::vector<Bytes> entries, uint32_t tail) {
      PageContents contents;
      contents.type = PageType::kIndexNode;
      contents.entries = std::move(entries);
      contents.tail = tail;
      return contents;
    };
    // A points to L1 and L2 through entries, each carrying its leaf's last entry, and to L3 as its
    // tail.
    PageContents a = node(
        {NodeEntry(leaves[0].entries.back(), L1), NodeEntry(leaves[1].entries.back(), L2)}, L3);
    PageContents b = node({NodeEntry(leaves[3].entries.back(), L4)}, 0);
    // R's single entry for A carries leaves[2]'s last entry. That is the highest key under A,
    // since L3 is A's tail. B, which holds L4, is R's tail.
    PageContents r = node({NodeEntry(leaves[2].entries.back(), A)}, B);
    // The order here must match the PageNumber indices above: r is 0, a is 1, b is 2 and the
    // leaves are 3 to 6.
    auto source = file.Write({r, a, b, leaves[0], leaves[1], leaves[2], leaves[3]});
    ASSERT_TRUE(source);

    Status status;
    EXPECT_EQ(WalkAll(*source, R, &status), expected);
    EXPECT_TRUE(status.ok()) << status.ToString();
    IndexCursor cursor(*source, R, 2);
    while (cursor.Next()) {
    }
    // pages_read is in depth-first order: a node, then the subtrees of its entries, then its tail.
    // A page whose tail is 0, like B, adds nothing after its entries.
    EXPECT_EQ(cursor.pages_read(), (std::vector<uint32_t>{R, A, L1, L2, L3, B, L4}));
  }
}

TEST(IndexCursor, StopsOnDamagedTrees) {
  VORNEL_REQUIRE_CORPUS();
  auto leaf = [] {
    PageContents s;
    s.entries = {LeafEntry(LongKey(1), 50, 0)};
    return s;
  };
  struct Tree {
    const char* name;
    std::vector<PageContents> pages;  // page 0 is the root
  };
  // probe only learns the first appended page number. Each tree below gets its own copy of the
  // same base file, so first is the same for every tree.
  TreeFile probe("jet4/empty2000.mdb", JetVersion::kJet4);
  const uint32_t first = probe.PageNumber(0);
  // Builds a node with one entry pointing to child. A tail of 0 means no tail, as with B in the
  // previous test.
  auto node_to = [&](uint32_t child, uint32_t tail = 0) {
    PageContents s;
    s.type = PageType::kIndexNode;
    s.entries = {NodeEntry(LeafEntry(LongKey(1), 50, 0), child)};
    s.tail = tail;
    return s;
  };
  PageContents foreign = leaf();
  // Owner 99 differs from the owner 2 that WalkAll expects, so the walk must reject this leaf.
  foreign.owner = 99;
  std::vector<Tree> trees = {
      {"a node naming itself", {node_to(first)}},
      {"a tail naming the root", {node_to(first + 1, first), leaf()}},
      {"a child past the end of the file", {node_to(first + 1000)}},
      {"a child that is a data page", {node_to(1)}},
      {"a leaf of another table", {node_to(first + 1), foreign}},
  };
  std::vector<PageContents> deep;
  // This builds a chain of kMaxIndexDepth + 2 nodes, each pointing to the next page, then ends it
  // with a leaf, so the only fault is the depth.
  for (uint32_t i = 0; i < kMaxIndexDepth + 2; ++i) deep.push_back(node_to(first + i + 1));
  deep.push_back(leaf());
  trees.push_back({"a tree deeper than any real one", deep});

  for (const Tree& tree : trees) {
    TreeFile file("jet4/empty2000.mdb", JetVersion::kJet4);
    auto source = file.Write(tree.pages);
    ASSERT_TRUE(source);
    Status status;
    // Each damaged walk must stop with an error that names the copied file's path and carries a
    // page number.
    WalkAll(*source, first, &status);
    EXPECT_EQ(status.number(), ErrorNumber::kNotDatabaseOrDamaged) << tree.name;
    EXPECT_EQ(status.file(), file.path());
    EXPECT_TRUE(status.page().has_value()) << status.ToString();
  }
}

// Real trees: the depth-first walk and the leaf chain agree, and keys ascend.
TEST(IndexCursor, CorpusIndexesAscendAndMatchTheLeafChain) {
  // Every real index is walked with the table's page as owner. Entries must strictly ascend, each
  // new leaf's previous_page must be the leaf seen before it (0 for the first), and the last
  // leaf's next_page must be 0.
  VORNEL_REQUIRE_CORPUS();
  for (const char* name : {"jet3/nwind.mdb", "jet4/churn2003.mdb", "ace/churn2010.accdb"}) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open((testing::CorpusDir() / name).string(), "", &db).ok()) << name;
    size_t walked = 0;
    for (const TableInfo& info : db->tables()) {
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.id, &table).ok()) << info.name;
      for (const RealIndex& index : table.real_indexes) {
        IndexCursor cursor(db->pages(), index.first_page, table.page);
        Bytes previous;
        std::vector<uint32_t> leaves;
        while (cursor.Next()) {
          Bytes entry(cursor.entry().begin(), cursor.entry().end());
          // Whole entries are compared as bytes, row pointers included. The empty starting value
          // sorts below any entry, and the strict comparison also rejects duplicates.
          EXPECT_LT(previous, entry) << name << " " << info.name;
          previous = std::move(entry);
          // A leaf is recorded only when the cursor moves onto a different page, so a leaf holding
          // many entries is counted once.
          if (leaves.empty() || leaves.back() != cursor.leaf().page_number()) {
            EXPECT_EQ(cursor.leaf().previous_page(), leaves.empty() ? 0 : leaves.back());
            leaves.push_back(cursor.leaf().page_number());
          }
          ++walked;
        }
        ASSERT_TRUE(cursor.status().ok()) << cursor.status().ToString();
        if (!leaves.empty()) {
          IndexPage last;
          ASSERT_TRUE(IndexPage::Read(db->pages(), leaves.back(), &last).ok());
          EXPECT_EQ(last.next_page(), 0u) << name << " " << info.name;
        }
      }
    }
    // walked counts entries across every index of the file, so each file must really exercise the
    // cursor.
    EXPECT_GT(walked, 1000u) << name;
  }
}

}  // namespace
}  // namespace vornel::engine

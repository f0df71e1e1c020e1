// The page builders of the compaction, read back by the engine's readers:
// pages are written into a real file behind a real header page, which is then
// opened as a page source.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/format/data_page.h"
#include "engine/format/data_page_builder.h"
#include "engine/format/index_builder.h"
#include "engine/format/index_node.h"
#include "engine/format/long_value.h"
#include "engine/format/long_value_builder.h"
#include "engine/format/usage_map.h"
#include "engine/format/usage_map_builder.h"
#include "engine/io/database_file.h"
#include "engine/io/output_file.h"
#include "engine/read/index_walk.h"

namespace vornel::engine {
namespace {

using testing::CorpusDir;
using testing::TempDir;

// Owner value written into every index page built here. CheckTree expects it on each page, and the
// cursor is given it too.
constexpr uint32_t kOwner = 77;

// The buffer starts zeroed, so a file shorter than `count` leaves the remaining bytes zero.
std::vector<uint8_t> ReadFirstBytes(const std::filesystem::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// A file of `version` whose page 0 is a real header and page 1 empty; tests
// add pages through out(), then Open() commits it and reads it back.
class BuiltFile {
 public:
  // Pages are 2048 bytes for Jet 3 and 4096 otherwise, and the header comes from a corpus file of
  // the same version. Pages 0 and 1 are allocated first so builders get later pages; their
  // contents are written only in Open().
  explicit BuiltFile(JetVersion version) : version_(version) {
    const bool jet3 = version == JetVersion::kJet3;
    page_size_ = jet3 ? 2048 : 4096;
    path_ = (dir_.path() / "built.mdb").string();
    EXPECT_TRUE(OutputFile::Create(path_, page_size_, 0, &out_).ok());
    header_ =
        ReadFirstBytes(CorpusDir() / (jet3 ? "jet3/test97.mdb" : "jet4/test2003.mdb"), page_size_);
    out_->AllocatePage();
    out_->AllocatePage();
  }

  OutputFile& out() { return *out_; }
  const Format& format() const { return Format::For(version_); }

  // The header and the empty page are written last, then the file is committed and reopened as a
  // page source. Returns null when opening fails, which callers check before use.
  std::unique_ptr<PageSource> Open() {
    std::vector<uint8_t> empty(page_size_, 0);
    EXPECT_TRUE(out_->WritePage(0, header_).ok());
    EXPECT_TRUE(out_->WritePage(1, empty).ok());
    Status committed = out_->Commit();
    EXPECT_TRUE(committed.ok()) << committed.ToString();
    std::unique_ptr<PageSource> pages;
    Status opened = OpenPageSource(path_, "", &pages);
    EXPECT_TRUE(opened.ok()) << opened.ToString();
    return pages;
  }

 private:
  TempDir dir_;
  JetVersion version_;
  uint32_t page_size_ = 0;
  std::string path_;
  std::unique_ptr<OutputFile> out_;
  std::vector<uint8_t> header_;
};

// One index entry as given to the builder and as read back by the cursor.
struct Entry {
  std::vector<uint8_t> key;
  RowPointer row;
};

// Sorted keys of `length` bytes (at least 5): 0x7F, a big-endian counter,
// then filler; so neighbours share only their first few bytes.
std::vector<Entry> MakeEntries(size_t count, size_t length) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    Entry entry;
    entry.key.assign(length, static_cast<uint8_t>(i * 7));
    entry.key[0] = 0x7F;
    for (int b = 0; b < 4; ++b) entry.key[4 - b] = static_cast<uint8_t>(i >> (8 * b));
    entry.row = RowPointer{static_cast<uint32_t>(1000 + i / 3), static_cast<uint8_t>(i % 3)};
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct IndexShape {
  // Counts gathered by CheckTree across the whole tree. prefix_used becomes true when any page has
  // a nonzero prefix length.
  size_t leaves = 0;
  size_t nodes = 0;
  size_t levels = 0;
  bool prefix_used = false;
};

// The last leaf entry (key and row pointer) under `page`.
std::vector<uint8_t> LastLeafEntry(const PageSource& pages, uint32_t page_number) {
  // Descends through the tail page when one is set, otherwise through the last child, until it
  // reaches a leaf. A page with no entries gives an empty vector.
  IndexPage page;
  EXPECT_TRUE(IndexPage::Read(pages, page_number, &page).ok());
  if (page.entry_count() == 0) return {};
  if (page.is_leaf()) {
    auto entry = page.entry(page.entry_count() - 1);
    return std::vector<uint8_t>(entry.begin(), entry.end());
  }
  return LastLeafEntry(
      pages, page.tail_page() ? page.tail_page() : page.child_page(page.entry_count() - 1));
}

// Walks the tree from `root` checking the layout rules: nodes name every
// child but the last in an entry holding the child subtree's last entry, the
// last in the tail field; pages of each level chained left to right.
void CheckTree(const PageSource& pages, uint32_t root, IndexShape* shape) {
  // Breadth-first, one level per pass. expected_previous restarts at 0 for each level, because the
  // first page of a level has no left neighbour.
  std::vector<uint32_t> level{root};
  uint32_t expected_previous = 0;
  while (!level.empty()) {
    ++shape->levels;
    std::vector<uint32_t> next_level;
    expected_previous = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      IndexPage page;
      ASSERT_TRUE(IndexPage::Read(pages, level[i], &page).ok());
      EXPECT_EQ(page.owner(), kOwner);
      EXPECT_EQ(page.previous_page(), expected_previous) << "page " << level[i];
      // Only the last page of a level has a next page of 0.
      EXPECT_EQ(page.next_page(), i + 1 < level.size() ? level[i + 1] : 0u) << "page " << level[i];
      // Free space must be exactly the bytes after the last entry.
      EXPECT_EQ(page.free_space(), pages.page_size() - page.entries_end());
      expected_previous = level[i];
      if (page.prefix_length() > 0) shape->prefix_used = true;
      if (page.is_leaf()) {
        ++shape->leaves;
        EXPECT_EQ(page.tail_page(), 0u);
        continue;
      }
      ++shape->nodes;
      // Each entry names a child, and its key must equal the last leaf entry under that child, row
      // pointer included.
      for (size_t e = 0; e < page.entry_count(); ++e) {
        next_level.push_back(page.child_page(e));
        auto separator = page.entry_key(e);
        EXPECT_EQ(std::vector<uint8_t>(separator.begin(), separator.end()),
                  LastLeafEntry(pages, page.child_page(e)))
            << "node " << level[i] << " entry " << e;
      }
      // A node with a tail adds the tail as its rightmost child. A node without one must hold
      // exactly one entry.
      if (page.entry_count() >= 1 && page.tail_page() != 0) {
        next_level.push_back(page.tail_page());
      } else {
        EXPECT_EQ(page.entry_count(), 1u) << "a node without tail has exactly one child";
      }
    }
    level = std::move(next_level);
  }
}

// The root is taken from the builder before Open commits the file. The walk is checked for layout
// first, then read in order with the owner. Returns an empty list when the file could not be
// opened.
std::vector<Entry> BuildAndWalk(JetVersion version, const std::vector<Entry>& entries,
                                IndexShape* shape) {
  BuiltFile file(version);
  IndexBuilder builder(file.format(), file.out(), kOwner);
  for (const Entry& entry : entries) EXPECT_TRUE(builder.Add(entry.key, entry.row).ok());
  EXPECT_TRUE(builder.Finish().ok());
  const uint32_t root = builder.root_page();
  auto pages = file.Open();
  std::vector<Entry> walked;
  if (!pages) return walked;
  CheckTree(*pages, root, shape);
  IndexCursor cursor(*pages, root, kOwner);
  while (cursor.Next())
    walked.push_back(
        {std::vector<uint8_t>(cursor.key().begin(), cursor.key().end()), cursor.row()});
  EXPECT_TRUE(cursor.status().ok()) << cursor.status().ToString();
  return walked;
}

// Sizes are compared first, then each pair's key and row pointer.
bool SameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
           return x.key == y.key && x.row == y.row;
         });
}

TEST(IndexBuilderTest, TreesOfEverySizeWalkBackInOrder) {
  VORNEL_REQUIRE_CORPUS();
  struct Case {
    JetVersion version;
    size_t count;
    size_t key_length;
    size_t min_levels;
  };
  const Case cases[] = {
      {JetVersion::kJet4, 0, 9, 1},     // empty: one empty leaf
      {JetVersion::kJet4, 1, 9, 1},     // a single leaf
      {JetVersion::kJet4, 3000, 9, 2},  // leaves under one node
      {JetVersion::kJet3, 3000, 9, 2},
      {JetVersion::kJet3, 400, 500, 3},  // big keys: several node levels
      {JetVersion::kJet4, 300, 1500, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "entries " << c.count << ", key " << c.key_length);
    const std::vector<Entry> entries = MakeEntries(c.count, c.key_length);
    IndexShape shape;
    const std::vector<Entry> walked = BuildAndWalk(c.version, entries, &shape);
    EXPECT_TRUE(SameEntries(entries, walked));
    EXPECT_GE(shape.levels, c.min_levels);
    // Shared leading bytes are compressed on Jet 3 pages only, as Access writes them.
    if (c.count > 1) {
      EXPECT_EQ(shape.prefix_used, c.version == JetVersion::kJet3);
    }
  }
}

TEST(IndexBuilderTest, LeavesAreFilledNearlyFull) {
  VORNEL_REQUIRE_CORPUS();
  const std::vector<Entry> entries = MakeEntries(5000, 13);
  IndexShape shape;
  BuildAndWalk(JetVersion::kJet4, entries, &shape);
  // 13 key bytes + 4 pointer bytes in 3616 bytes.
  const size_t per_leaf_at_least = 3616 / 17;
  EXPECT_LE(shape.leaves, entries.size() / per_leaf_at_least + 1);
}

TEST(IndexBuilderTest, RefusesAnEntryLongerThanAPageHolds) {
  VORNEL_REQUIRE_CORPUS();
  BuiltFile file(JetVersion::kJet3);
  IndexBuilder builder(file.format(), file.out(), kOwner);
  // A key of max_entry_size bytes plus its row pointer is too big. Shortening the key by the
  // pointer size makes the whole entry exactly max_entry_size, which is accepted.
  std::vector<uint8_t> key(builder.max_entry_size(), 0x7F);
  EXPECT_FALSE(builder.Add(key, RowPointer{5, 0}).ok());
  key.resize(builder.max_entry_size() - kEntryPointerSize);
  EXPECT_TRUE(builder.Add(key, RowPointer{5, 0}).ok());
  EXPECT_TRUE(builder.Finish().ok());
}

TEST(LongValueWriterTest, ValuesOfEverySizeReadBack) {
  VORNEL_REQUIRE_CORPUS();
  for (JetVersion version : {JetVersion::kJet3, JetVersion::kJet4}) {
    BuiltFile file(version);
    LongValueWriter writer(file.format(), file.out());
    const uint32_t row_max = DataPageBuilder(file.format()).max_row_length();
    // The sizes straddle the single-row limit: row_max fits one row, row_max + 1 needs a chain,
    // and 3 * row_max + 7 spans several rows. Zero is an empty value.
    const size_t sizes[] = {1, 100, row_max, row_max + 1, 3 * row_max + 7, 40, 0};
    std::vector<std::vector<uint8_t>> values;
    std::vector<std::vector<uint8_t>> headers;
    for (size_t size : sizes) {
      std::vector<uint8_t> value(size);
      // Each value counts up from its size's low byte, so values differ; for example, 100 bytes
      // run 100, 101, ... and wrap at 256.
      std::iota(value.begin(), value.end(), static_cast<uint8_t>(size));
      std::vector<uint8_t> header(kLongValueHeaderSize);
      ASSERT_TRUE(writer.Write(value, header).ok());
      values.push_back(std::move(value));
      headers.push_back(std::move(header));
    }
    ASSERT_TRUE(writer.Finish().ok());
    // Every row the reader visits must lie on one of these pages. The check uses binary_search,
    // which needs the list ascending.
    const std::vector<uint32_t> written = writer.pages();
    auto pages = file.Open();
    ASSERT_TRUE(pages);
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "value of " << values[i].size() << " bytes");
      LongValueRef ref;
      ASSERT_TRUE(ParseLongValueRef(headers[i], pages->path(), &ref).ok());
      EXPECT_EQ(ref.kind,
                values[i].size() <= row_max ? LongValueKind::kSingleRow : LongValueKind::kChain);
      std::vector<uint8_t> read;
      std::vector<RowPointer> rows;
      Status status = ReadLongValue(*pages, ref, &read, &rows);
      ASSERT_TRUE(status.ok()) << status.ToString();
      EXPECT_EQ(read, values[i]);
      for (RowPointer row : rows)
        EXPECT_TRUE(std::binary_search(written.begin(), written.end(), row.page));
    }
  }
}

TEST(UsageMapBuilderTest, InlineAndReferenceMapsReadBack) {
  VORNEL_REQUIRE_CORPUS();
  const std::vector<std::vector<uint32_t>> cases = {
      {},                 // an empty table
      {2, 3, 9, 200},     // inline
      {37, 543},          // the widest inline window: 512 pages from 32
      {5, 40000, 70000},  // reference: map pages 0 and 2 (1 has no page)
  };
  BuiltFile file(JetVersion::kJet4);
  // A single row page writer, owner 0, holds all four map rows.
  RowPageWriter map_rows(file.format(), file.out(), 0);
  std::vector<RowPointer> locations;
  std::vector<std::vector<uint8_t>> rows;
  for (const auto& pages : cases) {
    std::vector<uint8_t> row;
    ASSERT_TRUE(BuildUsageMapRow(file.format(), pages, file.out(), &row).ok());
    RowPointer where;
    ASSERT_TRUE(map_rows.Add(row, &where).ok());
    locations.push_back(where);
    rows.push_back(row);
  }
  ASSERT_TRUE(map_rows.Finish().ok());
  // Pages named by the maps must exist for the reader: pad the file.
  std::vector<uint8_t> blank(4096, 0);
  // Pages are allocated and written blank up to page 70000, so every page the reference map names
  // exists.
  while (file.out().allocated_pages() <= 70000) {
    const uint32_t page = file.out().AllocatePage();
    ASSERT_TRUE(file.out().WritePage(page, blank).ok());
  }
  auto pages = file.Open();
  ASSERT_TRUE(pages);
  for (size_t i = 0; i < cases.size(); ++i) {
    UsageMap map;
    Status status = ReadUsageMap(*pages, locations[i], &map);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(map.pages, cases[i]);
    // The first three cases come back inline and the last by reference, each as a 69-byte row.
    EXPECT_EQ(map.type, i < 3 ? UsageMapType::kInline : UsageMapType::kReference);
    EXPECT_EQ(map.row.size(), 69u) << "the row size Access writes";
  }
}

TEST(UsageMapBuilderTest, GlobalMapMarksNoPageFree) {
  for (uint32_t page_count : {3u, 511u, 4000u, 100000u}) {
    // Bytes 1 to 4 hold the start page, little-endian. Every bitmap byte must be zero, so no page
    // is marked free, and the row stays within 5 + 3000 bytes.
    std::vector<uint8_t> row = BuildGlobalFreeMapRow(page_count, 64, 3000);
    ASSERT_GE(row.size(), 69u);
    EXPECT_EQ(row[0], 0);
    const uint32_t start = row[1] | row[2] << 8 | row[3] << 16 | uint32_t{row[4]} << 24;
    EXPECT_TRUE(std::all_of(row.begin() + 5, row.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_LE(row.size(), 5u + 3000u);
    // Up to 3000 * 8 = 24000 pages the map starts at 0 and covers the whole file. Beyond that it
    // starts at page_count rounded down to a multiple of 8; for example, 100000 gives 100000, and
    // 100005 would also give 100000.
    if (page_count <= 3000 * 8) {
      EXPECT_EQ(start, 0u);
      EXPECT_GE((row.size() - 5) * 8, page_count) << "the bitmap covers the file";
    } else {
      EXPECT_EQ(start, page_count & ~7u);
    }
  }
}

TEST(DataPageBuilderTest, FreeSpaceAndRowLimits) {
  for (JetVersion version : {JetVersion::kJet3, JetVersion::kJet4}) {
    const Format& format = Format::For(version);
    DataPageBuilder page(format);
    page.Reset(9);
    const uint32_t empty = format.page_size - format.data_offset_table;  // 2038 / 4082
    EXPECT_EQ(page.free_space(), empty);
    // Each row costs its length plus 2 bytes, so the largest row is the empty space minus 2.
    EXPECT_EQ(page.max_row_length(), empty - 2);
    std::vector<uint8_t> row(3, 0xAB);
    size_t added = 0;
    // Rows are added until the page refuses one. With 3-byte rows the 255-row limit is reached
    // long before space runs out, at 5 bytes per row.
    while (page.Fits(row.size())) {
      page.AddRow(row);
      ++added;
    }
    EXPECT_EQ(added, DataPageBuilder::kMaxRows) << "at most 255 rows, however small";
    EXPECT_EQ(page.free_space(), empty - added * 5);
    DataPage parsed;
    // The built page parses back with the same owner, row count and free space, and the last row,
    // 254, keeps its 3 bytes.
    ASSERT_TRUE(DataPage::Parse(format, page.page(), 3, "x", &parsed).ok());
    EXPECT_EQ(parsed.owner(), 9u);
    EXPECT_EQ(parsed.row_count(), added);
    EXPECT_EQ(parsed.free_space(), page.free_space());
    EXPECT_EQ(parsed.row_bytes(254).size(), 3u);
    page.Reset(9);
    // A row of empty - 2 bytes fills an empty page exactly, and one byte more does not fit.
    EXPECT_TRUE(page.Fits(empty - 2));
    EXPECT_FALSE(page.Fits(empty - 1));
  }
}

// A row pointer holds a 3-byte page: rows may lie on pages below 2^24 only,
// and a copy that would need more is refused rather than pointing at the
// wrong page. Pages are handed out without being written, so no large file
// is needed.
TEST(DataPageBuilderTest, RowsStayWithinTheReachOfARowPointer) {
  TempDir dir;
  const std::string destination = (dir.path() / "grande.mdb").string();
  std::unique_ptr<OutputFile> out;
  ASSERT_TRUE(OutputFile::Create(destination, 4096, 0, &out).ok());
  while (out->allocated_pages() < kRowPointerPages - 1) out->AllocatePage();
  uint32_t page = 0;
  ASSERT_TRUE(AllocateRowPage(*out, &page).ok());
  EXPECT_EQ(page, kRowPointerPages - 1) << "the last page a row pointer reaches";

  RowPageWriter rows(Format::For(JetVersion::kJet4), *out, 9);
  RowPointer where;
  // The writer needs a further page, past the last one a row pointer reaches. It must refuse with
  // kNotSupported and name the destination file.
  const Status status = rows.Add(std::vector<uint8_t>(10, 1), &where);
  EXPECT_EQ(status.kind(), Status::Kind::kNotSupported) << status.ToString();
  EXPECT_NE(status.message().find(destination), std::string::npos) << status.message();

  // A 20000-byte value, too big for one row, would also need pages past the limit and is refused
  // the same way.
  LongValueWriter long_values(Format::For(JetVersion::kJet4), *out);
  std::vector<uint8_t> header(kLongValueHeaderSize);
  EXPECT_EQ(long_values.Write(std::vector<uint8_t>(20000, 2), header).kind(),
            Status::Kind::kNotSupported);
}

}  // namespace
}  // namespace vornel::engine

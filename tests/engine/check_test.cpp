// vornel-db check: every corpus database is consistent, and each kind of
// inconsistency, planted in a copy of a real database, is reported.
#include "engine/check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/read/database.h"
#include "engine/read/index_walk.h"
#include "engine/util/byte_reader.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::CorpusDatabases;
using testing::CorpusDir;
using testing::RunCommand;

// True when the file name contains "password" or "encrypted"; such databases are checked with the
// password "password", after the test confirms that a check without one fails.
bool NeedsPassword(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name.find("password") != std::string::npos || name.find("encrypted") != std::string::npos;
}

// Runs the tool's check on each corpus database and expects exit 0 with "consistente" in its
// output. At least 20 databases must be checked, so a nearly empty corpus cannot pass.
TEST(CheckCommand, EveryCorpusDatabaseIsConsistent) {
  VORNEL_REQUIRE_CORPUS();
  size_t checked = 0;
  for (const auto& file : CorpusDatabases()) {
    const std::string name = file.filename().string();
    std::vector<std::string> command = {VORNEL_DB_TOOL};
    if (NeedsPassword(file)) {
      // Without a password the check must exit with 2 and print "3031" on standard error.
      auto without = RunCommand({VORNEL_DB_TOOL, "check", file.string()});
      EXPECT_EQ(without.exit_code, 2) << name;
      EXPECT_NE(without.err.find("3031"), std::string::npos) << without.err;
      // The password option goes ahead of the subcommand, which is appended next.
      command.insert(command.end(), {"--password", "password"});
    }
    command.insert(command.end(), {"check", file.string()});
    auto result = RunCommand(command);
    EXPECT_EQ(result.exit_code, 0) << name << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find("consistente"), std::string::npos) << result.out;
    ++checked;
  }
  EXPECT_GE(checked, 20u);
}

// A check with no file is a usage error (exit 1). A file that does not exist exits with 2, and the
// message names the path.
TEST(CheckCommand, UsageErrors) {
  EXPECT_EQ(RunCommand({VORNEL_DB_TOOL, "check"}).exit_code, 1);
  auto missing = RunCommand({VORNEL_DB_TOOL, "check", "/nonexistent/x.mdb"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("/nonexistent/x.mdb"), std::string::npos) << missing.err;
}

// A copy of jet4/churn2003.mdb and the places in it the cases below damage:
// table Clientes (data pages, memo column, primary key on the Long column
// Id) and table Pedidos.
class PlantedDamage : public ::testing::Test {
 protected:
  // Works on a temporary copy, so the corpus file is never damaged. The page size is kept for
  // turning page numbers into file offsets.
  void SetUp() override {
    VORNEL_REQUIRE_CORPUS();
    path_ = testing::CopyToTemp(CorpusDir() / "jet4/churn2003.mdb", dir_.path()).string();
    ASSERT_TRUE(Database::Open(path_, "", &db_).ok());
    ASSERT_TRUE(db_->OpenTable("Clientes", &clientes_).ok());
    ASSERT_TRUE(db_->OpenTable("Pedidos", &pedidos_).ok());
    page_size_ = db_->pages().page_size();
  }

  // The real index of Clientes whose only column is Id.
  const RealIndex& IdIndex() {
    // Picks the first real index with exactly one column, that column being Id. If there is none,
    // the test fails, and the first real index is returned only so the call has something to
    // return.
    const Column* id = clientes_.FindColumn("Id");
    for (const RealIndex& index : clientes_.real_indexes)
      if (index.columns.size() == 1 && index.columns[0].column_number == id->number) return index;
    ADD_FAILURE() << "no index on Id";
    return clientes_.real_indexes.at(0);
  }

  // File offset of the first byte of row `where`.
  uint64_t RowOffset(RowPointer where) {
    // The row's page is parsed to find where its slot starts. For example, page 10 of 4096-byte
    // pages with a slot start of 3900 gives 10 * 4096 + 3900 = 44860.
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(db_->pages().ReadPage(where.page, &bytes).ok());
    DataPage page;
    EXPECT_TRUE(DataPage::Parse(db_->format(), bytes, where.page, path_, &page).ok());
    return uint64_t(where.page) * page_size_ + page.slot(where.row).start;
  }

  // File offset of entry `i` of index page `page_number` (pages here store
  // whole entries: prefix length 0).
  uint64_t EntryOffset(uint32_t page_number, size_t i) {
    // Entries start at the layout's first_entry. With no prefix compression each entry takes its
    // full size, so entry i begins after the sizes of entries 0 to i-1 added together. The test
    // fails on a page that uses a prefix, because this sum would not hold there.
    IndexPage page;
    EXPECT_TRUE(IndexPage::Read(db_->pages(), page_number, &page).ok());
    EXPECT_EQ(page.prefix_length(), 0);
    uint64_t offset = IndexPageLayout::For(db_->pages().version()).first_entry;
    for (size_t k = 0; k < i; ++k) offset += page.entry(k).size();
    return uint64_t(page_number) * page_size_ + offset;
  }

  // Marks `page` as listed in the usage map whose row is `map_row`, inline
  // (type 0: start page, then the bitmap) or by reference (type 1: the
  // numbers of 0x05 pages, each a 4-byte header and a bitmap).
  void MarkInMap(RowPointer map_row, uint32_t page) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(db_->pages().ReadPage(map_row.page, &bytes).ok());
    DataPage data;
    ASSERT_TRUE(DataPage::Parse(db_->format(), bytes, map_row.page, path_, &data).ok());
    ByteReader row(data.row_bytes(map_row.row));
    uint64_t offset = 0;
    uint32_t bit = 0;
    if (row.U8(0) == 0) {
      ASSERT_GE(page, row.U32LE(1));
      // Inline case: a start page of 32 and page 45 give bit 13, which is byte 5 + 1 = 6 of the
      // row, mask 1 << 5 = 0x20.
      bit = page - row.U32LE(1);
      ASSERT_LT(5 + bit / 8, row.size());
      offset = RowOffset(map_row) + 5 + bit / 8;
    } else {
      // Reference case: with 4096-byte pages each map page covers (4096 - 4) * 8 = 32736 pages.
      // Page 40000 uses the second map page number (row bytes 5 to 8), bit 7264, byte 4 + 908 of
      // that map page, mask 1 << 0.
      const uint32_t pages_per_map_page = (page_size_ - 4) * 8;
      const uint32_t map_page = row.U32LE(1 + 4 * (page / pages_per_map_page));
      ASSERT_NE(map_page, 0u);
      bit = page % pages_per_map_page;
      offset = uint64_t(map_page) * page_size_ + 4 + bit / 8;
    }
    // Checked once, after the map row reads of either branch.
    ASSERT_TRUE(row.ok());
    // The current byte is read from the copy and the bit is ORed into it, so pages the map already
    // lists stay set.
    std::ifstream file(path_, std::ios::binary);
    file.seekg(std::streamoff(offset));
    const uint8_t old = uint8_t(file.get());
    Patch(offset, {uint8_t(old | (1u << (bit % 8)))});
  }

  // Patches are only queued here and are written in Findings. That way every offset is computed
  // from the undamaged copy while db_ is still open.
  void Patch(uint64_t offset, std::vector<uint8_t> bytes) { patches_.push_back({offset, bytes}); }

  std::vector<std::string> Findings() {
    // Releases the database opened in SetUp before the file is rewritten. The inner scope closes
    // the stream, so the writes reach the file before it is opened again.
    db_.reset();
    {
      std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
      for (const auto& [offset, bytes] : patches_) {
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      }
    }
    // A fresh Database reads the damaged file. A failure to open it is itself a test failure and
    // yields no findings.
    std::unique_ptr<Database> db;
    Status status = Database::Open(path_, "", &db);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (!status.ok()) return {};
    return CheckDatabase(*db).findings;
  }

  // Findings are joined into one text and searched for `part`. Each call reapplies the same queued
  // patches, so two calls in one test check the same damaged file.
  void ExpectFinding(const std::string& part) {
    auto findings = Findings();
    std::string all;
    for (const auto& f : findings) all += f + "\n";
    EXPECT_NE(all.find(part), std::string::npos) << "expected \"" << part << "\" in:\n" << all;
  }

  // Temporary directory that holds the damaged copy at path_.
  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
  TableDefinition clientes_, pedidos_;
  uint32_t page_size_ = 0;
  // Pairs of file offset and bytes, written in the order they were queued.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches_;
};

// The first two entries of the first leaf are made identical. Their sizes are compared first, so
// the copy ends exactly where entry 1 ended and entry 2 is untouched.
TEST_F(PlantedDamage, IndexEntriesOutOfOrder) {
  IndexCursor cursor(db_->pages(), IdIndex().first_page);
  ASSERT_TRUE(cursor.Next());
  const uint32_t leaf = cursor.leaf().page_number();
  std::vector<uint8_t> first(cursor.entry().begin(), cursor.entry().end());
  ASSERT_EQ(cursor.leaf().entry(1).size(), first.size());
  Patch(EntryOffset(leaf, 1), first);  // entry 1 becomes a copy of entry 0
  ExpectFinding("fora de ordem");
}

// Only entry 0's key bytes are written over the start of entry 1, so entry 1 keeps its own row
// pointer. The result is two rows under one key in an index flagged unique.
TEST_F(PlantedDamage, KeyRepeatedInUniqueIndex) {
  ASSERT_TRUE(IdIndex().flags & kIndexUnique);
  IndexCursor cursor(db_->pages(), IdIndex().first_page);
  ASSERT_TRUE(cursor.Next());
  std::vector<uint8_t> first_key(cursor.key().begin(), cursor.key().end());
  Patch(EntryOffset(cursor.leaf().page_number(), 1), first_key);  // row pointer kept
  ExpectFinding("índice único com a chave repetida");
}

TEST_F(PlantedDamage, EntryNamingNoLiveRowAndRowMissingFromIndex) {
  IndexCursor cursor(db_->pages(), IdIndex().first_page);
  ASSERT_TRUE(cursor.Next());
  // The last byte of entry 0, the end of its trailing row pointer, is set to 0xFE. The entry then
  // names a row that is not live, and the row it named is left with no entry, giving both expected
  // findings.
  const uint64_t row_byte = EntryOffset(cursor.leaf().page_number(), 0) + cursor.entry().size() - 1;
  Patch(row_byte, {0xFE});
  ExpectFinding("que não é uma linha viva");
  ExpectFinding(": falta a linha");
}

TEST_F(PlantedDamage, LeafChainBroken) {
  IndexCursor cursor(db_->pages(), IdIndex().first_page);
  // Reads to the end so that leaves_read lists every leaf; at least two are needed for the chain
  // to break.
  while (cursor.Next()) {
  }
  ASSERT_GE(cursor.leaves_read().size(), 2u);
  const uint32_t first_leaf = cursor.leaves_read()[0].page;
  const IndexPageLayout& layout = IndexPageLayout::For(db_->pages().version());
  // Zeroing the first leaf's next-page field cuts it off from the leaves after it.
  Patch(uint64_t(first_leaf) * page_size_ + layout.next_page, {0, 0, 0, 0});
  ExpectFinding("folhas mal encadeadas na página " + std::to_string(first_leaf));
}

TEST_F(PlantedDamage, NumericKeyNotMatchingTheRow) {
  RowCursor rows(*db_, clientes_);
  ASSERT_TRUE(rows.Next());
  FieldBytes id;
  ASSERT_TRUE(rows.Field(*clientes_.FindColumn("Id"), &id).ok());
  // An overflowed row does not lie at its slot, so RowOffset would not locate the field's bytes.
  ASSERT_FALSE(rows.overflow());
  // The field's file offset is the row's offset plus how far the field's bytes sit into the raw
  // row.
  const uint64_t at =
      RowOffset(rows.location()) + uint64_t(id.bytes.data() - rows.raw_row().data());
  Patch(at + 3, {uint8_t(id.bytes[3] ^ 0x40)});  // the Long's top byte
  // The index key is left as it was, so after the flip it no longer matches the Id value stored in
  // the row.
  ExpectFinding("mas os valores da linha dão");
}

TEST_F(PlantedDamage, DataMapNamingAnotherTablesPage) {
  UsageMap pedidos_pages;
  ASSERT_TRUE(ReadUsageMap(db_->pages(), pedidos_.owned_map, &pedidos_pages).ok());
  // The first page of Pedidos' own map is marked in Clientes' map, so one page is claimed by two
  // tables.
  MarkInMap(clientes_.owned_map, pedidos_pages.pages.front());
  ExpectFinding("usada ao mesmo tempo por dados da tabela");
  ExpectFinding("que pertence a outro dono (tabela da página " + std::to_string(pedidos_.page));
}

TEST_F(PlantedDamage, IndexPageListedAsData) {
  // The first page of the Id index, a node page, is marked as a data page of Clientes.
  MarkInMap(clientes_.owned_map, IdIndex().first_page);
  ExpectFinding("que é do tipo nó de índice");
}

TEST_F(PlantedDamage, OwnedPageMarkedFree) {
  // The global map of this file starts late, past the data pages: use the
  // highest long-value page, which it covers.
  uint32_t last_used = 0;
  for (const LongValueMaps& maps : clientes_.long_value_maps) {
    UsageMap pages;
    ASSERT_TRUE(ReadUsageMap(db_->pages(), maps.owned_map, &pages).ok());
    last_used = std::max(last_used, pages.pages.back());
  }
  // RowPointer{1, 0} is the map row this test uses as the global map. Setting the bit there marks
  // the highest long-value page free while Clientes still uses it.
  MarkInMap(RowPointer{1, 0}, last_used);
  ExpectFinding("página " + std::to_string(last_used) +
                ": marcada como livre no mapa global, mas usada por valores longos");
}

TEST_F(PlantedDamage, LongValueRowSharedByTwoValues) {
  // Two memo fields that live outside their rows: the second one's header
  // becomes a copy of the first one's.
  const Column& notes = *clientes_.FindColumn("Notas");
  RowCursor rows(*db_, clientes_);
  std::vector<uint8_t> first_header;
  while (rows.Next()) {
    FieldBytes field;
    ASSERT_TRUE(rows.Field(notes, &field).ok());
    if (field.null || field.bytes.size() != kLongValueHeaderSize || (field.bytes[3] & 0x80) ||
        rows.overflow())
      continue;  // null, inline, or stored away from its slot
    // The first suitable header is kept, and the next suitable field is overwritten with it, so
    // two memo values name the same long-value row.
    if (first_header.empty()) {
      first_header.assign(field.bytes.begin(), field.bytes.end());
      continue;
    }
    Patch(RowOffset(rows.location()) + uint64_t(field.bytes.data() - rows.raw_row().data()),
          first_header);
    break;
  }
  // Fails when Clientes has fewer than two such memos, since otherwise nothing was damaged.
  ASSERT_FALSE(patches_.empty()) << "no two out-of-row memos";
  ExpectFinding("usada por mais de um valor");
}

}  // namespace
}  // namespace vornel::engine

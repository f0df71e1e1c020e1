// Compacted copies of every corpus database, judged by independent readers:
// mdbtools and mdb-reader read the same schema and rows from the copy as
// from the source (table ids aside, which a compaction renumbers), the
// engine's own check finds the copy consistent, the copy is never larger,
// compacting it again changes nothing, and the source is left byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compact_support.h"
#include "corpus.h"
#include "engine/compact/compactor.h"
#include "engine/compact/gain_estimate.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/format/usage_map.h"
#include "engine/io/output_file.h"
#include "engine/read/database.h"
#include "engine/read/index_walk.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::Compact;
using testing::CopyToTemp;
using testing::CorpusDir;
using testing::HaveMdbReader;
using testing::HaveProgram;
using testing::ParseCsv;
using testing::PasswordFor;
using testing::ReadBytes;
using testing::RunCommand;
using testing::SourcePath;
using testing::TempDir;

// Every corpus database mdbtools reads too (the Office-encrypted one is
// compacted and judged by office_encryption_test.cpp).
const char* const kCorpusFiles[] = {
    "jet3/nwind.mdb",       "jet3/test97.mdb",          "jet4/churn2003.mdb",
    "jet4/dates.mdb",       "jet4/empty2000.mdb",       "jet4/empty2003.mdb",
    "jet4/numeric2000.mdb", "jet4/password2000.mdb",    "jet4/password2003.mdb",
    "jet4/test2000.mdb",    "jet4/test2003.mdb",        "ace/attachments.accdb",
    "ace/bigint.accdb",     "ace/churn2010.accdb",      "ace/currency.accdb",
    "ace/longtext.accdb",   "ace/sample.accdb",         "ace/test2007.accdb",
    "ace/test2010.accdb",   "ace/withdeletedcol.accdb", "ace/withinsertedcol.accdb",
};

// Databases kept beside the corpus (FixturesDir()): calculated columns, one
// written by Access, one by another writer with long calculated Memos, an
// index over a calculated column and deleted rows.
const char* const kFixtureFiles[] = {
    "fixtures/ace/calculated2010.accdb",
    "fixtures/ace/calculated-churn2010.accdb",
};
// Pages the gain estimate may miss by on a small database: the copy's
// partly filled last pages, one per table and index.
constexpr uint32_t kGainSlackPages = 8;

// Skips (fails under CI) when the test database is absent.
#define REQUIRE_SOURCE(file)                                                 \
  VORNEL_REQUIRE(fs::exists(SourcePath(file)), "test database not found at " \
                                                   << SourcePath(file)       \
                                                   << " (set VORNEL_CORPUS or VORNEL_FIXTURES)")

// Columns holding table ids, renumbered by a compaction.
const std::map<std::string, std::vector<std::string>> kIdColumns = {
    {"MSysObjects", {"Id", "ParentId"}},
    {"MSysACEs", {"ObjectId"}},
    {"MSysComplexColumns", {"ConceptualTableID", "FlatTableID", "ComplexTypeObjectID"}},
    {"MSysNavPaneObjectIDs", {"Id"}},
    {"MSysNavPaneGroupToObjects", {"ObjectID"}},
    {"MSysNavPaneGroups", {"ObjectID"}},
    {"MSysNavPaneGroupCategories", {"SelectedObjectID"}},
};

std::string TestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class CompactCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CompactCorpusTest, CopyIsConsistentSmallerAndAFixedPoint) {
  REQUIRE_SOURCE(GetParam());
  const fs::path original = SourcePath(GetParam());
  auto compacted = Compact(GetParam());
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  EXPECT_EQ(ReadBytes(compacted->source), ReadBytes(original)) << "the source must not change";
  EXPECT_LE(fs::file_size(compacted->copy), fs::file_size(original));

  // Same version, page size, key, password and sort order.
  std::unique_ptr<Database> source, copy;
  ASSERT_TRUE(Database::Open(compacted->source, compacted->password, &source).ok());
  ASSERT_TRUE(Database::Open(compacted->copy, compacted->password, &copy).ok());
  EXPECT_EQ(copy->header().raw_page, source->header().raw_page);
  if (!compacted->password.empty()) {
    std::unique_ptr<Database> refused;
    EXPECT_EQ(Database::Open(compacted->copy, "", &refused).number(),
              ErrorNumber::kNotValidPassword);
  }

  // Against the rows as the compaction read them, and as a reading of the
  // source gives them.
  Status verified = DBEngine().VerifyCompactedCopy(compacted->source_rows, compacted->copy.string(),
                                                   compacted->password);
  EXPECT_TRUE(verified.ok()) << verified.ToString();
  verified =
      DBEngine().VerifyCompactedCopy(compacted->source, compacted->copy, compacted->password);
  EXPECT_TRUE(verified.ok()) << verified.ToString();
  std::vector<std::string> check = {VORNEL_DB_TOOL, "check", compacted->copy.string()};
  if (!compacted->password.empty()) check.insert(check.begin() + 2, {"--password", "password"});
  CommandResult checked = RunCommand(check);
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

  const fs::path again = compacted->dir.path() / "again";
  Status recompacted =
      DBEngine().CompactDatabase(compacted->copy, again, kGeneralLocale, {}, compacted->password);
  ASSERT_TRUE(recompacted.ok()) << recompacted.ToString();
  EXPECT_EQ(fs::file_size(again), fs::file_size(compacted->copy)) << "compaction is a fixed point";
}

// Rows of one table as mdb-export prints them, id columns renumbered with
// `ids` (old id -> new id), sorted.
std::vector<std::vector<std::string>> ExportRows(const fs::path& file, const std::string& table,
                                                 const std::map<std::string, std::string>& ids,
                                                 std::vector<std::string>* header) {
  CommandResult exported = RunCommand({"mdb-export", "-b", "hex", file.string(), table});
  EXPECT_EQ(exported.exit_code, 0) << table << ": " << exported.err;
  std::vector<std::vector<std::string>> rows = ParseCsv(exported.out);
  if (rows.empty()) return rows;
  *header = rows.front();
  rows.erase(rows.begin());
  if (auto it = kIdColumns.find(table); it != kIdColumns.end() && !ids.empty()) {
    for (const std::string& name : it->second) {
      auto column = std::find(header->begin(), header->end(), name);
      if (column == header->end()) continue;
      const size_t at = static_cast<size_t>(column - header->begin());
      for (auto& row : rows)
        if (auto id = ids.find(row[at]); at < row.size() && id != ids.end()) row[at] = id->second;
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Table name -> Id of the local tables in MSysObjects, as mdb-export reads it.
std::map<std::string, std::string> TableIds(const fs::path& file) {
  std::vector<std::string> header;
  auto rows = ExportRows(file, "MSysObjects", {}, &header);
  auto column = [&](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::map<std::string, std::string> ids;
  for (const auto& row : rows)
    if (row.size() == header.size() && row[column("Type")] == "1")
      ids[row[column("Name")]] = row[column("Id")];
  return ids;
}

// Names of the calculated Memo columns of `table` in `file`.
std::vector<std::string> CalculatedMemoColumns(const fs::path& file, const std::string& table) {
  std::unique_ptr<Database> db;
  TableDefinition definition;
  if (!Database::Open(file, "", &db).ok() || !db->OpenTable(table, &definition).ok()) return {};
  std::vector<std::string> names;
  for (const Column& column : definition.columns)
    if (column.calculated() && column.long_value()) names.push_back(column.name);
  return names;
}

// Blanks the column named `name` (per `header`) in every row, and sorts again.
void ForgetColumn(const std::vector<std::string>& header, const std::string& name,
                  std::vector<std::vector<std::string>>* rows) {
  const auto column = std::find(header.begin(), header.end(), name);
  if (column == header.end()) return;
  const size_t at = static_cast<size_t>(column - header.begin());
  for (auto& row : *rows)
    if (at < row.size()) row[at].clear();
  std::sort(rows->begin(), rows->end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST_P(CompactCorpusTest, MdbtoolsReadsTheSameSchemaAndRows) {
  REQUIRE_SOURCE(GetParam());
  VORNEL_REQUIRE(HaveProgram("mdb-export"), "mdbtools is not installed");
  auto compacted = Compact(GetParam());
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  const fs::path& source = compacted->source;
  const fs::path& copy = compacted->copy;

  EXPECT_EQ(RunCommand({"mdb-schema", copy.string()}).out,
            RunCommand({"mdb-schema", source.string()}).out);
  std::vector<std::string> tables =
      Lines(RunCommand({"mdb-tables", "-S", "-1", source.string()}).out);
  std::vector<std::string> copied =
      Lines(RunCommand({"mdb-tables", "-S", "-1", copy.string()}).out);
  EXPECT_EQ(std::set<std::string>(copied.begin(), copied.end()),
            std::set<std::string>(tables.begin(), tables.end()));

  std::map<std::string, std::string> renumbered;
  const auto before = TableIds(source);
  const auto after = TableIds(copy);
  for (const auto& [name, id] : before)
    if (after.count(name)) renumbered[id] = after.at(name);
  ASSERT_EQ(renumbered.size(), before.size());
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    std::vector<std::string> header_before, header_after;
    auto rows_before = ExportRows(source, table, renumbered, &header_before);
    auto rows_after = ExportRows(copy, table, {}, &header_after);
    EXPECT_EQ(header_after, header_before);
    // mdbtools shows a calculated Memo as its long-value reference, which
    // the copy rewrites: those columns are compared through mdb-reader.
    for (const std::string& column : CalculatedMemoColumns(source, table)) {
      ForgetColumn(header_before, column, &rows_before);
      ForgetColumn(header_after, column, &rows_after);
    }
    ASSERT_EQ(rows_after.size(), rows_before.size());
    for (size_t i = 0; i < rows_before.size(); ++i) ASSERT_EQ(rows_after[i], rows_before[i]) << i;
  }
}

TEST_P(CompactCorpusTest, MdbReaderReadsTheSameRows) {
  REQUIRE_SOURCE(GetParam());
  VORNEL_REQUIRE(HaveMdbReader(), "node or mdb-reader (npm) not installed");
  auto compacted = Compact(GetParam());
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  std::vector<std::string> command = {"node", std::string(VORNEL_NODE_DIR) + "/dump_tables.mjs",
                                      "compare", compacted->source.string(),
                                      compacted->copy.string()};
  if (!compacted->password.empty()) command.push_back(compacted->password);
  CommandResult compared = RunCommand(command);
  EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err;
}

// Rows read ahead and indexes' entries gathered and sorted on helper
// threads (on every table, however small, and only on big ones as by
// default), with the sort memory split between them (down to runs on
// temporary files), give the copy a single thread writes, byte for byte.
TEST_P(CompactCorpusTest, CopyIsTheSameWhateverTheThreads) {
  REQUIRE_SOURCE(GetParam());
  TempDir dir;
  const fs::path source = CopyToTemp(SourcePath(GetParam()), dir.path());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(source, PasswordFor(GetParam()), &db).ok());
  struct Variant {
    size_t threads;
    size_t sort_memory_bytes;
    uint32_t helper_min_rows;
  };
  const Variant variants[] = {
      {1, 32u << 20, 0}, {3, 32u << 20, 0}, {4, 4096, 0}, {2, 32u << 20, kHelperMinRows}};
  std::vector<std::vector<uint8_t>> copies;
  for (const Variant& variant : variants) {
    const fs::path copy = dir.path() / ("copy-" + std::to_string(copies.size()) + ".mdb");
    const DatabaseHeader& header = db->header();
    std::unique_ptr<OutputFile> out;
    ASSERT_TRUE(
        OutputFile::Create(copy, header.page_size, header.encoded() ? header.database_key : 0, &out)
            .ok());
    if (header.page_cipher) out->EncryptPagesWith(header.page_cipher);
    Status status =
        WriteCompactedCopy(*db, *out, variant.sort_memory_bytes, /*losses=*/nullptr,
                           variant.threads, /*recorded=*/nullptr, variant.helper_min_rows);
    if (status.ok()) status = out->Commit();
    ASSERT_TRUE(status.ok()) << status.ToString();
    copies.push_back(ReadBytes(copy));
  }
  EXPECT_EQ(copies[1], copies[0]) << "3 threads";
  EXPECT_EQ(copies[2], copies[0]) << "4 threads sorting in runs";
  EXPECT_EQ(copies[3], copies[0]) << "2 threads, on big tables only";
}

// The gain estimated from the page maps is close to what the compaction
// really reclaims: within a tenth of the file, or a few pages on a small one.
TEST_P(CompactCorpusTest, GainEstimateIsCloseToTheRealGain) {
  REQUIRE_SOURCE(GetParam());
  auto compacted = Compact(GetParam());
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(compacted->source, compacted->password, &db).ok());
  GainEstimate gain;
  ASSERT_TRUE(EstimateGain(*db, &gain).ok());
  const auto source_bytes = static_cast<int64_t>(fs::file_size(compacted->source));
  const auto real_gain = source_bytes - static_cast<int64_t>(fs::file_size(compacted->copy));
  EXPECT_EQ(gain.source_bytes, static_cast<uint64_t>(source_bytes));
  const int64_t allowed =
      std::max<int64_t>(source_bytes / 10, int64_t{kGainSlackPages} * db->format().page_size);
  EXPECT_LE(std::abs(static_cast<int64_t>(gain.reclaimed_bytes()) - real_gain), allowed)
      << "estimated " << gain.reclaimed_bytes() << " bytes, reclaimed " << real_gain;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CompactCorpusTest, ::testing::ValuesIn(kCorpusFiles), TestName);
INSTANTIATE_TEST_SUITE_P(Fixtures, CompactCorpusTest, ::testing::ValuesIn(kFixtureFiles), TestName);

TEST(CompactCorpus, ChurnedFilesShrinkSubstantially) {
  VORNEL_REQUIRE_CORPUS();
  for (const char* file : {"jet4/churn2003.mdb", "ace/churn2010.accdb"}) {
    auto compacted = Compact(file);
    ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
    EXPECT_LT(fs::file_size(compacted->copy) * 100 / fs::file_size(compacted->source), 40u) << file;
  }
}

// A table with a primary key is stored in key order, and an incrementing
// AutoNumber restarts after the highest value left.
TEST(CompactCorpus, RowsInKeyOrderAndAutoNumberReset) {
  VORNEL_REQUIRE_CORPUS();
  auto compacted = Compact("jet4/churn2003.mdb");
  ASSERT_TRUE(compacted->status.ok()) << compacted->status.ToString();
  std::unique_ptr<Database> source, copy;
  ASSERT_TRUE(Database::Open(compacted->source, "", &source).ok());
  ASSERT_TRUE(Database::Open(compacted->copy, "", &copy).ok());
  size_t keyed_tables = 0, autonumbered_tables = 0, lowered_autonumbers = 0;
  for (const TableInfo& info : copy->tables()) {
    if (info.system) continue;
    SCOPED_TRACE(info.name);
    TableDefinition table, original;
    ASSERT_TRUE(copy->OpenTable(info.id, &table).ok());
    ASSERT_TRUE(source->OpenTable(info.name, &original).ok());
    for (const LogicalIndex& logical : table.logical_indexes) {
      if (logical.type != IndexType::kPrimaryKey) continue;
      ++keyed_tables;
      IndexCursor key(copy->pages(), table.real_indexes[logical.real_index].first_page, table.page);
      RowCursor rows(*copy, table);
      while (rows.Next()) {
        ASSERT_TRUE(key.Next());
        ASSERT_EQ(key.row(), rows.location());
      }
      EXPECT_FALSE(key.Next());
    }
    for (const Column& column : table.columns) {
      if (!column.autonumber() || column.type != ColumnType::kLong) continue;
      ++autonumbered_tables;
      int64_t highest = 0;
      RowCursor rows(*copy, table);
      std::vector<Value> values;
      while (rows.Next()) {
        ASSERT_TRUE(rows.Values(&values).ok());
        for (size_t i = 0; i < table.columns.size(); ++i)
          if (&table.columns[i] == &column && !values[i].null)
            highest = std::max(highest, values[i].integer);
      }
      EXPECT_EQ(table.last_autonumber, highest);
      EXPECT_LE(table.last_autonumber, original.last_autonumber);
      if (table.last_autonumber < original.last_autonumber) ++lowered_autonumbers;
    }
  }
  EXPECT_GT(keyed_tables, 0u);
  EXPECT_GT(autonumbered_tables, 0u);
  EXPECT_GT(lowered_autonumbers, 0u) << "churn2003 deleted the last rows of a table";
}

// Index entries beyond the sort's memory are sorted in runs on temporary
// files and merged, and the map of the rows' new places spills to one too:
// the copy is the same, byte for byte.
TEST(CompactCorpus, SortingInRunsGivesTheSameCopy) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  const fs::path source = CopyToTemp(CorpusDir() / "jet4/churn2003.mdb", dir.path());
  ASSERT_TRUE(DBEngine().CompactDatabase(source, dir.path() / "memory.mdb", kGeneralLocale).ok());
  CompactOptions small_memory;
  // Hundreds of runs for the larger indexes and for the row maps of both tables.
  small_memory.sort_memory_bytes = 4096;
  Status status =
      DBEngine().CompactDatabase(source, dir.path() / "runs.mdb", kGeneralLocale, small_memory);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(ReadBytes(dir.path() / "runs.mdb"), ReadBytes(dir.path() / "memory.mdb"));
}

// The benchmark file is large enough for reference usage maps.
TEST(CompactCorpus, LargeFileGetsReferenceMaps) {
  const fs::path packed = testing::BenchDataDir() / "churn-big2003.mdb.xz";
  if (!fs::exists(packed) || !HaveProgram("xz")) GTEST_SKIP() << "no " << packed;
  TempDir dir;
  const fs::path source = dir.path() / "churn-big2003.mdb";
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + packed.string() + "' > '" + source.string() + "'"})
                .exit_code,
            0);
  const fs::path copy = dir.path() / "copy.mdb";
  Status status = DBEngine().CompactDatabase(source, copy, kGeneralLocale);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_LT(fs::file_size(copy) * 100 / fs::file_size(source), 50u);
  Status verified = DBEngine().VerifyCompactedCopy(source, copy);
  EXPECT_TRUE(verified.ok()) << verified.ToString();

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(copy, "", &db).ok());
  size_t reference_maps = 0;
  for (const TableInfo& info : db->tables()) {
    TableDefinition table;
    ASSERT_TRUE(db->OpenTable(info.id, &table).ok());
    UsageMap map;
    ASSERT_TRUE(ReadUsageMap(db->pages(), table.owned_map, &map).ok());
    if (map.type == UsageMapType::kReference) ++reference_maps;
  }
  EXPECT_GT(reference_maps, 0u);
}

}  // namespace
}  // namespace vornel::engine

// Complete runs of "Executar" over real database copies: the files each pass
// leaves, the totals, the names derived for every kind of extension, and the
// items the run leaves alone.
#include <sys/stat.h>
#include <unistd.h>

#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::RunReport;

fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

std::string PathIn(const TempDir& dir, const std::string& name) {
  return (dir.path() / name).string();
}

struct FormatCase {
  const char* label;
  const char* first;  // corpus files, listed in this order
  const char* second;
  const char* extension;  // as the databases are named
  const char* typed;      // as typed in the window
};

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.label; }

class FullRunTest : public ::testing::TestWithParam<FormatCase> {};

// Two databases and an unrelated file; the first database has its own mode
// and group, which the compacted copy must keep.
TEST_P(FullRunTest, CompactsBacksUpAndPutsInPlaceThenRunsAgain) {
  VORNEL_REQUIRE_CORPUS();
  const FormatCase& format = GetParam();
  TempDir dir;
  const std::string ext = format.extension;
  const fs::path first = Corpus(format.first), second = Corpus(format.second);
  fs::copy_file(first, dir.path() / ("sales." + ext));
  fs::copy_file(second, dir.path() / ("stock." + ext));
  WriteFile(dir.path() / "notes.txt", "not a database");
  const std::string sales = PathIn(dir, "sales." + ext), stock = PathIn(dir, "stock." + ext);
  ASSERT_EQ(0, chmod(sales.c_str(), 0640));
  const gid_t group = geteuid() == 0 ? 4321 : getegid();
  ASSERT_EQ(0, chown(sales.c_str(), static_cast<uid_t>(-1), group));

  CompactionRun run;
  EXPECT_FALSE(run.engine_obtained());
  ObserverLog log;
  const RunReport report = run.Run({sales, stock}, format.typed, log.Observer());

  ASSERT_TRUE(report.ok) << report.error_text;
  EXPECT_TRUE(run.engine_obtained());
  EXPECT_EQ(AllSelections(2), log.selected);
  EXPECT_EQ(2, log.bar);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(sales) + fs::file_size(stock)),
            report.total_compacted);
  ExpectFolderHolds(dir.path(), {{"sales." + ext, CompactedFrom(first)},
                                 {"stock." + ext, CompactedFrom(second)},
                                 {"sales.old", OriginalOf(first)},
                                 {"stock.old", OriginalOf(second)},
                                 {"notes.txt", Bytes("not a database")}});
  struct stat placed;
  ASSERT_EQ(0, stat(sales.c_str(), &placed));
  EXPECT_EQ(0640u, placed.st_mode & 07777);
  EXPECT_EQ(group, placed.st_gid);
  EXPECT_EQ(geteuid(), placed.st_uid);

  // The same list again, without a new scan: the first run's copies become
  // the backups.
  const std::string first_copy = ReadFile(sales), second_copy = ReadFile(stock);
  const RunReport again = run.Run({sales, stock}, format.typed, {});
  ASSERT_TRUE(again.ok) << again.error_text;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(sales) + fs::file_size(stock)),
            again.total_compacted);
  ExpectFolderHolds(dir.path(), {{"sales." + ext, CompactedFrom(first)},
                                 {"stock." + ext, CompactedFrom(second)},
                                 {"sales.old", Bytes(first_copy)},
                                 {"stock.old", Bytes(second_copy)},
                                 {"notes.txt", Bytes("not a database")}});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FullRunTest,
    ::testing::Values(FormatCase{"Jet3", "jet3/test97.mdb", "jet3/nwind.mdb", "mdb", "MDB"},
                      FormatCase{"Jet4", "jet4/dates.mdb", "jet4/numeric2000.mdb", "mdb", "MDB"},
                      FormatCase{"Ace", "ace/test2010.accdb", "ace/longtext.accdb", "accdb",
                                 "accdb"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CompactionRunTest, EmptyListCompletesWithoutTheEngine) {
  CompactionRun run;
  ObserverLog log;
  const RunReport report = run.Run({}, "MDB", log.Observer());
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(0, report.total_compacted);
  EXPECT_TRUE(report.error_text.empty());
  EXPECT_TRUE(log.selected.empty());
  EXPECT_EQ(0, log.bar);
  EXPECT_FALSE(run.engine_obtained());
}

struct NamingCase {
  const char* label;
  const char* database;   // the listed file
  const char* typed;      // the extension as typed
  const char* temporary;  // the names the run must use
  const char* backup;
  const char* final_name;
};

void PrintTo(const NamingCase& naming, std::ostream* out) { *out << naming.label; }

class NamingTest : public ::testing::TestWithParam<NamingCase> {};

// Each database ends under its final name, its original under the backup
// name, the temporary name used in between; files that a plain
// three-character cut would have taken ("salesold" for "sales.db") stay.
TEST_P(NamingTest, DerivesTemporaryBackupAndFinalNames) {
  VORNEL_REQUIRE_CORPUS();
  const NamingCase& naming = GetParam();
  TempDir dir;
  const std::string listed = naming.database;
  const bool ace = listed.find("accdb") != std::string::npos;
  const fs::path original = Corpus(ace ? "ace/test2007.accdb" : "jet4/numeric2000.mdb");
  fs::copy_file(original, dir.path() / listed);
  const std::vector<std::string> bystanders = {"salesold", "salestmp", "sales.actmp",
                                               "sales.acold"};
  for (const std::string& name : bystanders) WriteFile(dir.path() / name, name);

  bool temporary_seen = false;
  ObserverLog log;
  log.at_selection = [&](int pass, int) {
    if (pass == 2) temporary_seen = fs::is_regular_file(dir.path() / naming.temporary);
  };
  const RunReport report = CompactionRun().Run({PathIn(dir, listed)}, naming.typed, log.Observer());

  ASSERT_TRUE(report.ok) << report.error_text;
  EXPECT_TRUE(temporary_seen) << "no copy at " << naming.temporary << " before pass 2";
  std::map<std::string, Content> expected = {{naming.final_name, CompactedFrom(original)},
                                             {naming.backup, OriginalOf(original)}};
  for (const std::string& name : bystanders) expected.emplace(name, Bytes(name));
  ExpectFolderHolds(dir.path(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, NamingTest,
    ::testing::Values(
        NamingCase{"SameExtensionKeepsItsOwnName", "sales.mdb", "MDB", "sales.tmp", "sales.old",
                   "sales.mdb"},
        NamingCase{"ChangedBetweenScanAndRun", "sales.mdb", "XYZ", "sales.tmp", "sales.old",
                   "sales.XYZ"},
        NamingCase{"SpacesAroundAreTrimmed", "sales.mdb", "  xyz  ", "sales.tmp", "sales.old",
                   "sales.xyz"},
        NamingCase{"SpaceInside", "sales.mdb", " x z ", "sales.tmp", "sales.old", "sales.x z"},
        NamingCase{"TwoLetters", "sales.db", "DB", "sales.tmp", "sales.old", "sales.db"},
        NamingCase{"FiveLetters", "sales.accdb", "ACCDB", "sales.tmp", "sales.old", "sales.accdb"},
        NamingCase{"FiveLettersChanged", "sales.accdb", "mdb", "sales.tmp", "sales.old",
                   "sales.mdb"},
        NamingCase{"NoExtension", "sales", "", "sales.tmp", "sales.old", "sales"}),
    [](const auto& info) { return std::string(info.param.label); });

// Names ending in old or tmp are the item's own backup or temporary name:
// all three passes leave them, while the bar still counts them.
TEST(CompactionRunTest, LeavesItemsEndingInOldOrTmpAlone) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  const fs::path database = Corpus("jet4/numeric2000.mdb"), other = Corpus("jet4/dates.mdb");
  for (const char* name : {"old.old", "copy.TMP", "archiveold"})
    fs::copy_file(other, dir.path() / name);
  fs::copy_file(database, dir.path() / "sales.mdb");

  ObserverLog log;
  const RunReport report = CompactionRun().Run({PathIn(dir, "old.old"), PathIn(dir, "sales.mdb"),
                                                PathIn(dir, "copy.TMP"), PathIn(dir, "archiveold")},
                                               "MDB", log.Observer());

  ASSERT_TRUE(report.ok) << report.error_text;
  EXPECT_EQ(AllSelections(4), log.selected);
  EXPECT_EQ(4, log.bar);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir.path() / "sales.mdb")), report.total_compacted);
  ExpectFolderHolds(dir.path(), {{"sales.mdb", CompactedFrom(database)},
                                 {"sales.old", OriginalOf(database)},
                                 {"old.old", OriginalOf(other)},
                                 {"copy.TMP", OriginalOf(other)},
                                 {"archiveold", OriginalOf(other)}});
}

}  // namespace
}  // namespace vornel::testing

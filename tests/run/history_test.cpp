// The history of runs: its lines read back as written (names from outside
// included), a file cut short or edited by hand costs only its bad lines,
// three real runs of one folder make three records a database, a history
// that cannot be written warns once without failing the run, and the growth
// between runs is worked out per database.
#include "run/history.h"

#include <fstream>

#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::History;
using run::HistoryRecord;

TEST(HistoryTest, TimesReadBackAndBadOnesAreRefused) {
  int64_t time = -1;
  ASSERT_TRUE(run::ParseTime("2026-12-14T02:30:07Z", &time));
  EXPECT_EQ("2026-12-14T02:30:07Z", run::TimeText(time));
  ASSERT_TRUE(run::ParseTime("2024-02-29", &time));
  EXPECT_EQ("2024-02-29T00:00:00Z", run::TimeText(time));
  EXPECT_EQ(0, [] {
    int64_t epoch = -1;
    run::ParseTime("1970-01-01", &epoch);
    return epoch;
  }());
  for (const char* bad : {"2023-02-29", "2026-13-01", "2026-1-01", "14/12/2026", "2026-12-14 02:30",
                          "2026-12-14T24:00:00Z", "2026-12-14T02:30:07", ""})
    EXPECT_FALSE(run::ParseTime(bad, &time)) << bad;
}

TEST(HistoryTest, LinesKeepNamesFromOutsideAndSkipWhatDoesNotRead) {
  TempDir dir;
  const std::string file = Utf8Of(dir.path() / "state" / "history.jsonl");
  History history(file);
  const std::vector<HistoryRecord> written = {
      {1'700'000'000, "/srv/a \"b\"\\c\n<d>&e.mdb", 4096, 2048, "compacted", 0.25},
      {1'700'000'060, "/srv/vendas/ação.mdb", 8192, 8192, "skipped", 0}};
  std::string warning;
  history.Record(written, &warning);
  EXPECT_EQ("", warning);
  // A line cut short by a crash, and lines edited by hand, are passed over.
  std::ofstream(PathOf(file), std::ios::app)
      << "{\"time\":\"2026-12-14T02:30:07Z\",\"path\":\"/x.mdb\",\"size_bef\n"
      << "not json\n{\"time\":\"ontem\",\"path\":\"/y.mdb\",\"size_before\":1,"
         "\"size_after\":1,\"result\":\"compacted\"}\n";
  history.Record({{1'700'000'120, "/z.mdb", 10, 5, "compacted", 1.5}}, &warning);

  std::vector<HistoryRecord> read;
  std::string trouble;
  ASSERT_TRUE(history.Read(&read, &trouble)) << trouble;
  ASSERT_EQ(3u, read.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].path, read[i].path);
    EXPECT_EQ(written[i].time, read[i].time);
    EXPECT_EQ(written[i].size_before, read[i].size_before);
    EXPECT_EQ(written[i].size_after, read[i].size_after);
    EXPECT_EQ(written[i].result, read[i].result);
    EXPECT_DOUBLE_EQ(written[i].seconds, read[i].seconds);
  }
  EXPECT_EQ("/z.mdb", read[2].path);
#ifndef _WIN32
  EXPECT_EQ(fs::perms::none, fs::status(PathOf(file)).permissions() &
                                 (fs::perms::group_all | fs::perms::others_all));
#endif
}

TEST(HistoryTest, GrowthBetweenRunsFastestFirst) {
  constexpr int64_t kDay = 86400;
  // Paths from the root as the history keeps them (on Windows with a drive).
  const std::string a = Utf8Of(fs::absolute(PathOf("/srv/a")).lexically_normal());
  const auto in = [&](const char* name) { return files::JoinPath(a, name); };
  const std::vector<HistoryRecord> records = {
      {0, in("steady.mdb"), 1000, 500, "compacted", 0},
      {0, in("fast.mdb"), 1000, 400, "compacted", 0},
      {0, "/srv/b/other.mdb", 10, 10, "skipped", 0},
      {2 * kDay, in("fast.mdb"), 2400, 500, "compacted", 0},  // +2000 in 2 days
      {kDay, in("steady.mdb"), 600, 500, "compacted", 0},     // +100 in 1 day
      {3 * kDay, in("fast.mdb"), 1500, 600, "compacted", 0},  // +1000 in 1 day
      {3 * kDay, in("once.mdb"), 70, 70, "skipped", 0},
      {4 * kDay, in("steady.mdb"), 400, 400, "skipped", 0},  // -100 in 3 days
  };
  const std::vector<run::Trend> trends = run::Trends(records, a, 0);
  ASSERT_EQ(3u, trends.size());
  EXPECT_EQ(in("fast.mdb"), trends[0].path);
  EXPECT_DOUBLE_EQ(1000, trends[0].growth_per_day);
  ASSERT_EQ(3u, trends[0].runs.size());
  EXPECT_EQ(2 * kDay, trends[0].runs[1].time);
  EXPECT_EQ(in("steady.mdb"), trends[1].path);
  EXPECT_DOUBLE_EQ(0, trends[1].growth_per_day);
  EXPECT_EQ(in("once.mdb"), trends[2].path);
  EXPECT_FALSE(trends[2].has_growth);

  // From a date on: the runs before it are left out.
  const std::vector<run::Trend> later = run::Trends(records, "", 2 * kDay);
  ASSERT_EQ(3u, later.size());
  EXPECT_EQ(in("fast.mdb"), later[0].path);
  EXPECT_DOUBLE_EQ(1000, later[0].growth_per_day);
}

// Three runs of a real folder: each appends one record per database with
// its sizes and result, the .old backups aside, and the path from the root
// whatever way the folder was named.
TEST(HistoryTest, ThreeRunsOfAFolder) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  const fs::path folder = dir.path() / "dados";
  fs::create_directory(folder);
  fs::copy_file(CorpusDir() / "jet4/dates.mdb", folder / "a.mdb");
  fs::copy_file(CorpusDir() / "jet3/test97.mdb", folder / "b.mdb");
  std::ofstream(folder / "c.mdb") << "not a database";
  History history(Utf8Of(dir.path() / "history.jsonl"));
  for (int run = 0; run < 3; ++run) {
    std::vector<std::string> items;
    for (const char* name : {"a.mdb", "b.mdb", "c.mdb"}) items.push_back(Utf8Of(folder / name));
    run::RunOptions options;
    options.history = &history;
    const run::RunReport report = run::CompactionRun().Run(items, "mdb", {}, options);
    ASSERT_TRUE(report.ok) << report.error_text;
    EXPECT_EQ("", report.history_warning);
  }
  std::vector<HistoryRecord> records;
  std::string trouble;
  ASSERT_TRUE(history.Read(&records, &trouble)) << trouble;
  ASSERT_EQ(9u, records.size());
  const std::string a = Utf8Of(fs::canonical(folder) / "a.mdb");
  EXPECT_EQ(a, records[0].path);
  EXPECT_EQ("compacted", records[0].result);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(CorpusDir() / "jet4/dates.mdb")),
            records[0].size_before);
  EXPECT_GT(records[0].seconds, 0);
  EXPECT_EQ("skipped", records[2].result);
  EXPECT_EQ(records[2].size_before, records[2].size_after);
  // The second run starts from the size the first left.
  EXPECT_EQ(records[0].size_after, records[3].size_before);
  EXPECT_EQ(a, records[6].path);
  const std::vector<run::Trend> trends = run::Trends(records, Utf8Of(folder), 0);
  ASSERT_EQ(3u, trends.size());
  for (const run::Trend& trend : trends) EXPECT_EQ(3u, trend.runs.size()) << trend.path;
}

// A history that cannot be written: the run goes through, and says so once
// for the history's life.
TEST(HistoryTest, UnwritableHistoryWarnsOnceAndNeverFailsTheRun) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  fs::copy_file(CorpusDir() / "jet4/dates.mdb", dir.path() / "a.mdb");
  std::ofstream(dir.path() / "plain-file") << "x";
  // Below an ordinary file no folder can be made, whoever runs the test.
  History history(Utf8Of(dir.path() / "plain-file" / "vornel" / "history.jsonl"));
  run::RunOptions options;
  options.history = &history;
  const std::vector<std::string> items = {Utf8Of(dir.path() / "a.mdb")};
  const run::RunReport first = run::CompactionRun().Run(items, "mdb", {}, options);
  EXPECT_TRUE(first.ok) << first.error_text;
  EXPECT_EQ(run::DatabaseOutcome::Result::kCompacted, first.databases.at(0).result);
  EXPECT_NE(std::string::npos, first.history_warning.find("plain-file")) << first.history_warning;
  const run::RunReport second = run::CompactionRun().Run(items, "mdb", {}, options);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ("", second.history_warning);
}

}  // namespace
}  // namespace vornel::testing

// Following and stopping a run through its RunControl: a stop requested at
// several points leaves the folder valid (before the renames every database
// as it was, with no copy and no journal; once they began, every database
// compacted), the progress moves inside each database from its first
// second, and vornel-db's progress line says so.
#include <atomic>
#include <functional>
#include <thread>

#include "run/progress_line.h"
#include "run/run_control.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::DatabaseOutcome;
using run::RunControl;
using run::RunProgress;
using run::RunReport;

fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

// Three databases, the churned ones long enough to be caught while they work.
const std::map<std::string, std::string> kDatabases = {
    {"a.mdb", "jet4/churn2003.mdb"}, {"b.mdb", "jet4/dates.mdb"}, {"c.mdb", "jet4/churn2003.mdb"}};

std::map<std::string, Content> Originals() {
  std::map<std::string, Content> folder;
  for (const auto& [name, corpus] : kDatabases) folder.emplace(name, OriginalOf(Corpus(corpus)));
  return folder;
}

std::map<std::string, Content> AllCompacted() {
  std::map<std::string, Content> folder;
  for (const auto& [name, corpus] : kDatabases) {
    folder.emplace(name, CompactedFrom(Corpus(corpus)));
    folder.emplace(fs::path(name).stem().string() + ".old", OriginalOf(Corpus(corpus)));
  }
  return folder;
}

// Runs `control`'s run over the folder while `watch` looks at its progress
// on another thread (until it returns true, or the run ends).
RunReport RunWatched(const fs::path& folder, RunControl& control, int jobs,
                     const std::function<bool(const RunProgress&)>& watch,
                     const run::RunObserver& observer) {
  std::vector<std::string> items;
  for (const auto& [name, corpus] : kDatabases) items.push_back((folder / name).string());
  run::RunOptions options;
  options.jobs = jobs;
  options.control = &control;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done && !(watch && watch(control.Progress()))) std::this_thread::yield();
  });
  RunReport report = CompactionRun().Run(items, "mdb", observer, options);
  done = true;
  watcher.join();
  return report;
}

TEST(StopRunTest, AStopAtAnyPointLeavesNoDatabaseHalfDone) {
  VORNEL_REQUIRE_CORPUS();
  struct Case {
    const char* label;
    int jobs;
    // Asks for the stop, looking at where the run stands (may be empty).
    std::function<bool(const RunProgress&, RunControl&)> watch;
    // Asks for the stop from the run's own calls (may be empty).
    std::function<void(RunControl&, run::RunObserver*)> observe;
    bool renames_done;  // the stop came too late to undo anything
  };
  const auto stop_when = [](std::function<bool(const RunProgress&)> condition) {
    return [condition](const RunProgress& now, RunControl& control) {
      if (!condition(now)) return false;
      control.RequestStop();
      return true;
    };
  };
  const std::vector<Case> cases = {
      {"before the run", 1, {}, {}, false},
      {"while the first database is copied",
       1,
       stop_when([](const RunProgress& now) {
         return !now.working.empty() && !now.working[0].checking && now.working[0].fraction > 0.2;
       }),
       {},
       false},
      {"while the first copy is checked",
       1,
       stop_when([](const RunProgress& now) {
         return !now.working.empty() && now.working[0].checking && now.working[0].fraction > 0.2;
       }),
       {},
       false},
      {"between two databases",
       1,
       {},
       [](RunControl& control, run::RunObserver* observer) {
         observer->item_done = [&control](int position, const DatabaseOutcome&) {
           if (position == 0) control.RequestStop();
         };
       },
       false},
      {"with two jobs, while both work",
       2,
       stop_when([](const RunProgress& now) { return now.working.size() == 2; }),
       {},
       false},
      {"once the renames began",
       1,
       {},
       [](RunControl& control, run::RunObserver* observer) {
         observer->item_selected = [&control](int pass, int) {
           if (pass == 2) control.RequestStop();
         };
       },
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    for (const auto& [name, corpus] : kDatabases) fs::copy_file(Corpus(corpus), dir.path() / name);
    RunControl control;
    run::RunObserver observer;
    if (test.observe) test.observe(control, &observer);
    if (!test.watch && !test.observe) control.RequestStop();
    const RunReport report = RunWatched(
        dir.path(), control, test.jobs,
        test.watch ? std::function<bool(const RunProgress&)>(
                         [&](const RunProgress& now) { return test.watch(now, control); })
                   : nullptr,
        observer);
    ASSERT_TRUE(control.stop_requested()) << "the run ended before the stop";
    if (test.renames_done) {
      EXPECT_TRUE(report.ok) << report.error_text;
      EXPECT_EQ(report.Count(DatabaseOutcome::Result::kCompacted), 3);
      ExpectFolderHolds(dir.path(), AllCompacted());
      continue;
    }
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error_number, 3059);
    EXPECT_EQ(report.error_text.rfind("A compactação foi interrompida a pedido do usuário.", 0), 0u)
        << report.error_text;
    EXPECT_NE(report.error_text.find("continuam nos seus nomes, sem alteração"), std::string::npos)
        << report.error_text;
    EXPECT_EQ(report.Count(DatabaseOutcome::Result::kCompacted), 0);
    EXPECT_EQ(report.Count(DatabaseOutcome::Result::kSkipped), 0) << "a stop judges no database";
    ExpectFolderHolds(dir.path(), Originals());  // no copy, no journal, no temporary left
  }
}

// The progress of a run over one database, sampled as it works: it moves
// inside the database, in its copy's half and then its check's, names it
// from its start, and never goes back.
TEST(StopRunTest, ProgressMovesInsideEachDatabase) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  fs::copy_file(Corpus("jet4/churn2003.mdb"), dir.path() / "a.mdb");
  RunControl control;
  std::vector<RunProgress> samples;
  run::RunOptions options;
  options.control = &control;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      samples.push_back(control.Progress());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const RunReport report =
      CompactionRun().Run({(dir.path() / "a.mdb").string()}, "mdb", {}, options);
  done = true;
  sampler.join();
  ASSERT_TRUE(report.ok) << report.error_text;
  bool copying = false, checking = false, went_back = false;
  double last = 0;
  for (const RunProgress& now : samples) {
    went_back |= now.databases_finished < last;
    last = now.databases_finished;
    if (now.working.empty()) continue;
    EXPECT_EQ(now.working[0].path, (dir.path() / "a.mdb").string());
    const double share = now.databases_finished;
    copying |= !now.working[0].checking && share > 0 && share < 0.5;
    checking |= now.working[0].checking && share > 0.5 && share < 1;
  }
  EXPECT_TRUE(copying) << "the bar moved while the copy was made";
  EXPECT_TRUE(checking) << "the bar moved while the copy was checked";
  EXPECT_FALSE(went_back);
  const RunProgress end = control.Progress();
  EXPECT_EQ(end.finished, 1);
  EXPECT_EQ(end.databases_finished, 1);
  EXPECT_EQ(end.bytes_finished, end.bytes);
  EXPECT_TRUE(end.working.empty());
}

// Between a database's copy and its check a reader sees it half done: the
// progress the copy filled starts again with the check, not before it (under
// Wine a sample once fell in between and saw the share drop to nothing).
TEST(StopRunTest, EachStepBeginsWhereThePreviousEnded) {
  RunControl control;
  engine::Progress progress(&control.stop());
  control.Begin(1, 100);
  control.Started(0, "a.mdb", 100, &progress);
  progress.Begin(10);
  progress.Advance(10);
  EXPECT_EQ(control.Progress().databases_finished, 0.5);
  control.Checking(0);
  const RunProgress checking = control.Progress();
  EXPECT_EQ(checking.databases_finished, 0.5);
  ASSERT_EQ(checking.working.size(), 1u);
  EXPECT_TRUE(checking.working[0].checking);
  EXPECT_EQ(checking.working[0].fraction, 0);
  progress.Begin(30);
  progress.Advance(15);
  EXPECT_EQ(control.Progress().databases_finished, 0.75);
  EXPECT_EQ(control.Progress().bytes_finished, 75);

  // The check failed: a repair takes the rest of the share from there.
  control.Repairing(0);
  EXPECT_EQ(control.Progress().databases_finished, 0.75);
  EXPECT_FALSE(control.Progress().working[0].checking);
  progress.Begin(40);
  progress.Advance(20);
  EXPECT_EQ(control.Progress().databases_finished, 0.875);
}

TEST(StopRunTest, ARepairAfterAFailedCopyTakesTheRestOfTheShare) {
  RunControl control;
  engine::Progress progress(&control.stop());
  control.Begin(1, 100);
  control.Started(0, "a.mdb", 100, &progress);
  progress.Begin(10);
  progress.Advance(5);
  EXPECT_EQ(control.Progress().databases_finished, 0.25);
  control.Repairing(0);
  EXPECT_EQ(control.Progress().databases_finished, 0.25);
  progress.Begin(10);
  progress.Advance(10);
  EXPECT_EQ(control.Progress().databases_finished, 1);
}

TEST(StopRunTest, ProgressLineSaysWhereTheRunStands) {
  const auto working = [](const char* path, bool checking, double fraction) {
    RunProgress::Working each;
    each.path = path;
    each.checking = checking;
    each.fraction = fraction;
    return each;
  };
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    const char* label;
    RunProgress progress;
    double seconds;
    const char* line;
  };
  RunProgress two_working;
  two_working.databases = 3;
  two_working.finished = 1;
  two_working.bytes = 30 * kMiB;
  two_working.bytes_finished = 15 * kMiB;
  two_working.working = {working("/srv/dados/ação.mdb", false, 0.376),
                         working("/srv/dados/b.mdb", true, 0.5)};
  RunProgress renaming = two_working;
  renaming.working.clear();
  renaming.finished = 3;
  renaming.bytes_finished = renaming.bytes;
  renaming.renaming = true;
  RunProgress stopping = two_working;
  stopping.stop_requested = true;
  RunProgress first_second;
  first_second.databases = 2;
  first_second.bytes = 2048 * kMiB;
  first_second.working = {working("/x/grande.mdb", false, 0)};
  const Case cases[] = {
      {"before pass 1", RunProgress(), 0.5, "conferindo a pasta antes de compactar..."},
      {"the first second of a large database", first_second, 1,
       "0 de 2 bancos, 0,0 MiB de 2.048,0 MiB, 0,0 MiB/s, faltam ? | grande.mdb: compactando 0%"},
      {"two under way", two_working, 3,
       "1 de 3 bancos, 15,0 MiB de 30,0 MiB, 5,0 MiB/s, faltam 0:00:03 | ação.mdb: compactando "
       "37%, b.mdb: conferindo 50%"},
      {"renaming", renaming, 4,
       "3 de 3 bancos, 30,0 MiB de 30,0 MiB, 7,5 MiB/s, faltam 0:00:00 | colocando as cópias no "
       "lugar (passos 2 e 3)"},
      {"stopping", stopping, 3,
       "1 de 3 bancos, 15,0 MiB de 30,0 MiB, 5,0 MiB/s, faltam 0:00:03 | parando a pedido do "
       "usuário..."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(run::ProgressLine(test.progress, test.seconds), test.line);
  }
}

}  // namespace
}  // namespace vornel::testing

// An engine call followed by a Progress: its fraction moves from 0 to 1 while
// the call works, the copy is the same bytes as one made without it, and a
// stop requested before or while the call works ends it with 3059 and no
// file left (a stop seen after the call's last page read lets it finish,
// its copy whole: the watcher may look late).
#include "engine/util/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "corpus.h"
#include "engine/check/source_rows.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "file_bytes.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;
using engine::DBEngine;
using engine::Progress;
using engine::Status;
using engine::StopRequest;

enum class Call { kCompact, kVerify, kVerifyAgainstRows, kRepair };

bool Verifies(Call call) { return call == Call::kVerify || call == Call::kVerifyAgainstRows; }

struct Case {
  const char* label;
  Call call;
  const char* corpus;
  const char* password;
  // Long enough for a watching thread to catch it while it works; a short
  // call may be over before the watcher looks.
  bool long_enough;
};

const Case kCases[] = {
    {"compaction of a churned Jet 4 file", Call::kCompact, "jet4/churn2003.mdb", "", true},
    {"compaction of a churned ACE file", Call::kCompact, "ace/churn2010.accdb", "", true},
    {"compaction of an Office-encrypted file", Call::kCompact, "ace/agile-encrypted.accdb",
     "password", false},
    {"verification of a copy", Call::kVerify, "jet4/churn2003.mdb", "", true},
    {"verification of a copy against the rows its compaction read", Call::kVerifyAgainstRows,
     "jet4/churn2003.mdb", "", true},
    {"repair of an undamaged file", Call::kRepair, "jet4/churn2003.mdb", "", true},
};

// The call of `test` from `source` into `destination` (the copy to verify,
// for a verification, `rows` the source's rows its compaction read),
// followed by `progress` when given.
Status Make(const Case& test, const fs::path& source, const fs::path& destination,
            Progress* progress, const engine::SourceRows& rows = {}) {
  DBEngine engine;
  engine::CompactOptions options;
  options.progress = progress;
  switch (test.call) {
    case Call::kCompact:
      return engine.CompactDatabase(source.string(), destination.string(), engine::kGeneralLocale,
                                    options, test.password);
    case Call::kVerify:
      return engine.VerifyCompactedCopy(source.string(), destination.string(), test.password,
                                        progress);
    case Call::kVerifyAgainstRows:
      return engine.VerifyCompactedCopy(rows, destination.string(), test.password, progress);
    case Call::kRepair: {
      engine::LossRecord losses;
      return engine.RepairDatabase(source.string(), destination.string(), test.password, &losses,
                                   options);
    }
  }
  return Status::Ok();
}

// Watches `progress` on another thread while `call` runs: records whether a
// fraction strictly between 0 and 1 was seen and whether it ever went back,
// and requests `stop` once the fraction reaches `stop_at` (never when above 1).
struct Watch {
  bool seen_between = false;
  bool went_back = false;
  bool stop_came_in_time = false;

  Status Run(Progress& progress, StopRequest& stop, double stop_at,
             const std::function<Status()>& call) {
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      double last = 0;
      while (!done) {
        const double now = progress.Fraction();
        seen_between |= now > 0 && now < 1;
        went_back |= now < last;
        last = now;
        if (now >= stop_at && !stop.requested()) {
          stop.Request();
          stop_came_in_time = !done;
        }
      }
    });
    const Status status = call();
    done = true;
    watcher.join();
    return status;
  }
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCorpus()) {
      if (InCi()) FAIL() << "the corpus is missing (required under CI)";
      GTEST_SKIP() << "the corpus is missing";
    }
  }

  // The source of `test`, and for a verification its copy made beforehand.
  fs::path Prepare(const Case& test, const fs::path& folder) {
    const fs::path source = folder / ("source" + fs::path(test.corpus).extension().string());
    fs::copy_file(CorpusDir() / test.corpus, source);
    if (Verifies(test.call)) {
      engine::CompactOptions options;
      options.source_rows = &rows_;
      EXPECT_TRUE(DBEngine()
                      .CompactDatabase(source.string(), (folder / "copy").string(),
                                       engine::kGeneralLocale, options, test.password)
                      .ok());
    }
    return source;
  }

  engine::SourceRows rows_;  // of the source, as the last copy prepared read them
};

TEST_F(ProgressTest, MovesFromStartToEndAndChangesNoByteOfTheCopy) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    const fs::path source = Prepare(test, dir.path());
    const fs::path watched = Verifies(test.call) ? dir.path() / "copy" : dir.path() / "b";
    StopRequest stop;
    Progress progress(&stop);
    Watch watch;
    const Status status = watch.Run(progress, stop, 2.0,
                                    [&] { return Make(test, source, watched, &progress, rows_); });
    ASSERT_TRUE(status.ok()) << status.ToString();
    if (test.long_enough) {
      EXPECT_TRUE(watch.seen_between) << "the fraction moved inside the call";
    }
    EXPECT_FALSE(watch.went_back);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 1.0) << "every row to do was done";
    if (Verifies(test.call)) continue;
    ASSERT_TRUE(Make(test, source, dir.path() / "a", nullptr).ok());
    EXPECT_TRUE(ReadFile(dir.path() / "a") == ReadFile(watched)) << "followed, the copy changed";
  }
}

TEST_F(ProgressTest, AStopEndsTheCallWithNoFileLeft) {
  for (const Case& test : kCases) {
    for (const double stop_at : {0.0, 0.3}) {
      SCOPED_TRACE(std::string(test.label) +
                   (stop_at == 0 ? ", stopped before it began" : ", stopped while it worked"));
      TempDir dir;
      const fs::path source = Prepare(test, dir.path());
      const std::string source_bytes = ReadFile(source);
      const fs::path destination =
          Verifies(test.call) ? dir.path() / "copy" : dir.path() / "stopped";
      StopRequest stop;
      Progress progress(&stop);
      if (stop_at == 0) stop.Request();
      Watch watch;
      const Status status = watch.Run(progress, stop, stop_at == 0 ? 2.0 : stop_at, [&] {
        return Make(test, source, destination, &progress, rows_);
      });
      if (stop_at > 0 && !watch.stop_came_in_time) continue;  // the call was quicker
      if (stop_at > 0 && status.ok()) {
        // The stop came after the call's last page read: it finished, and
        // its copy is whole.
        if (Verifies(test.call)) continue;
        ASSERT_TRUE(Make(test, source, dir.path() / "whole", nullptr).ok());
        EXPECT_TRUE(ReadFile(dir.path() / "whole") == ReadFile(destination)) << "a copy half made";
        continue;
      }
      EXPECT_EQ(status.number(), ErrorNumber::kStoppedByUser) << status.ToString();
      EXPECT_NE(status.message().find("parou a pedido do usuário"), std::string::npos)
          << status.message();
      EXPECT_EQ(ReadFile(source), source_bytes);
      if (!Verifies(test.call)) {
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a file was left beside the source";
      }
    }
  }
}

}  // namespace
}  // namespace vornel::testing

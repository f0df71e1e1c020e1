// Protected databases compacted two at a time: the user is asked one database
// at a time, a password offered for the others is tried on them before
// anyone is asked again, a wrong answer asks again, and a skipped database
// stays as it was.
#include <atomic>
#include <mutex>

#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::DatabaseOutcome;
using run::PasswordAnswer;
using Result = DatabaseOutcome::Result;

struct BrokerCase {
  const char* label;
  // The answers given, in the order asked; the last one repeats.
  std::vector<PasswordAnswer> answers;
  int expected_questions;
  bool compacted;  // else every protected database is skipped (3031)
};

TEST(PasswordBrokerTest, AsksOneDatabaseAtATimeAndSharesWhatTheUserOffers) {
  VORNEL_REQUIRE_CORPUS();
  const std::vector<BrokerCase> cases = {
      {"one answer for all", {{true, "password", true}}, 1, true},
      {"a wrong answer first", {{true, "errada", true}, {true, "password", true}}, 2, true},
      {"each database asked", {{true, "password", false}}, 4, true},
      {"every database skipped", {{false, "", false}}, 4, false},
  };
  for (const BrokerCase& test : cases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    std::vector<std::string> list;
    for (const char* name : {"a.mdb", "b.mdb", "c.mdb", "d.mdb"}) {
      const char* corpus = name[0] % 2 ? "jet4/password2000.mdb" : "jet4/password2003.mdb";
      WriteFile(dir.path() / name, ReadFile(CorpusDir() / corpus));
      list.push_back((dir.path() / name).string());
    }

    std::mutex asked_mutex;
    int questions = 0;
    std::atomic<int> asking{0};
    bool overlapped = false;
    ObserverLog log;
    run::RunObserver observer = log.Observer();
    observer.password_needed = [&](const std::string&, bool) {
      if (asking.fetch_add(1) != 0) overlapped = true;
      PasswordAnswer answer;
      {
        const std::lock_guard<std::mutex> lock(asked_mutex);
        answer = test.answers[std::min<size_t>(questions, test.answers.size() - 1)];
        ++questions;
      }
      asking.fetch_sub(1);
      return answer;
    };
    run::RunOptions options;
    options.jobs = 2;
    const run::RunReport report = CompactionRun().Run(list, "mdb", observer, options);

    ASSERT_TRUE(report.ok) << report.error_text;
    EXPECT_FALSE(overlapped) << "two databases asked at once";
    EXPECT_EQ(questions, test.expected_questions);
    ASSERT_EQ(report.databases.size(), list.size());
    for (const DatabaseOutcome& outcome : report.databases) {
      EXPECT_EQ(outcome.result, test.compacted ? Result::kCompacted : Result::kSkipped);
      if (!test.compacted) {
        EXPECT_EQ(outcome.error_number, 3031);
      }
    }
  }
}

}  // namespace
}  // namespace vornel::testing

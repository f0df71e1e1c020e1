// What a test needs from outside (the corpus, mdbtools, node) is skipped
// when absent on a developer's machine but is a failure under CI, so CI
// cannot pass without running the corpus tests. Checked by running this
// program again, with and without CI=true, on a test that needs a missing
// corpus.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"

namespace vornel::testing {
namespace {

TEST(RequireTest, DISABLED_NeedsAMissingCorpus) {
  VORNEL_REQUIRE_CORPUS();
  ADD_FAILURE() << "ran without its corpus";
}

struct Outcome {
  int exit_code;
  std::string output;
};

Outcome RunTheNeedyTest(const char* ci) {
  const std::string command =
      std::string("env -u CI ") + (ci ? std::string("CI=") + ci + " " : "") +
      "VORNEL_CORPUS=/nonexistent/corpus /proc/" + std::to_string(getpid()) +
      "/exe --gtest_also_run_disabled_tests "
      "--gtest_filter=RequireTest.DISABLED_NeedsAMissingCorpus 2>&1";
  Outcome outcome{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(RequireTest, MissingCorpusSkipsButFailsUnderCi) {
  const Outcome developer = RunTheNeedyTest(nullptr);
  EXPECT_EQ(developer.exit_code, 0) << developer.output;
  EXPECT_NE(developer.output.find("[  SKIPPED ] RequireTest.DISABLED_NeedsAMissingCorpus"),
            std::string::npos)
      << developer.output;

  const Outcome ci = RunTheNeedyTest("true");
  EXPECT_NE(ci.exit_code, 0) << ci.output;
  EXPECT_NE(ci.output.find("test corpus not found at \"/nonexistent/corpus\""), std::string::npos)
      << ci.output;
  EXPECT_NE(ci.output.find("required under CI"), std::string::npos) << ci.output;
  EXPECT_EQ(ci.output.find("ran without its corpus"), std::string::npos) << ci.output;
}

}  // namespace
}  // namespace vornel::testing

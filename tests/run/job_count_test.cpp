// How many databases pass 1 compacts at once, for each bound.
#include "run/job_count.h"

#include <gtest/gtest.h>

namespace vornel::run {
namespace {

TEST(JobCountTest, TakesTheTightestBoundAndAtLeastOne) {
  constexpr uint64_t kGiB = 1ull << 30;
  struct Case {
    const char* label;
    JobLimits limits;
    int jobs;
  };
  const Case cases[] = {
      {"as asked", {4, 10, 16 * kGiB, 100 * kGiB, 1 << 30}, 4},
      {"no more than the databases", {8, 3, 16 * kGiB, 100 * kGiB, 1 << 20}, 3},
      {"memory for two", {8, 10, 2 * kMemoryPerJob + 1, 100 * kGiB, 1 << 20}, 2},
      {"spill room for three of the largest", {8, 10, 16 * kGiB, 3 * kGiB + 5, 1 << 30}, 3},
      {"bounds unknown", {6, 10, 0, 0, 1 << 30}, 6},
      {"no memory to spare still runs one", {8, 10, 1, 100 * kGiB, 1 << 20}, 1},
      {"an empty list", {8, 0, 16 * kGiB, 100 * kGiB, 0}, 1},
  };
  for (const Case& test : cases) EXPECT_EQ(test.jobs, JobsWithin(test.limits)) << test.label;
}

}  // namespace
}  // namespace vornel::run

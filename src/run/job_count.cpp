/*
 * Chooses how many compactions run at once: the smallest of the request, the database count, the
 * memory share and the scratch share, but at least 1. The probes report an unknown value as 0,
 * which JobsWithin treats as no bound.
 */
#include "run/job_count.h"

#include <algorithm>
#include <string>

#include "files/file_system.h"

namespace vornel::run {

int JobsWithin(const JobLimits& limits) {
  int64_t jobs = std::min(limits.requested, limits.databases);
  if (limits.memory_available > 0)
    jobs = std::min<int64_t>(jobs, static_cast<int64_t>(limits.memory_available / kMemoryPerJob));
  // Example: 10 GiB of scratch and a 4 GiB largest database allow 2 jobs.
  if (limits.scratch_available > 0 && limits.largest_database > 0)
    jobs = std::min<int64_t>(jobs,
                             static_cast<int64_t>(limits.scratch_available /
                                                  static_cast<uint64_t>(limits.largest_database)));
  return static_cast<int>(std::max<int64_t>(jobs, 1));
}

uint64_t AvailableMemory() { return files::AvailableMemory(); }

uint64_t AvailableScratch() {
  uint64_t bytes = 0;
  files::FileError error;
  return files::FreeSpace(files::ScratchFolder(), &bytes, &error) ? bytes : 0;
}

}  // namespace vornel::run

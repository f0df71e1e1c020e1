// How many databases pass 1 compacts at once: what was asked, bounded by the
// databases to compact, the memory the system has available and the room for
// the index sorts' spill files in the temporary folder.
#pragma once

#include <cstdint>

namespace vornel::run {

// What one compaction in flight may take: its index sort's memory (32 MiB)
// and the pages it keeps, with a margin.
inline constexpr uint64_t kMemoryPerJob = 128ull << 20;

struct JobLimits {
  int requested = 1;
  int databases = 0;
  uint64_t memory_available = 0;   // bytes; 0 when unknown (no bound)
  uint64_t scratch_available = 0;  // bytes free for sort spills; 0 when unknown
  int64_t largest_database = 0;    // a sort spills at most about its database's size
};

// At least 1.
int JobsWithin(const JobLimits& limits);

// The memory the system has available (files::AvailableMemory), 0 when unknown.
uint64_t AvailableMemory();

// Free bytes of the folder where the engine's sorts spill (files::ScratchFolder), 0 when
// unknown.
uint64_t AvailableScratch();

}  // namespace vornel::run

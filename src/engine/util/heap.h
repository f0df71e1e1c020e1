// How the process's heap gives memory back. A compaction's large buffers
// (write windows, sort batches, read-ahead batches) come and go table by
// table; left to itself, glibc's allocator raises its threshold for mapping
// a block of its own each time such a block is freed, after which the next
// ones are carved from the heap and their pages stay with the process once
// freed: on a 1 GB database the peak resident memory stood a quarter above
// what the same run reaches with every large block mapped on its own.
#pragma once

namespace vornel::engine {

// Keeps every large block in a mapping of its own, returned to the system
// when freed, so the resident memory follows the memory in use. Called once
// at the start of a program that compacts, before any thread starts.
void ReturnLargeBlocksWhenFreed();

}  // namespace vornel::engine

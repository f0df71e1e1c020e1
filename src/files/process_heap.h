// How the process's heap gives memory back. A compaction's largest blocks
// (index sort batches, rows read ahead) grow and go table by table; left to
// itself, glibc's allocator raises its threshold for mapping a block of its
// own each time such a block is freed, after which the next ones are carved
// from the heap and their pages stay with the process once freed: on a 1 GB
// database the peak resident memory stood 64-66 MiB where the blocks in use
// never passed 44 MiB.
#pragma once

namespace vornel::files {

// Keeps every block of 4 MiB or more in a mapping of its own, returned to
// the system when freed, so the resident memory follows the memory in use.
// Smaller blocks (a small database's buffers, the 2 MiB write windows) stay
// on the heap: mapping them afresh for every database costs more system time
// than it saves. Called once at the start of a program that compacts, before
// any thread starts.
void ReturnLargeBlocksWhenFreed();

}  // namespace vornel::files

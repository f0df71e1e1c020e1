#include "files/process_heap.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vornel::files {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // Setting the threshold also turns its raising off. Other C libraries
  // (Windows) have no such raising to turn off.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

}  // namespace vornel::files

#include "engine/util/heap.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vornel::engine {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // glibc's starting threshold (128 KiB), fixed: setting it turns off the
  // raising. Other C libraries (Windows) have no such raising to turn off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace vornel::engine

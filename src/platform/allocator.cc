#include "platform/allocator.h"

#include <malloc.h>

namespace lumora::platform {

void keep_freed_memory_for_reuse() {
  // Setting either value also ends glibc's own adjustment of the two, which would otherwise move
  // the mapping limit up and down with the answers.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace lumora::platform

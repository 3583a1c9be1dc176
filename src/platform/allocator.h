// How the process's allocator treats the large, short-lived buffers of command answers.
#pragma once

namespace lumora::platform {

// A page of records is written, copied into its script and sent within a millisecond, then freed:
// 200 KB to a few MB each time. By default glibc maps such buffers afresh and gives freed memory
// straight back, so every answer pays a page fault per 4 KB (most of its cost on a virtual
// machine). Buffers up to 8 MiB now come from the heap, and up to 32 MiB of freed memory stays for
// the next answer. Called once at start.
void keep_freed_memory_for_reuse();

}  // namespace lumora::platform

#pragma once

namespace platform {

// For a program that makes and drops many small objects (a project's
// parameters, the records of a save): freed small blocks are merged with
// their neighbours at once. Call first thing in main. A sanitizer's
// allocator ignores it.
void tuneHeapForManySmallObjects() noexcept;

// Huge pages for the heap of a program that fills hundreds of megabytes
// with small objects: far fewer page faults and misses of the address
// cache. glibc's allocator asks the kernel for them only when told so at
// the start (GLIBC_TUNABLES glibc.malloc.hugetlb=1), so where the kernel
// gives huge pages on request only, the program starts itself once more
// with that set. Call first thing in main, before anything is opened or
// started. It returns in the program that goes on, with the environment as
// the user gave it; a user's own glibc.malloc.hugetlb setting is kept, and
// where the new start cannot be made the program goes on as it is.
void startWithHugePageHeap(char** argv) noexcept;

}  // namespace platform

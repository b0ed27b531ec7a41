#pragma once

namespace platform {

// For a program that makes and drops many small objects (a project's
// parameters, the records of a save): freed small blocks are merged with
// their neighbours at once. Call first thing in main. A sanitizer's
// allocator ignores it.
void tuneHeapForManySmallObjects() noexcept;

// Huge pages for the heap of a program that fills hundreds of megabytes
// with small objects: far fewer page faults and misses of the address
// cache. Where the kernel gives them on request only, the heap is grown at
// once by a reserve of address space advised for huge pages, which it then
// keeps; memory comes only as the heap is used. Where the reserve does not
// fit (the address-space or data limit), glibc's settings are not touched.
// Call first thing in main.
// Does nothing in a build with AddressSanitizer, whose allocator is not
// glibc's.
void reserveHugePageHeap() noexcept;

}  // namespace platform

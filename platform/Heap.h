#pragma once

namespace platform {

// For a program that makes and drops many small objects (a project's
// parameters, the records of a save): freed small blocks are merged with
// their neighbours at once. Call first thing in main. A sanitizer's
// allocator ignores it.
void tuneHeapForManySmallObjects() noexcept;

}  // namespace platform

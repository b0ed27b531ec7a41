#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back a large buffer that is about to be written
// through with huge pages, so filling it takes a page fault per 2 MiB
// instead of one per 4 KiB. Only whole huge pages inside the range are
// affected (a buffer of less than one is left as it is), and a system that
// declines leaves ordinary pages. Nothing is allocated or changed in the
// bytes. Worth it only for buffers of several MiB that will be filled.
void adviseLargeWrite(void* data, std::size_t bytes) noexcept;

// Fresh memory of `bytes` (a multiple of 2 MiB) aligned to 2 MiB, mapped
// directly and advised as above; null when none is left. Memory reused
// from the heap may share its huge pages with small blocks and never get
// one. Given back with releaseHugeBlock and the same size. Always null in
// a build with AddressSanitizer, whose leak checker would not see into it.
void* allocateHugeBlock(std::size_t bytes) noexcept;
void releaseHugeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace platform

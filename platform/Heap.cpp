#include "platform/Heap.h"

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/LargeBuffer.h"

namespace platform {

namespace {

// Address space only: pages come as the heap is used. Room for twice the
// heap of the largest project a TLV document holds (165 MB take 400 MB).
constexpr int HugePageReserve = 1 << 30;
// glibc's own, put back where the reserve is not had after all.
constexpr int DefaultTopPad = 128 << 10;
// Under glibc's threshold for mapping a block apart, so served from the
// top of the heap.
constexpr std::size_t Probe = 64 << 10;

#if defined(__SANITIZE_ADDRESS__)
// Its allocator takes the place of glibc's and ignores the heap's settings.
constexpr bool GlibcHeap = false;
#else
constexpr bool GlibcHeap = true;
#endif

// Whether the heap can grow by the reserve (and the first request past it)
// at all: the address-space and data limits, the mappings above the heap
// and strict overcommit all decide, so the break is moved that far and put
// back at once, before glibc's settings are touched. Setting the top pad
// turns glibc's dynamic threshold for mapping a large block apart off for
// good, which nothing turns on again.
bool reserveFits(char* before) {
    if (::sbrk(HugePageReserve + 2 * static_cast<intptr_t>(Probe)) == reinterpret_cast<void*>(-1)) {
        return false;
    }
    return ::brk(before) == 0;
}

bool hugePagesOnRequestOnly() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos;
}

}  // namespace

void tuneHeapForManySmallObjects() noexcept {
    // Without fast bins a freed small block is merged at once; with them the
    // blocks of a dropped tree wait for a sweep that the next large request
    // starts, and each sweep walks them all again.
    (void)::mallopt(M_MXFAST, 0);
}

void reserveHugePageHeap() noexcept {
    try {
        // With "always" the heap gets huge pages anyway, with "never" not at
        // all.
        if (!GlibcHeap || !hugePagesOnRequestOnly()) {
            return;
        }
        char* const before = static_cast<char*>(::sbrk(0));
        // The heap grows by the pad whenever it grows, and shrinks only down
        // to the pad above what is in use, so the range advised below stays
        // mapped: the heap never grows again into memory without the advice
        // while it needs less than the reserve.
        if (before == reinterpret_cast<char*>(-1) || !reserveFits(before) ||
            ::mallopt(M_TOP_PAD, HugePageReserve) == 0) {
            return;
        }
        // The first request the top of the heap cannot serve grows it.
        std::array<void*, 8> blocks{};
        for (auto& block : blocks) {
            block = std::malloc(Probe);
            if (block == nullptr || ::sbrk(0) != before) {
                break;
            }
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            std::free(*it);
        }
        char* const after = static_cast<char*>(::sbrk(0));
        if (after - before < HugePageReserve / 2) {
            // No reserve after all (the room went after the trial, or the
            // heap does not grow by the break): glibc's top pad again, but
            // a block of 128 KiB or more is mapped apart for good, as the
            // dynamic threshold stays off.
            (void)::mallopt(M_TOP_PAD, DefaultTopPad);
            return;
        }
        // The kernel forgets the advice where the heap grows past it, so it
        // is given once, for all of the reserve.
        adviseLargeWrite(before, static_cast<std::size_t>(after - before));
    } catch (...) {
        // Out of memory this early: the heap as it is.
    }
}

}  // namespace platform

#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {
constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
}  // namespace

void adviseLargeWrite(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (data == nullptr) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HugePage - 1);
    if (last > first) {
        // Advice only: a refusal leaves ordinary pages, which work the same.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void* allocateHugeBlock(std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker does not look into memory mapped past the allocator,
    // so blocks the objects there point to would read as leaked.
    (void)bytes;
    return nullptr;
#else
    // Map one huge page more than asked and cut off what lies outside the
    // aligned block.
    void* p = ::mmap(nullptr, bytes + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (begin + HugePage - 1) & ~(HugePage - 1);
    if (aligned > begin) {
        ::munmap(p, aligned - begin);
    }
    if (const std::uintptr_t tail = begin + bytes + HugePage - (aligned + bytes); tail != 0) {
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    }
    adviseLargeWrite(reinterpret_cast<void*>(aligned), bytes);
    return reinterpret_cast<void*>(aligned);
#endif
}

void releaseHugeBlock(void* block, std::size_t bytes) noexcept {
    if (block != nullptr) {
        ::munmap(block, bytes);
    }
}

}  // namespace platform

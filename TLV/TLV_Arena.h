#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tlv {
class Triplet;
}

namespace tlv::detail {

// The memory of the elements one source reads: 2 MiB chunks, the objects
// placed in them one after another, with no control block of their own.
// The arena itself is held by one std::shared_ptr; every handle to one of
// its elements given to a caller shares that control block (an aliasing
// std::shared_ptr), so a held element keeps the whole arena alive, and the
// arena goes when the last handle and its source have gone.
//
// Containers placed in an arena refer to their placed children by plain
// pointers, never by handles, or the arena would keep itself alive. When
// the arena goes it destroys the objects that hold memory of their own
// (they register, destroyLater); the rest are simply forgotten with the
// chunks. Freed chunks are kept for reuse by later opens, up to 256 MiB per
// process.
class Arena : public std::enable_shared_from_this<Arena> {
public:
    // A large arena (for a large file) backs its chunks with huge pages,
    // since faulting in fresh memory 4 KiB at a time costs more than the open.
    explicit Arena(bool large) noexcept : m_large(large) {}
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(std::size_t bytes, std::size_t alignment) {
        const std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(m_cursor) + alignment - 1) & ~(alignment - 1);
        if (p + bytes > reinterpret_cast<std::uintptr_t>(m_limit)) {
            return allocateSlow(bytes, alignment);
        }
        m_cursor = reinterpret_cast<std::uint8_t*>(p + bytes);
        return reinterpret_cast<void*>(p);
    }
    // The element, placed here, holds memory of its own: destroy it with
    // the arena. Safe from several threads.
    void destroyLater(Triplet* element);
    // Taken while a placed element fills a cache on a const call.
    std::mutex& mutex() noexcept { return m_mutex; }

    // Chunks are aligned to their size, so an object finds its chunk's
    // header, which starts with the owning arena, by rounding its address
    // down.
    static constexpr std::size_t ChunkSize = std::size_t{2} << 20;
    // The arena an object placed in one lives in.
    static Arena& of(const void* placed) noexcept {
        const auto chunk = reinterpret_cast<std::uintptr_t>(placed) & ~(std::uintptr_t{ChunkSize} - 1);
        return **reinterpret_cast<Arena* const*>(chunk);
    }

private:
    void* allocateSlow(std::size_t bytes, std::size_t alignment);

    std::uint8_t* m_cursor = nullptr;
    std::uint8_t* m_limit = nullptr;
    std::vector<std::uint8_t*> m_chunks;
    std::vector<Triplet*> m_destroy;
    std::mutex m_mutex;
    std::mutex m_destroyMutex;
    bool m_large;
};

// A caller's handle to a placed element: shares its arena's control block.
std::shared_ptr<Triplet> handleOf(Triplet* placed);

}  // namespace tlv::detail

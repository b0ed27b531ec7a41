#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tlv::detail {

// Elements read from a file are allocated in 2 MiB chunks instead of one
// heap block each. Every chunk counts the objects living in it; the last
// one released frees the chunk, so an element a caller still holds keeps
// its chunk (and nothing else of the document) alive. Freed chunks are kept
// for reuse by later opens, up to 256 MiB per process.
//
// While a Source reads, it makes its arena current for its thread
// (ArenaScope); ArenaAllocator takes memory from the current arena and
// keeps no state of its own, so a control block made by allocate_shared
// grows by nothing. Without a current arena an allocation gets a chunk of
// its own.
class Arena {
public:
    Arena() noexcept = default;
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(std::size_t bytes, std::size_t alignment);
    // Set for a large file: its chunks are backed by huge pages, since
    // faulting in fresh memory 4 KiB at a time costs more than the open.
    void expectLarge() noexcept { m_large = true; }

private:
    std::uint8_t* m_chunk = nullptr;
    std::uint8_t* m_cursor = nullptr;
    std::uint8_t* m_limit = nullptr;
    bool m_large = false;
};

// Memory from the current arena (or a chunk of its own), given back to its chunk.
void* arenaAllocate(std::size_t bytes, std::size_t alignment);
void arenaDeallocate(void* p) noexcept;

// Makes an arena current for this thread during its lifetime.
class ArenaScope {
public:
    explicit ArenaScope(Arena& arena) noexcept;
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    Arena* m_previous;
};

template <typename T>
class ArenaAllocator {
public:
    using value_type = T;

    ArenaAllocator() noexcept = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(arenaAllocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t) noexcept { arenaDeallocate(p); }

    friend bool operator==(const ArenaAllocator&, const ArenaAllocator&) noexcept { return true; }
};

// An element of the current arena, as the factory makes them.
template <typename T, typename... Args>
std::shared_ptr<T> makeInArena(Args&&... args) {
    return std::allocate_shared<T>(ArenaAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace tlv::detail

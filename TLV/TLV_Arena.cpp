#include "TLV/TLV_Arena.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/LargeBuffer.h"

namespace tlv::detail {

namespace {

// Chunks are aligned to their size, so an object finds its chunk's header by
// rounding its address down.
// 2 MiB: one huge page, when a large file asks for them.
constexpr std::size_t ChunkSize = std::size_t{2} << 20;
constexpr std::size_t HeaderBytes = 16;

struct ChunkHeader {
    // Objects living in the chunk, plus one while an arena still fills it.
    std::atomic<std::uint32_t> live;
    // True for a chunk of ChunkSize bytes, which may be kept for reuse.
    bool standard;
    // True for a chunk mapped for huge pages instead of taken from the heap.
    bool huge;
};
static_assert(sizeof(ChunkHeader) <= HeaderBytes);

thread_local Arena* t_current = nullptr;

// Freed chunks kept (up to 256 MiB) for the next open, so opening again
// does not map and fault in fresh memory chunk by chunk, which costs more
// than the whole open otherwise.
constexpr std::size_t KeptChunks = (std::size_t{256} << 20) / ChunkSize;
struct KeptChunkList {
    std::mutex mutex;
    std::vector<void*> chunks;
};
// Never destroyed: chunks may be released by destructors running at exit.
KeptChunkList& kept() {
    static auto* list = [] {
        auto* l = new KeptChunkList;
        l->chunks.reserve(KeptChunks);  // release never allocates
        return l;
    }();
    return *list;
}

// A huge chunk is mapped on its own, as heap memory would mostly stay in
// small pages.
std::uint8_t* newChunk(std::size_t bytes, bool huge = false) {
    const std::size_t size = (bytes + ChunkSize - 1) / ChunkSize * ChunkSize;
    void* p = nullptr;
    bool mapped = false;
    if (size == ChunkSize) {
        KeptChunkList& list = kept();
        const std::lock_guard<std::mutex> lock(list.mutex);
        if (!list.chunks.empty()) {
            p = list.chunks.back();
            list.chunks.pop_back();
            // A kept chunk keeps a header saying how it was allocated.
            mapped = static_cast<ChunkHeader*>(p)->huge;
            static_cast<ChunkHeader*>(p)->~ChunkHeader();
        }
    }
    if (p == nullptr && huge && size == ChunkSize) {
        p = platform::allocateHugeBlock(size);
        mapped = p != nullptr;
    }
    if (p == nullptr) {
        p = std::aligned_alloc(ChunkSize, size);
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    new (p) ChunkHeader{1, size == ChunkSize, mapped};
    return static_cast<std::uint8_t*>(p);
}

void release(std::uint8_t* chunk) noexcept {
    auto* header = reinterpret_cast<ChunkHeader*>(chunk);
    if (header->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const bool standard = header->standard;
        const bool huge = header->huge;
        header->~ChunkHeader();
        if (standard) {
            KeptChunkList& list = kept();
            const std::lock_guard<std::mutex> lock(list.mutex);
            if (list.chunks.size() < KeptChunks) {
                new (chunk) ChunkHeader{0, true, huge};
                list.chunks.push_back(chunk);
                return;
            }
        }
        if (huge) {
            platform::releaseHugeBlock(chunk, ChunkSize);
        } else {
            std::free(chunk);
        }
    }
}

std::size_t alignUp(std::size_t n, std::size_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }

}  // namespace

Arena::~Arena() {
    if (m_chunk != nullptr) {
        release(m_chunk);
    }
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes > ChunkSize / 4) {
        return arenaAllocate(bytes, alignment);  // a chunk of its own
    }
    auto* p = reinterpret_cast<std::uint8_t*>(alignUp(reinterpret_cast<std::uintptr_t>(m_cursor), alignment));
    if (m_chunk == nullptr || p + bytes > m_limit) {
        std::uint8_t* chunk = newChunk(ChunkSize, m_large);
        if (m_chunk != nullptr) {
            release(m_chunk);
        }
        m_chunk = chunk;
        m_limit = chunk + ChunkSize;
        p = reinterpret_cast<std::uint8_t*>(alignUp(reinterpret_cast<std::uintptr_t>(chunk + HeaderBytes), alignment));
    }
    m_cursor = p + bytes;
    reinterpret_cast<ChunkHeader*>(m_chunk)->live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* arenaAllocate(std::size_t bytes, std::size_t alignment) {
    if (t_current != nullptr && bytes <= ChunkSize / 4) {
        return t_current->allocate(bytes, alignment);
    }
    // The chunk's one reference is the object's.
    std::uint8_t* chunk = newChunk(alignUp(HeaderBytes, alignment) + bytes);
    return chunk + alignUp(HeaderBytes, alignment);
}

void arenaDeallocate(void* p) noexcept {
    release(reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) & ~(ChunkSize - 1)));
}

ArenaScope::ArenaScope(Arena& arena) noexcept : m_previous(t_current) { t_current = &arena; }

ArenaScope::~ArenaScope() { t_current = m_previous; }

}  // namespace tlv::detail

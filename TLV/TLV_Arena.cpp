#include "TLV/TLV_Arena.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "TLV/TLV_Triplet.h"
#include "platform/LargeBuffer.h"

namespace tlv::detail {

namespace {

// 2 MiB: one huge page, when a large file asks for them.
constexpr std::size_t ChunkSize = Arena::ChunkSize;
constexpr std::size_t HeaderBytes = 64;

struct ChunkHeader {
    Arena* owner;
    // Bytes of the chunk: ChunkSize, or more for one large object.
    std::size_t size;
    // True for a chunk mapped for huge pages instead of taken from the heap.
    bool huge;
};
static_assert(sizeof(ChunkHeader) <= HeaderBytes);
static_assert(offsetof(ChunkHeader, owner) == 0, "Arena::of reads the owner first");

// Freed chunks kept (up to 256 MiB) for the next open, so opening again
// does not map and fault in fresh memory chunk by chunk, which costs more
// than the whole open otherwise.
constexpr std::size_t KeptChunks = (std::size_t{256} << 20) / ChunkSize;
struct KeptChunkList {
    std::mutex mutex;
    std::vector<std::uint8_t*> chunks;
};
// Never destroyed: arenas may be released by destructors running at exit.
KeptChunkList& kept() {
    static auto* list = [] {
        auto* l = new KeptChunkList;
        l->chunks.reserve(KeptChunks);  // release never allocates
        return l;
    }();
    return *list;
}

ChunkHeader* header(std::uint8_t* chunk) { return reinterpret_cast<ChunkHeader*>(chunk); }

// A huge chunk is mapped on its own, as heap memory would mostly stay in
// small pages.
std::uint8_t* newChunk(Arena* owner, std::size_t bytes, bool huge) {
    const std::size_t size = (bytes + ChunkSize - 1) / ChunkSize * ChunkSize;
    std::uint8_t* p = nullptr;
    bool mapped = false;
    if (size == ChunkSize) {
        KeptChunkList& list = kept();
        const std::lock_guard<std::mutex> lock(list.mutex);
        if (!list.chunks.empty()) {
            p = list.chunks.back();
            list.chunks.pop_back();
            // A kept chunk keeps a header saying how it was allocated.
            mapped = header(p)->huge;
        }
    }
    if (p == nullptr && huge && size == ChunkSize) {
        p = static_cast<std::uint8_t*>(platform::allocateHugeBlock(size));
        mapped = p != nullptr;
    }
    if (p == nullptr) {
        p = static_cast<std::uint8_t*>(std::aligned_alloc(ChunkSize, size));
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    new (p) ChunkHeader{owner, size, mapped};
    return p;
}

void release(std::uint8_t* chunk) noexcept {
    const ChunkHeader h = *header(chunk);
    if (h.size == ChunkSize) {
        KeptChunkList& list = kept();
        const std::lock_guard<std::mutex> lock(list.mutex);
        if (list.chunks.size() < KeptChunks) {
            header(chunk)->owner = nullptr;
            list.chunks.push_back(chunk);
            return;
        }
    }
    if (h.huge) {
        platform::releaseHugeBlock(chunk, h.size);
    } else {
        std::free(chunk);
    }
}

}  // namespace

Arena::~Arena() {
    for (auto it = m_destroy.rbegin(); it != m_destroy.rend(); ++it) {
        (*it)->~Triplet();
    }
    for (std::uint8_t* chunk : m_chunks) {
        release(chunk);
    }
}

void* Arena::allocateSlow(std::size_t bytes, std::size_t alignment) {
    const std::size_t start = (HeaderBytes + alignment - 1) & ~(alignment - 1);
    m_chunks.reserve(m_chunks.size() + 1);
    if (start + bytes > ChunkSize / 4) {
        // A chunk of its own, so the current one is not cut short.
        std::uint8_t* chunk = newChunk(this, start + bytes, false);
        m_chunks.push_back(chunk);
        return chunk + start;
    }
    std::uint8_t* chunk = newChunk(this, ChunkSize, m_large);
    m_chunks.push_back(chunk);
    m_cursor = chunk + start + bytes;
    m_limit = chunk + ChunkSize;
    return chunk + start;
}

void Arena::destroyLater(Triplet* element) {
    const std::lock_guard<std::mutex> lock(m_destroyMutex);
    m_destroy.push_back(element);
}

std::shared_ptr<Triplet> handleOf(Triplet* placed) { return std::shared_ptr<Triplet>(Arena::of(placed).shared_from_this(), placed); }

}  // namespace tlv::detail

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <unordered_map>
#include <vector>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Container.h"
#include "TLV/TLV_Triplet.h"

namespace tlv {

// Read side of one deserialization: the bytes of a whole file (owned by the
// caller) and the elements already read behind shared references. Every
// element the factory reads is placed in the source's arena, which outlives
// the source as long as a handle to one of its elements is held.
class Source {
public:
    explicit Source(const std::vector<std::uint8_t>& bytes) : Source(bytes.data(), bytes.size()) {}
    Source(const std::uint8_t* data, std::size_t size);

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Copies count bytes at the position and advances it; nothing is copied
    // and the position stays when fewer bytes remain.
    void readBytes(void* destination, std::uint32_t& position, std::uint32_t count) const;
    std::uint32_t readU32(std::uint32_t& position) const {
        if (!remains(position, 4)) {
            raisePastTheEnd();
        }
        const std::uint8_t* p = m_data + position;
        position += 4;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    std::uint16_t readU16(std::uint32_t& position) const {
        if (!remains(position, 2)) {
            raisePastTheEnd();
        }
        const std::uint8_t* p = m_data + position;
        position += 2;
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::uint32_t size() const noexcept { return m_size; }
    const std::uint8_t* data() const noexcept { return m_data; }
    // True when at least count bytes remain after the position.
    bool remains(std::uint32_t position, std::uint64_t count) const noexcept {
        return position <= m_size && m_size - position >= count;
    }

    // The element at the offset, read the first time it is asked for.
    Triplet* sharedElement(std::uint32_t offset);

    // Reads an element of class T at the position into the arena, with
    // extra bytes behind the object for a value it keeps inline.
    template <typename T>
    T* place(std::uint32_t& position, std::size_t extra = 0) {
        void* memory = m_arena->allocate(sizeof(T) + extra, alignof(T));
        m_placing = memory;
        return new (memory) T(*this, position);
    }
    // An element of class T made from the arguments, placed in the arena.
    template <typename T, typename... Args>
    T* emplace(Args&&... args) {
        void* memory = m_arena->allocate(sizeof(T), alignof(T));
        m_placing = memory;
        return new (memory) T(std::forward<Args>(args)...);
    }
    // The object place is constructing right now (see Triplet).
    const void* placing() const noexcept { return m_placing; }
    // Children read so far by the containers being read, innermost last:
    // each container takes its own off the top once complete, so it learns
    // its count without a walk ahead.
    std::vector<Triplet*>& pendingChildren() noexcept { return m_pending; }

    // Marks a container being read from start; refuses too deep a nesting.
    class Nesting {
    public:
        Nesting(Source& source, std::uint32_t start) : m_source(source) {
            if (source.m_depth >= MaxNestingDepth) {
                raiseTooDeep();
            }
            source.m_open[source.m_depth++] = start;
        }
        ~Nesting() { --m_source.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Source& m_source;
    };

private:
    [[noreturn]] static void raisePastTheEnd();
    [[noreturn]] static void raiseTooDeep();

    const std::uint8_t* m_data;
    std::uint32_t m_size;
    std::unordered_map<std::uint32_t, Triplet*> m_shared;
    // Starts of the containers and shared targets being read right now: an
    // offset leading back into one of them would recurse without end.
    std::array<std::uint32_t, MaxNestingDepth> m_open{};
    std::uint32_t m_depth = 0;
    // Where the elements read from this source are placed (see TLV_Arena.h).
    std::shared_ptr<detail::Arena> m_arena;
    const void* m_placing = nullptr;
    std::vector<Triplet*> m_pending;
};

namespace detail {
// Here, where the source is known, so reading inlines it.
inline Placeable::Placeable(const Source& source, Tag tag) noexcept
    : Triplet(tag), m_meta(source.placing() == static_cast<const void*>(this) ? Placed : 0) {}
}  // namespace detail

inline Container::Reading::Reading(Container& container, Source& source)
    : m_container(container), m_pending(source.pendingChildren()), m_base(m_pending.size()) {}

}  // namespace tlv

#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Triplet.h"

namespace tlv {

// Deepest nesting of containers (records, arrays, shared references; the
// document itself not counted) accepted when reading; deeper files are
// refused instead of exhausting the stack, and writing refuses the same
// (Target::Nesting).
inline constexpr std::uint32_t MaxNestingDepth = 64;

// Read side of one deserialization: the bytes of a whole file (owned by the
// caller) and the elements already read behind shared references. Elements
// the factory makes while a source exists come from its arena; sources on
// one thread are used one at a time, the newest being current.
class Source {
public:
    explicit Source(const std::vector<std::uint8_t>& bytes) noexcept : Source(bytes.data(), bytes.size()) {}
    Source(const std::uint8_t* data, std::size_t size) noexcept;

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
    // Number of whole element headers that follow each other from position
    // up to end, skipping by their LENGTH; used to size child vectors once.
    std::uint32_t countElements(std::uint32_t position, std::uint64_t end, std::uint32_t limit) const noexcept;

    std::uint32_t size() const noexcept { return m_size; }
    const std::uint8_t* data() const noexcept { return m_data; }
    // True when at least count bytes remain after the position.
    bool remains(std::uint32_t position, std::uint64_t count) const noexcept {
        return position <= m_size && m_size - position >= count;
    }

    // The element at the offset, read the first time it is asked for.
    TripletPtr sharedElement(std::uint32_t offset);

    // Marks a container being read from start; refuses too deep a nesting.
    class Nesting {
    public:
        Nesting(Source& source, std::uint32_t start);
        ~Nesting() { m_source.m_open.pop_back(); }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Source& m_source;
    };

private:
    [[noreturn]] static void raisePastTheEnd();

    const std::uint8_t* m_data;
    std::uint32_t m_size;
    std::unordered_map<std::uint32_t, TripletPtr> m_shared;
    // Starts of the containers and shared targets being read right now: an
    // offset leading back into one of them would recurse without end.
    std::vector<std::uint32_t> m_open;
    // Where the elements read from this source are allocated (see TLV_Arena.h).
    detail::Arena m_arena;
    detail::ArenaScope m_arenaScope{m_arena};
};

}  // namespace tlv

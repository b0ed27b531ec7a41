#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Bounds-checked little-endian reads of a file's bytes; a read outside them
// throws Error, which ends the caller's parse.
template <class Error>
class LittleEndianBytes {
public:
    explicit LittleEndianBytes(std::span<const std::uint8_t> b) : m_b(b) {}

    std::size_t size() const { return m_b.size(); }

    void require(std::uint64_t offset, std::uint64_t count) const {
        if (offset > m_b.size() || count > m_b.size() - offset) {
            throw Error{};
        }
    }
    std::uint16_t u16(std::uint64_t offset) const {
        require(offset, 2);
        return static_cast<std::uint16_t>(m_b[offset] | (m_b[offset + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return u16(offset) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
    }

private:
    std::span<const std::uint8_t> m_b;
};

}  // namespace platform

#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "TLV/TLV_Triplet.h"

namespace tlv {

// Largest number of bytes a serialized document may take.
inline constexpr std::uint32_t MaxTargetSize = 200'000'000u;

// Write side of one serialization: a byte buffer owned by the caller and the
// offsets of the elements written behind shared references.
class Target {
public:
    explicit Target(std::vector<std::uint8_t>& buffer) noexcept : m_buffer(buffer) {}

    // Copies count bytes at the position (growing the buffer with zeros as
    // needed) and advances the position; refuses to pass MaxTargetSize.
    void writeBytes(std::uint32_t& position, const void* bytes, std::uint32_t count);
    void writeU32(std::uint32_t& position, std::uint32_t value);
    void writeU16(std::uint32_t& position, std::uint16_t value);

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_buffer.size()); }

    // Offset of the element in this target: writes it at the position the
    // first time it is asked for, and only returns the offset after that.
    std::uint32_t sharedOffset(const TripletPtr& element, std::uint32_t& position);

private:
    std::vector<std::uint8_t>& m_buffer;
    std::unordered_map<const Triplet*, std::uint32_t> m_sharedOffsets;
};

}  // namespace tlv

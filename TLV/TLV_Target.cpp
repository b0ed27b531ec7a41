#include "TLV/TLV_Target.h"

#include <cstring>

#include "TLV/TLV_Error.h"

#define TLV_SOURCE_FILE "TLV/TLV_Target.cpp"

namespace tlv {

void Target::writeBytes(std::uint32_t& position, const void* bytes, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{position} + count;
    if (end > MaxTargetSize) {
        TLV_RAISE(code::TooLarge, "tlv::Target::writeBytes", "Too large data size.");
    }
    if (m_buffer.size() < end) {
        if (m_buffer.capacity() < end) {
            m_buffer.reserve(std::max<std::size_t>(end, m_buffer.capacity() * 2));
        }
        m_buffer.resize(end);
    }
    if (count != 0) {
        std::memcpy(m_buffer.data() + position, bytes, count);
    }
    position = static_cast<std::uint32_t>(end);
}

void Target::writeU32(std::uint32_t& position, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    writeBytes(position, bytes, 4);
}

void Target::writeU16(std::uint32_t& position, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    writeBytes(position, bytes, 2);
}

std::uint32_t Target::sharedOffset(const TripletPtr& element, std::uint32_t& position) {
    if (auto it = m_sharedOffsets.find(element.get()); it != m_sharedOffsets.end()) {
        return it->second;
    }
    const std::uint32_t offset = position;
    m_sharedOffsets.emplace(element.get(), offset);
    element->serialize(*this, position);
    return offset;
}

}  // namespace tlv

#include "TLV/TLV_Source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"

#define TLV_SOURCE_FILE "TLV/TLV_Source.cpp"

namespace tlv {

Source::Source(const std::uint8_t* data, std::size_t size) noexcept
    : m_data(data), m_size(static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()))) {}

void Source::readBytes(void* destination, std::uint32_t& position, std::uint32_t count) const {
    if (!remains(position, count)) {
        TLV_RAISE(code::Missing, "tlv::Source::readBytes", "Reading past-the-end.");
    }
    if (count != 0) {
        std::memcpy(destination, m_data + position, count);
    }
    position += count;
}

std::uint32_t Source::readU32(std::uint32_t& position) const {
    if (!remains(position, 4)) {
        TLV_RAISE(code::Missing, "tlv::Source::readBytes", "Reading past-the-end.");
    }
    const std::uint8_t* p = m_data + position;
    position += 4;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t Source::readU16(std::uint32_t& position) const {
    if (!remains(position, 2)) {
        TLV_RAISE(code::Missing, "tlv::Source::readBytes", "Reading past-the-end.");
    }
    const std::uint8_t* p = m_data + position;
    position += 2;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

TripletPtr Source::sharedElement(std::uint32_t offset) {
    if (auto it = m_shared.find(offset); it != m_shared.end()) {
        return it->second;
    }
    if (std::find(m_open.begin(), m_open.end(), offset) != m_open.end()) {
        TLV_RAISE(code::Missing, "tlv::Source::sharedElement", "Shared element refers back into itself.");
    }
    std::uint32_t position = offset;
    TripletPtr element = factory(*this, position);
    m_shared.emplace(offset, element);
    return element;
}

Source::Nesting::Nesting(Source& source, std::uint32_t start) : m_source(source) {
    if (source.m_open.size() >= MaxNestingDepth) {
        TLV_RAISE(code::Malformed, "tlv::Source::Nesting", "Elements nested too deeply.");
    }
    source.m_open.push_back(start);
}

}  // namespace tlv

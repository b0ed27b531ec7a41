#include "TLV/TLV_Source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"

#define TLV_SOURCE_FILE "TLV/TLV_Source.cpp"

namespace tlv {

namespace {
// Files from this size on get arena chunks backed by huge pages.
constexpr std::uint32_t LargeFile = std::uint32_t{4} << 20;
}  // namespace

Source::Source(const std::uint8_t* data, std::size_t size) noexcept
    : m_data(data), m_size(static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()))) {
    if (m_size >= LargeFile) {
        m_arena.expectLarge();
    }
}

void Source::readBytes(void* destination, std::uint32_t& position, std::uint32_t count) const {
    if (!remains(position, count)) {
        TLV_RAISE(code::Missing, "tlv::Source::readBytes", "Reading past-the-end.");
    }
    if (count != 0) {
        std::memcpy(destination, m_data + position, count);
    }
    position += count;
}

void Source::raisePastTheEnd() { TLV_RAISE(code::Missing, "tlv::Source::readBytes", "Reading past-the-end."); }

std::uint32_t Source::countElements(std::uint32_t position, std::uint64_t end, std::uint32_t limit) const noexcept {
    std::uint32_t n = 0;
    std::uint64_t pos = position;
    end = std::min<std::uint64_t>(end, m_size);
    while (n < limit && pos + 8 <= end) {
        const std::uint8_t* p = m_data + pos + 4;
        const std::uint32_t length = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        pos += 8 + std::uint64_t{length};
        ++n;
    }
    return n;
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

/*
 * Sets up a read over the caller's bytes, copies ranges after checking them, and resolves shared
 * offsets. Each shared element is read once and found in a map afterwards, while the list of open
 * starts stops references that loop.
 */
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

// Sizes are clamped to 32 bits, so bytes past that range count as absent. The arena's argument
// uses m_size, which must therefore be declared before it.
Source::Source(const std::uint8_t* data, std::size_t size)
    : m_data(data),
      m_size(static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()))),
      m_arena(std::make_shared<detail::Arena>(m_size >= LargeFile)) {}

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

Triplet* Source::sharedElement(std::uint32_t offset) {
    if (auto it = m_shared.find(offset); it != m_shared.end()) {
        return it->second;
    }
    // An element enters the map only once fully read, so a loop shows up here, among the starts
    // still open.
    if (std::find(m_open.begin(), m_open.begin() + m_depth, offset) != m_open.begin() + m_depth) {
        TLV_RAISE(code::Missing, "tlv::Source::sharedElement", "Shared element refers back into itself.");
    }
    std::uint32_t position = offset;
    Triplet* element = detail::read(*this, position);
    m_shared.emplace(offset, element);
    return element;
}

void Source::raiseTooDeep() { TLV_RAISE(code::Malformed, "tlv::Source::Nesting", "Elements nested too deeply."); }

}  // namespace tlv

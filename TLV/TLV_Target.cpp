#include "TLV/TLV_Target.h"

#include <cstring>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"

#define TLV_SOURCE_FILE "TLV/TLV_Target.cpp"

namespace tlv {

Target::Target(std::vector<std::uint8_t>& buffer, std::size_t expectedSize) : m_buffer(buffer), m_size(buffer.size()) {
    m_buffer.resize(std::max(m_size, std::min<std::size_t>(expectedSize, MaxTargetSize)));
}

void Target::writeBytesSlow(std::uint32_t& position, const void* bytes, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{position} + count;
    if (end > MaxTargetSize) {
        TLV_RAISE(code::TooLarge, "tlv::Target::writeBytes", "Too large data size.");
    }
    if (m_buffer.size() < end) {
        m_buffer.resize(end);
    }
    // Spare room may hold bytes of an abandoned write: a gap reads as zeros.
    if (m_size < position) {
        std::memset(m_buffer.data() + m_size, 0, position - m_size);
    }
    if (count != 0) {
        std::memcpy(m_buffer.data() + position, bytes, count);
    }
    m_size = std::max<std::size_t>(m_size, end);
    position = static_cast<std::uint32_t>(end);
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

Target::Nesting::Nesting(Target& target, Tag tag)
    : m_target(target), m_counted(tag.type() == type::Document ? 0 : 1) {
    if (m_counted != 0 && target.m_depth >= MaxNestingDepth) {
        TLV_RAISE(code::Malformed, "tlv::Target::Nesting", "Elements nested too deeply.");
    }
    target.m_depth += m_counted;
}

void serializeContainer(Target& target, std::uint32_t& position, Tag tag, const std::vector<TripletPtr>& children,
                        std::uint32_t maxLength, const char* function) {
    const Target::Nesting nesting(target, tag);
    target.writeU32(position, tag.value());
    std::uint32_t lengthAt = position;
    target.writeU32(position, 0);
    for (const TripletPtr& child : children) {
        child->serialize(target, position);
    }
    const std::uint32_t n = position - lengthAt - 4;
    if (n > maxLength) {
        TLV_RAISE(code::TooLarge, function, "Too large data size.");
    }
    target.writeU32(lengthAt, n);
}

std::uint64_t containerSizeHint(const std::vector<TripletPtr>& children) {
    std::uint64_t n = 8;
    for (const TripletPtr& child : children) {
        n += child->serializedSizeHint();
    }
    return n;
}

}  // namespace tlv

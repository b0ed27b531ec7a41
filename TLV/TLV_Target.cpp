#include "TLV/TLV_Target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "platform/LargeBuffer.h"

#define TLV_SOURCE_FILE "TLV/TLV_Target.cpp"

namespace tlv {

namespace {
// Zero-filled growth ahead of the writes: small enough to stay in cache
// until the bytes are written over it.
constexpr std::size_t GrowthStep = 256 * 1024;
constexpr std::size_t SmallestGrowth = 256;
// From this size on a save asks for huge pages (see the constructor).
constexpr std::size_t LargeSave = std::size_t{4} << 20;
// A streamed target hands its buffer on once it holds this much.
constexpr std::size_t StreamedBuffer = 512 * 1024;
}  // namespace

Target::Target(std::vector<std::uint8_t>& buffer, Sink& sink, std::uint32_t base) noexcept
    : m_buffer(buffer), m_end(base), m_base(base), m_sink(&sink) {
    m_buffer.clear();
    refresh();
}

void Target::flush() {
    if (m_sink != nullptr && m_end != m_base) {
        m_sink->write(m_buffer.data(), buffered());
        m_base = m_end;
        refresh();
    }
}

Target::Target(std::vector<std::uint8_t>& buffer, std::size_t expectedSize)
    : m_buffer(buffer), m_end(static_cast<std::uint32_t>(buffer.size())) {
    const std::size_t written = buffered();
    m_buffer.reserve(written + std::min<std::size_t>(expectedSize, MaxTargetSize));
    // A fresh buffer of a large document otherwise costs a page fault per
    // 4 KiB written, which on a virtual machine takes longer than the save.
    if (m_buffer.capacity() - written >= LargeSave) {
        platform::adviseLargeWrite(m_buffer.data() + written, m_buffer.capacity() - written);
    }
    refresh();
}

std::uint8_t* Target::roomSlow(std::uint32_t& position, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{position} + count;
    if (end > MaxTargetSize) {
        TLV_RAISE(code::TooLarge, "tlv::Target::writeBytes", "Too large data size.");
    }
    if (position < m_base) {
        TLV_RAISE(code::Misuse, "tlv::Target::writeBytes", "Writing over bytes handed on.");
    }
    // Whatever was asked for before is filled by now: hand it on.
    if (m_sink != nullptr && buffered() >= StreamedBuffer && position >= m_end) {
        flush();
    }
    const std::size_t from = position - m_base;
    const std::size_t to = end - m_base;
    if (m_buffer.size() < to) {
        // The step grows with the buffer, so a small output (one record of
        // many, written one after another) zero-fills little.
        const std::size_t step = std::clamp<std::size_t>(m_buffer.size(), SmallestGrowth, GrowthStep);
        m_buffer.resize(std::max<std::size_t>(to, std::min<std::size_t>(m_buffer.size() + step, MaxTargetSize)));
    }
    // Spare room may hold bytes of an abandoned write: a gap reads as zeros.
    if (buffered() < from) {
        std::memset(m_buffer.data() + buffered(), 0, from - buffered());
    }
    std::uint8_t* p = m_buffer.data() + from;
    m_end = std::max<std::uint32_t>(m_end, static_cast<std::uint32_t>(end));
    refresh();
    position = static_cast<std::uint32_t>(end);
    return p;
}

void Target::appendLarge(std::uint32_t& position, const void* bytes, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{position} + count;
    if (end > MaxTargetSize) {
        TLV_RAISE(code::TooLarge, "tlv::Target::writeBytes", "Too large data size.");
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (m_sink != nullptr) {
        flush();
        m_sink->write(p, count);
        m_base = static_cast<std::uint32_t>(end);
        m_end = m_base;
        refresh();
        position = static_cast<std::uint32_t>(end);
        return;
    }
    // The spare room behind the written bytes is given up; the append takes
    // its place.
    m_buffer.resize(buffered());
    m_buffer.insert(m_buffer.end(), p, p + count);
    m_end = static_cast<std::uint32_t>(end);
    refresh();
    position = static_cast<std::uint32_t>(end);
}

std::uint32_t Target::sharedOffset(const Triplet& element, std::uint32_t& position) {
    if (auto it = m_sharedOffsets.find(&element); it != m_sharedOffsets.end()) {
        return it->second;
    }
    const std::uint32_t offset = position;
    m_sharedOffsets.emplace(&element, offset);
    element.serialize(*this, position);
    return offset;
}

void Target::Nesting::tooDeep() {
    TLV_RAISE(code::Malformed, "tlv::Target::Nesting", "Elements nested too deeply.");
}

namespace {

// Values of fixed width are written here without a virtual call; their
// classes are final, so the exact type tells what the element holds.
template <typename Value>
bool writeFixed(Target& target, std::uint32_t& position, const Triplet& element) {
    if (typeid(element) != typeid(Value)) {
        return false;
    }
    const auto& value = static_cast<const Value&>(element);
    std::uint8_t* p = target.room(position, HeaderSize + Value::Width);
    Target::storeHeader(p, value.tag(), Value::Width);
    if constexpr (std::is_same_v<Value, Double>) {
        std::uint64_t bits;
        const double v = value.value();
        std::memcpy(&bits, &v, 8);
        Target::storeU32(p + HeaderSize, static_cast<std::uint32_t>(bits));
        Target::storeU32(p + HeaderSize + 4, static_cast<std::uint32_t>(bits >> 32));
    } else if constexpr (Value::Width == 2) {
        Target::storeU16(p + HeaderSize, static_cast<std::uint16_t>(value.value()));
    } else {
        Target::storeU32(p + HeaderSize, static_cast<std::uint32_t>(value.value()));
    }
    return true;
}

}  // namespace

void serializeContainer(Target& target, std::uint32_t& position, Tag tag, const Container& container,
                        std::uint32_t maxLength, const char* function) {
    OpenContainer open(target, position, tag);
    container.forEachChild([&target, &position](const Triplet& element) {
        bool written = false;
        switch (element.tag().type()) {
            case type::Unsigned32:
                written = writeFixed<Unsigned32>(target, position, element);
                break;
            case type::Signed32:
                written = writeFixed<Signed32>(target, position, element);
                break;
            case type::Unsigned16:
                written = writeFixed<Unsigned16>(target, position, element);
                break;
            case type::Double:
                written = writeFixed<Double>(target, position, element);
                break;
            default:
                break;
        }
        if (!written) {
            element.serialize(target, position);
        }
    });
    open.close(position, maxLength, function);
}

void OpenContainer::leftOpen() const {
    std::fprintf(stderr, "tlv::OpenContainer of tag %08X left without close()\n", m_tag.value());
    std::abort();
}

void OpenContainer::tooLarge(const char* function) {
    TLV_RAISE(code::TooLarge, function, "Too large data size.");
}

std::uint64_t containerSizeHint(const Container& container) {
    const detail::SharedSizeHints hints;
    std::uint64_t n = 8;
    container.forEachChild([&n](const Triplet& child) { n += child.serializedSizeHint(); });
    return n;
}

}  // namespace tlv

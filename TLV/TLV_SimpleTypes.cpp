#include "TLV/TLV_SimpleTypes.h"

#include <cstring>
#include <memory>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "platform/Utf.h"

#define TLV_SOURCE_FILE "TLV/TLV_SimpleTypes.cpp"

namespace tlv {

namespace detail {
void raiseIntegral(std::int32_t code, const char* function, const char* message, int line) {
    raise(code, function, message, "TLV/TLV_SimpleTypes.h", line);
}
}  // namespace detail

namespace {

void writeHeader(Target& target, std::uint32_t& position, Tag tag, std::uint32_t length) {
    Target::storeHeader(target.room(position, HeaderSize), tag, length);
}

}  // namespace

// ---- integers -------------------------------------------------------------

template <typename T, std::uint32_t Type>
BasicIntegral<T, Type>::BasicIntegral(Source& source, std::uint32_t& position) : Triplet(source, position), m_value(0) {
    constexpr const char* name = detail::IntegralName<T, Type>::value;
    if (m_tag.type() != Type) {
        TLV_RAISE(code::WrongType, name, "Wrong tag.");
    }
    if (source.readU32(position) != Width) {
        TLV_RAISE(code::TooLarge, name, "Wrong size.");
    }
    if constexpr (Width == 2) {
        m_value = static_cast<T>(source.readU16(position));
    } else {
        m_value = static_cast<T>(source.readU32(position));
    }
}

template <typename T, std::uint32_t Type>
TripletPtr BasicIntegral<T, Type>::clone() const {
    return std::make_shared<BasicIntegral>(m_tag, m_value);
}

template <typename T, std::uint32_t Type>
void BasicIntegral<T, Type>::serialize(Target& target, std::uint32_t& position) const {
    writeHeader(target, position, m_tag, Width);
    if constexpr (Width == 2) {
        target.writeU16(position, static_cast<std::uint16_t>(m_value));
    } else {
        target.writeU32(position, static_cast<std::uint32_t>(m_value));
    }
}

template class BasicIntegral<std::int32_t, type::Signed32>;
template class BasicIntegral<std::uint32_t, type::Unsigned32>;
template class BasicIntegral<std::uint16_t, type::Unsigned16>;

// ---- double ---------------------------------------------------------------

Double::Double(Tag tag, double value) : Triplet(tag), m_value(value) {
    if (tag.type() != type::Double) {
        TLV_RAISE(code::WrongType, "tlv::Double::Double", "Wrong tag.");
    }
}

Double::Double(Source& source, std::uint32_t& position) : Triplet(source, position), m_value(0.0) {
    if (m_tag.type() != type::Double) {
        TLV_RAISE(code::WrongType, "tlv::Double::Double", "Wrong tag.");
    }
    if (source.readU32(position) != Width) {
        TLV_RAISE(code::TooLarge, "tlv::Double::Double", "Wrong size.");
    }
    std::uint32_t lo = source.readU32(position);
    std::uint32_t hi = source.readU32(position);
    const std::uint64_t bits = std::uint64_t{hi} << 32 | lo;
    std::memcpy(&m_value, &bits, Width);
}

TripletPtr Double::clone() const { return std::make_shared<Double>(*this); }

void Double::serialize(Target& target, std::uint32_t& position) const {
    writeHeader(target, position, m_tag, Width);
    std::uint64_t bits;
    std::memcpy(&bits, &m_value, Width);
    target.writeU32(position, static_cast<std::uint32_t>(bits));
    target.writeU32(position, static_cast<std::uint32_t>(bits >> 32));
}

// ---- wide string ----------------------------------------------------------

WString::WString(Tag tag, const std::wstring& value) : Triplet(tag) {
    if (tag.type() != type::WString) {
        TLV_RAISE(code::WrongType, "tlv::WString::WString", "Wrong tag.");
    }
    // Only texts longer than half the limit can need counting.
    if (value.size() > MaxCodeUnits ||
        (value.size() * 2 > MaxCodeUnits && platform::utf16Length(value) > MaxCodeUnits)) {
        TLV_RAISE(code::TooLarge, "tlv::WString::WString", "Too large wstring.");
    }
    m_value = value;
}

WString::WString(Source& source, std::uint32_t& position) : Triplet(source, position) {
    if (m_tag.type() != type::WString) {
        TLV_RAISE(code::WrongType, "tlv::WString::WString", "Wrong tag.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length % 2 != 0) {
        TLV_RAISE(code::Malformed, "tlv::WString::WString", " Odd data size.");
    }
    if (length > MaxCodeUnits * 2) {
        TLV_RAISE(code::TooLarge, "tlv::WString::WString", "Too large wstring.");
    }
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, "tlv::WString::WString", "Wstring does not fit.");
    }
    const std::uint8_t* p = source.data() + position;
    const std::uint32_t units = length / 2;
    m_value.reserve(units);
    for (std::uint32_t i = 0; i < units; ++i) {
        std::uint32_t u = p[2 * i] | std::uint32_t{p[2 * i + 1]} << 8;
        if (platform::isHighSurrogate(u) && i + 1 < units) {
            const std::uint32_t next = p[2 * i + 2] | std::uint32_t{p[2 * i + 3]} << 8;
            if (platform::isLowSurrogate(next)) {
                u = platform::joinSurrogates(u, next);
                ++i;
            }
        }
        m_value.push_back(static_cast<wchar_t>(u));
    }
    position += length;
}

TripletPtr WString::clone() const { return std::make_shared<WString>(*this); }

std::uint32_t WString::size() const { return static_cast<std::uint32_t>(2 * platform::utf16Length(m_value)); }

void WString::serialize(Target& target, std::uint32_t& position) const {
    const std::uint32_t n = size();
    if (n > MaxCodeUnits * 2) {
        TLV_RAISE(code::TooLarge, "tlv::WString::serialize", "Too large wstring.");
    }
    // Encoded straight into the buffer.
    std::uint8_t* p = target.room(position, HeaderSize + n);
    Target::storeHeader(p, m_tag, n);
    p += HeaderSize;
    platform::forEachUtf16Unit(m_value, [&p](char16_t unit) {
        Target::storeU16(p, static_cast<std::uint16_t>(unit));
        p += 2;
    });
}

// ---- binary and unknown ----------------------------------------------------

namespace detail {

const ByteBlockKind BinaryKind = {
    type::Binary,        Binary::MaxSize,        "tlv::Binary::Binary", "tlv::Binary::serialize",
    "Too large binary.", "Binary does not fit.", "Too large binary."};
// Written back like a byte block under the tag as read, so a file that holds
// elements this library does not interpret still saves without loss.
const ByteBlockKind UnknownKind = {0,
                                   Unknown::MaxSize,
                                   "tlv::Unknown::Unknown",
                                   "tlv::Unknown::serialize",
                                   "Unknown's size limit exceeded.",
                                   "Size does not fit.",
                                   "Too large unknown."};

ByteBlock::ByteBlock(const ByteBlockKind& kind, Tag tag, const void* bytes, std::uint32_t count)
    : Triplet(tag), m_kind(&kind) {
    if (kind.type != 0 && tag.type() != kind.type) {
        TLV_RAISE(code::WrongType, kind.constructor, "Wrong tag.");
    }
    if (count > kind.maxSize) {
        TLV_RAISE(code::TooLarge, kind.constructor, kind.tooLarge);
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (count != 0) {
        m_value.assign(p, p + count);
    }
}

ByteBlock::ByteBlock(const ByteBlockKind& kind, Source& source, std::uint32_t& position)
    : Triplet(source, position), m_kind(&kind) {
    if (kind.type != 0 && m_tag.type() != kind.type) {
        TLV_RAISE(code::WrongType, kind.constructor, "Wrong tag.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length > kind.maxSize) {
        TLV_RAISE(code::TooLarge, kind.constructor, kind.tooLarge);
    }
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, kind.constructor, kind.doesNotFit);
    }
    m_value.assign(source.data() + position, source.data() + position + length);
    position += length;
}

void ByteBlock::serialize(Target& target, std::uint32_t& position) const {
    const std::uint32_t n = size();
    if (n > m_kind->maxSize) {
        TLV_RAISE(code::TooLarge, m_kind->serializer, m_kind->tooLargeToWrite);
    }
    writeHeader(target, position, m_tag, n);
    target.writeBytes(position, m_value.data(), n);
}

}  // namespace detail

Binary::Binary(Tag tag, const void* bytes, std::uint32_t count) : ByteBlock(detail::BinaryKind, tag, bytes, count) {}

Binary::Binary(Source& source, std::uint32_t& position) : ByteBlock(detail::BinaryKind, source, position) {}

TripletPtr Binary::clone() const { return std::make_shared<Binary>(*this); }

Unknown::Unknown(Source& source, std::uint32_t& position) : ByteBlock(detail::UnknownKind, source, position) {}

TripletPtr Unknown::clone() const { return std::make_shared<Unknown>(*this); }

}  // namespace tlv

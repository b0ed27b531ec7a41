#include "TLV/TLV_Factory.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"

#define TLV_SOURCE_FILE "TLV/TLV_Factory.cpp"

namespace tlv {

TripletPtr factory(Source& source, std::uint32_t& position) { return detail::handleOf(detail::read(source, position)); }

namespace detail {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A fixed-width value made straight from its bytes, the most frequent
// elements of a file; anything unusual takes the reading constructor, which
// reports it.
template <typename T>
Triplet* readFixed(Source& source, std::uint32_t& position, Tag tag) {
    if (!source.remains(position, HeaderSize + T::Width)) {
        return source.place<T>(position);
    }
    const std::uint8_t* p = source.data() + position;
    if (le32(p + 4) != T::Width) {
        return source.place<T>(position);
    }
    T* element;
    if constexpr (std::is_same_v<T, Double>) {
        const std::uint64_t bits = le32(p + HeaderSize) | std::uint64_t{le32(p + HeaderSize + 4)} << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        element = source.emplace<T>(tag, value);
    } else if constexpr (T::Width == 2) {
        element = source.emplace<T>(tag, static_cast<std::uint16_t>(p[HeaderSize] | p[HeaderSize + 1] << 8));
    } else {
        element = source.emplace<T>(tag, static_cast<decltype(std::declval<T>().value())>(le32(p + HeaderSize)));
    }
    position += HeaderSize + T::Width;
    return element;
}

}  // namespace

Triplet* read(Source& source, std::uint32_t& position) {
    std::uint32_t peek = position;
    const Tag tag = Tag::fromValue(source.readU32(peek));
    switch (tag.typeByte()) {
        case 0x00:
        case 0x01:
            TLV_RAISE(code::WrongType, "tlv::factory", "Bad element tag type.");
        case 0x02:
            return source.place<Record>(position);
        case 0x03:
            return source.place<Array>(position);
        case 0x04:
            return readFixed<Signed32>(source, position, tag);
        case 0x05:
            return readFixed<Unsigned32>(source, position, tag);
        case 0x07:
            return source.place<WString>(position, WString::inlineBytes(source, position));
        case 0x08:
            return source.place<Binary>(position);
        case 0x0A:
            return readFixed<Double>(source, position, tag);
        case 0x0B:
            return readFixed<Unsigned16>(source, position, tag);
        case 0x0F:
            return source.place<Shared>(position);
        default:
            return source.place<Unknown>(position);
    }
}

}  // namespace detail

}  // namespace tlv

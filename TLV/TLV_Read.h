#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"

// The reading loops of containers, kept inline there: most elements of a
// file are fixed-width values, and a call per element costs as much as
// making one.
namespace tlv::detail {

// The getters' type checks. A final class has no subclass that could stand
// for it: comparing the exact type gives what a dynamic_cast gives, without
// its walk of the class tree on every value read.
template <typename T>
const T* exactly(const Triplet& element) noexcept {
    static_assert(std::is_final_v<T>);
    return typeid(element) == typeid(T) ? static_cast<const T*>(&element) : nullptr;
}

template <typename T, typename E>
std::shared_ptr<T> exactly(std::shared_ptr<E>&& element) noexcept {
    static_assert(std::is_final_v<std::remove_const_t<T>>);
    if (element && typeid(*element) == typeid(T)) {
        return std::static_pointer_cast<T>(std::move(element));
    }
    return nullptr;
}

// A record, or a class made from one (a document).
template <typename T, typename E>
std::shared_ptr<T> asRecord(std::shared_ptr<E>&& element) noexcept {
    if (element && typeid(*element) == typeid(Record)) {
        return std::static_pointer_cast<T>(std::move(element));
    }
    return std::dynamic_pointer_cast<T>(std::move(element));
}

inline std::uint32_t le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A fixed-width value made straight from its bytes; anything unusual takes
// the reading constructor, which reports it.
template <typename T>
[[gnu::always_inline]] inline Triplet* readFixed(Source& source, std::uint32_t& position, Tag tag) {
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

// The next element of whatever type: the frequent kinds here, the rest in
// readOther.
inline Triplet* readNext(Source& source, std::uint32_t& position) {
    if (source.remains(position, 4)) {
        const Tag tag = Tag::fromValue(le32(source.data() + position));
        switch (tag.typeByte()) {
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
            case 0x0A:
                return readFixed<Double>(source, position, tag);
            case 0x0B:
                return readFixed<Unsigned16>(source, position, tag);
            default:
                break;
        }
    }
    return readOther(source, position);
}

}  // namespace tlv::detail

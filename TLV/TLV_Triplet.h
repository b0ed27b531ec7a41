#pragma once

#include <cstdint>
#include <memory>

#include "TLV/TLV_Tag.h"

namespace tlv {

class Triplet;
class Record;
class Array;
class Document;
class Target;
class Source;

using TripletPtr = std::shared_ptr<Triplet>;
using TripletConstPtr = std::shared_ptr<const Triplet>;
using RecordPtr = std::shared_ptr<Record>;
using RecordConstPtr = std::shared_ptr<const Record>;
using ArrayPtr = std::shared_ptr<Array>;
using ArrayConstPtr = std::shared_ptr<const Array>;
using DocumentPtr = std::shared_ptr<Document>;

// Bytes of an element's TAG and LENGTH, which every element starts with.
inline constexpr std::uint32_t HeaderSize = 8;

// Base of every element: holds the tag and nothing else.
class Triplet {
public:
    explicit Triplet(Tag tag) noexcept : m_tag(tag) {}
    // Reads the 4-byte TAG at the position and advances it.
    Triplet(const Source& source, std::uint32_t& position);
    virtual ~Triplet() = default;

    // A new element of the same class and content; elements behind shared
    // references stay shared.
    virtual TripletPtr clone() const = 0;
    // Empties the value and keeps the tag.
    virtual void clear() = 0;
    // Writes the whole element at the position and advances past it.
    virtual void serialize(Target& target, std::uint32_t& position) const = 0;
    // Upper bound of the bytes serialize writes, so a save can size its
    // buffer once instead of growing it.
    virtual std::uint64_t serializedSizeHint() const = 0;

    Tag tag() const noexcept { return m_tag; }
    // Changes the id; the type byte may not change.
    void tag(Tag newTag);

protected:
    Triplet(const Triplet&) = default;
    Triplet& operator=(const Triplet&) = default;

    Tag m_tag;
};

}  // namespace tlv

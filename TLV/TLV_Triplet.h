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
// Deepest nesting of containers (records, arrays, shared references; the
// document itself not counted) accepted when reading; deeper files are
// refused instead of exhausting the stack, and writing refuses the same
// (Target::Nesting).
inline constexpr std::uint32_t MaxNestingDepth = 64;

// Base of every element: holds the tag and nothing else, so a value class
// may put a 4-byte value into the base's tail padding.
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

namespace detail {

// Base of the elements that behave differently when a source placed them
// in its arena (see TLV_Arena.h): containers, texts, byte blocks and shared
// references. Fixed-width values do not need to know.
class Placeable : public Triplet {
public:
    // True for an element a source placed in its arena; it lives as long as
    // that arena.
    bool placed() const noexcept { return (m_meta & Placed) != 0; }

protected:
    explicit Placeable(Tag tag) noexcept : Triplet(tag) {}
    // An element being read, which marks itself placed when the source is
    // placing this very object; the tag is read by the caller.
    Placeable(const Source& source, Tag tag) noexcept;
    Placeable(const Source& source, std::uint32_t& position);
    // The bookkeeping stays with the object: a copy is never placed.
    Placeable(const Placeable& other) noexcept : Triplet(other) {}
    Placeable& operator=(const Placeable&) = delete;

    // Bits of m_meta; the bits from MetaShift up hold a count of the class's
    // own (children of a placed container, code units of a placed text).
    static constexpr std::uint32_t Placed = 1;
    // A placed element that holds memory of its own and is destroyed by its
    // arena.
    static constexpr std::uint32_t Registered = 2;
    // A container whose children moved to a heap store.
    static constexpr std::uint32_t HeapStore = 4;
    static constexpr std::uint32_t MetaShift = 8;

    std::uint32_t metaCount() const noexcept { return m_meta >> MetaShift; }
    void metaCount(std::uint32_t n) noexcept { m_meta = (m_meta & ((1u << MetaShift) - 1)) | n << MetaShift; }
    // A placed element that now holds memory of its own asks its arena to
    // destroy it; others need nothing.
    void registerForDestruction();

    std::uint32_t m_meta = 0;
};

}  // namespace detail

}  // namespace tlv

#pragma once

#include <cstdint>

#include "TLV/TLV_Triplet.h"

namespace tlv {

// Element of type 0x0F: an absolute offset to an element stored once and
// referred to from several places. Built only by reading a file; copies and
// clones refer to the very same element (a change through one is seen
// through all), and a save writes that element once, at its first
// reference. Reading raises code::Missing (4) for an offset outside the file
// or one leading back into itself; serializing an emptied one raises
// code::Missing too.
class Shared final : public detail::Placeable {
public:
    Shared(Source& source, std::uint32_t& position);

    Shared(const Shared& other);
    Shared& operator=(const Shared&) = delete;

    TripletPtr clone() const override;
    void clear() override;
    void serialize(Target& target, std::uint32_t& position) const override;
    // The element may be written here or only named by its offset; a save
    // writes it once, so one hint counts it once, however many references
    // lead to it.
    std::uint64_t serializedSizeHint() const override;

private:
    // The element referred to, placed in the arena of the source read.
    const Triplet* m_element = nullptr;
    // Keeps that arena alive, unless this reference is placed in it too.
    std::shared_ptr<const void> m_keep;
};

namespace detail {

// While one lives, the size hints being made count each shared element once.
class SharedSizeHints {
public:
    SharedSizeHints();
    ~SharedSizeHints();
    SharedSizeHints(const SharedSizeHints&) = delete;
    SharedSizeHints& operator=(const SharedSizeHints&) = delete;

    // True the first time an element is asked for while hints are made.
    static bool firstTime(const Triplet* element);

private:
    bool m_outermost = false;
};

}  // namespace detail

}  // namespace tlv

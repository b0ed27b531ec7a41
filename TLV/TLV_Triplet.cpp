/*
 * Reads an element's tag from a source, lets only its id change later, and has an arena destroy
 * placed elements that come to own memory.
 */
#include "TLV/TLV_Triplet.h"

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"

#define TLV_SOURCE_FILE "TLV/TLV_Triplet.cpp"

namespace tlv {

Triplet::Triplet(const Source& source, std::uint32_t& position) : m_tag(Tag::fromValue(source.readU32(position))) {}

void Triplet::tag(Tag newTag) {
    if (newTag.type() != m_tag.type()) {
        TLV_RAISE(code::WrongType, "tlv::Triplet::tag", "Can not modify tag type.");
    }
    m_tag = newTag;
}

namespace detail {

Placeable::Placeable(const Source& source, std::uint32_t& position) : Placeable(source, Tag()) {
    m_tag = Tag::fromValue(source.readU32(position));
}

void Placeable::registerForDestruction() {
    // Elements that are not placed fail this test, and Registered keeps a second call from handing
    // over the same object twice.
    if ((m_meta & (Placed | Registered)) == Placed) {
        detail::Arena::of(this).destroyLater(this);
        m_meta |= Registered;
    }
}

}  // namespace detail

}  // namespace tlv

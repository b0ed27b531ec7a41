/*
 * Out-of-line entry to element reading: factory wraps what read places into a handle, and read
 * leaves the choice of class to readNext, which falls back to readOther here.
 */
#include "TLV/TLV_Factory.h"

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Read.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"

#define TLV_SOURCE_FILE "TLV/TLV_Factory.cpp"

namespace tlv {

TripletPtr factory(Source& source, std::uint32_t& position) { return detail::handleOf(detail::read(source, position)); }

namespace detail {

Triplet* read(Source& source, std::uint32_t& position) { return readNext(source, position); }

Triplet* readOther(Source& source, std::uint32_t& position) {
    // The tag is read through a copy, so position still stands at the element's start for the
    // constructor that place runs.
    std::uint32_t peek = position;
    const Tag tag = Tag::fromValue(source.readU32(peek));
    switch (tag.typeByte()) {
        case 0x00:
        case 0x01:
            TLV_RAISE(code::WrongType, "tlv::factory", "Bad element tag type.");
        case 0x08:
            return source.place<Binary>(position);
        case 0x0F:
            return source.place<Shared>(position);
        default:
            return source.place<Unknown>(position);
    }
}

}  // namespace detail

}  // namespace tlv

#include "TLV/TLV_Factory.h"

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Shared.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"

#define TLV_SOURCE_FILE "TLV/TLV_Factory.cpp"

namespace tlv {

TripletPtr factory(Source& source, std::uint32_t& position) {
    std::uint32_t peek = position;
    const Tag tag = Tag::fromValue(source.readU32(peek));
    switch (tag.typeByte()) {
        case 0x00:
        case 0x01:
            TLV_RAISE(code::WrongType, "tlv::factory", "Bad element tag type.");
        case 0x02:
            return detail::makeInArena<Record>(source, position);
        case 0x03:
            return detail::makeInArena<Array>(source, position);
        case 0x04:
            return detail::makeInArena<Signed32>(source, position);
        case 0x05:
            return detail::makeInArena<Unsigned32>(source, position);
        case 0x07:
            return detail::makeInArena<WString>(source, position);
        case 0x08:
            return detail::makeInArena<Binary>(source, position);
        case 0x0A:
            return detail::makeInArena<Double>(source, position);
        case 0x0B:
            return detail::makeInArena<Unsigned16>(source, position);
        case 0x0F:
            return detail::makeInArena<Shared>(source, position);
        default:
            return detail::makeInArena<Unknown>(source, position);
    }
}

}  // namespace tlv

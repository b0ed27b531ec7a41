#include "TLV/TLV_Factory.h"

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
            return std::make_shared<Record>(source, position);
        case 0x03:
            return std::make_shared<Array>(source, position);
        case 0x04:
            return std::make_shared<Signed32>(source, position);
        case 0x05:
            return std::make_shared<Unsigned32>(source, position);
        case 0x07:
            return std::make_shared<WString>(source, position);
        case 0x08:
            return std::make_shared<Binary>(source, position);
        case 0x0A:
            return std::make_shared<Double>(source, position);
        case 0x0B:
            return std::make_shared<Unsigned16>(source, position);
        case 0x0F:
            return std::make_shared<Shared>(source, position);
        default:
            return std::make_shared<Unknown>(source, position);
    }
}

}  // namespace tlv

/*
 * Raises Misuse for bad Tag parameters, naming the header whose line is passed.
 */
#include "TLV/TLV_Tag.h"

#include "TLV/TLV_Error.h"

#define TLV_SOURCE_FILE "TLV/TLV_Tag.h"

namespace tlv {

void raiseTagOutOfLimits(int line) {
    raise(code::Misuse, "tlv::Tag::Tag", "Parameters out of limits.", TLV_SOURCE_FILE, line);
}

}  // namespace tlv

#pragma once

#include <cstdint>

#include "TLV/TLV_Triplet.h"

namespace tlv {

// Reads the next element of whatever type at the position and advances past
// it; the element is placed in the source's arena (see TLV_Arena.h).
TripletPtr factory(Source& source, std::uint32_t& position);

namespace detail {
// Same, for a reader that keeps the placed element by its address.
Triplet* read(Source& source, std::uint32_t& position);
// The kinds readNext (TLV_Read.h) leaves to it, and the errors of a tag
// that does not fit.
Triplet* readOther(Source& source, std::uint32_t& position);
}  // namespace detail

}  // namespace tlv

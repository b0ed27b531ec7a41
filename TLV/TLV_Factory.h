#pragma once

#include <cstdint>

#include "TLV/TLV_Triplet.h"

namespace tlv {

// Reads the next element of whatever type at the position and advances past it.
TripletPtr factory(Source& source, std::uint32_t& position);

}  // namespace tlv

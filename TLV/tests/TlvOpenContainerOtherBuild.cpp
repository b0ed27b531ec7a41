// This unit sees the TLV headers as a unit built with the other setting of
// NDEBUG does; the container test compares what it sees with its own view.
#ifdef NDEBUG
#undef NDEBUG
#else
#define NDEBUG
#endif

#include <cstddef>

#include "TLV/TLV_Target.h"

namespace tlvtest {

std::size_t openContainerSizeOtherBuild() { return sizeof(tlv::OpenContainer); }
std::size_t openContainerAlignmentOtherBuild() { return alignof(tlv::OpenContainer); }

}  // namespace tlvtest

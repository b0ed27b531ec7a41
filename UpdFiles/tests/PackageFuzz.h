#pragma once

#include <cstddef>
#include <cstdint>

namespace packagefuzz {

// The bytes as an expanded update package staged into a staging folder just
// made, which its caller drops afterwards: nothing may be written outside
// it, and no temporary file is left in it.
void updatePackage(const std::uint8_t* data, std::size_t size);

}  // namespace packagefuzz

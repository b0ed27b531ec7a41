#pragma once

#include <cstddef>
#include <cstdint>

namespace packagefuzz {

// The bytes as an expanded update package staged into a scratch work
// folder: nothing may be written outside it, and a package that fails
// leaves no file of its own behind.
void updatePackage(const std::uint8_t* data, std::size_t size);

}  // namespace packagefuzz

#pragma once

#include <cstddef>
#include <cstdint>

namespace driveinfofuzz {

// The bytes as a drive-info text: parsed, every token read, formatted and
// parsed again.
void driveInfoText(const std::uint8_t* data, std::size_t size);

}  // namespace driveinfofuzz

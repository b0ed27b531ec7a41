#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// The "FileVersion" text of the US-English Unicode string table (040904b0)
// in the version resource of a Windows PE image, as UTF-8. Empty when the
// bytes are no PE image, carry no such text, or any offset points outside
// them. The image is only read, never loaded.
std::string peFileVersion(std::span<const std::uint8_t> image);

// The same for a file; empty when it cannot be read or is larger than any
// library file could be.
std::string peFileVersionOfFile(const std::filesystem::path& path);

}  // namespace platform

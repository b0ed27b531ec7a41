#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows-1252, the code page of the legacy byte boundaries. The five bytes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// control characters of the same value and back, so every byte survives a
// round trip.
std::wstring cp1252ToWide(std::string_view bytes);
std::string cp1252ToUtf8(std::string_view bytes);

// A character the code page cannot express becomes '?'.
std::string wideToCp1252(std::wstring_view text);
std::string utf8ToCp1252(std::string_view text);

// Text files installed by the product: UTF-8 when the bytes are valid UTF-8,
// Windows-1252 otherwise. Returns UTF-8.
std::string legacyTextToUtf8(std::string_view bytes);

}  // namespace platform

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Wide text (32-bit wchar_t) to UTF-8. Values that are no Unicode scalar
// (lone surrogates, above U+10FFFF) are written as their generalized UTF-8
// form for surrogates and U+FFFD otherwise, so nothing is silently dropped.
std::string wideToUtf8(std::wstring_view text);

// UTF-8 to wide text; malformed sequences become U+FFFD, one per bad byte.
std::wstring utf8ToWide(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text) noexcept;

// Paths on this system are bytes; wide paths are taken as Unicode and stored
// as UTF-8.
std::filesystem::path toPath(std::wstring_view widePath);
std::wstring fromPath(const std::filesystem::path& path);

}  // namespace platform

#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII case: only 'A'..'Z' and 'a'..'z' change; every other byte (UTF-8
// sequences included) stays as it is. For keys, names and words that
// Windows compared without regard to case in the "C" locale.
constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiToLower(std::string_view text);
std::string asciiToUpper(std::string_view text);
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// Simple upper-case mapping for comparisons without regard to case, as the
// Windows file system and compound files make them: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters; every other character is its own
// upper case.
wchar_t upperCaseOf(wchar_t c) noexcept;

// Wide text with upperCaseOf applied to every character.
std::wstring toUpperCase(std::wstring_view text);

// True when the two UTF-8 texts are equal without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Matches a UTF-8 name against a file wildcard without regard to case: '*'
// stands for any run of characters, '?' for one character; "*.*" matches
// every name, as on Windows.
bool matchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace platform

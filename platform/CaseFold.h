#pragma once

#include <string>
#include <string_view>

namespace platform {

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

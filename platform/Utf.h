#pragma once

#include <cstdint>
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

// A name (a path, a file name: bytes, not necessarily UTF-8) as a console
// shows it, on one line and without terminal controls: every control
// character (C0, DEL, C1, the line and paragraph separators, and the
// bidirectional embeddings, overrides and isolates U+202A to U+202E and
// U+2066 to U+2069) a blank, every byte that is no part of well-formed
// UTF-8 "\xNN".
std::string printable(std::string_view name);

// UTF-16 as servers and TLV texts carry it. A surrogate pair becomes one
// character; a surrogate without its partner is kept as it is, so it survives
// a round trip. Characters above U+10FFFF are written as U+FFFD.
constexpr bool isHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr std::uint32_t joinSurrogates(std::uint32_t high, std::uint32_t low) noexcept {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
std::u16string wideToUtf16(std::wstring_view text);
// Calls unit(char16_t) for each UTF-16 code unit of the text, in order, as
// wideToUtf16 produces them (for writers that encode straight into a buffer).
template <typename UnitSink>
void forEachUtf16Unit(std::wstring_view text, UnitSink&& unit) {
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c <= 0xFFFF) {
            unit(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
            unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            unit(u'\xFFFD');
        }
    }
}
std::wstring utf16ToWide(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
// The number of UTF-16 code units the text takes.
std::size_t utf16Length(std::wstring_view text) noexcept;

// Paths on this system are bytes; wide paths are taken as Unicode and stored
// as UTF-8.
std::filesystem::path toPath(std::wstring_view widePath);
std::wstring fromPath(const std::filesystem::path& path);

}  // namespace platform

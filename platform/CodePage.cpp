/*
 * Converts between Windows-1252 bytes, wide text and UTF-8. Decoding indexes kHigh for 0x80..0x9F
 * and encoding searches the same table, so one edit there changes both directions.
 */
#include "platform/CodePage.h"

#include <array>
#include <cstdint>

#include "platform/Utf.h"

namespace platform {

namespace {

// 0x80..0x9F; every other byte is the code point of the same value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// U+20AC sits at index 0 and gives 0x80. U+0081 is found at index 1 and gives 0x81, but U+0080 is
// not in the table and becomes '?'.
char toByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<char>(c);
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

}  // namespace

std::wstring cp1252ToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0x80 is negative and would index outside kHigh
        // without this cast.
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(static_cast<wchar_t>(b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b));
    }
    return out;
}

// Straight to UTF-8: the old project text reads every string through here.
std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const char32_t c = b <= 0x9F ? kHigh[b - 0x80] : b;
        // No code point here exceeds U+FFFF, so three bytes are enough: 0xE9 becomes C3 A9, and
        // 0x80 becomes U+20AC, then E2 82 AC.
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string wideToCp1252(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        out.push_back(toByte(static_cast<char32_t>(static_cast<std::uint32_t>(wc))));
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text) { return wideToCp1252(utf8ToWide(text)); }

std::string legacyTextToUtf8(std::string_view bytes) {
    // Windows-1252 bytes that happen to form valid UTF-8, such as C3 A9, are kept unchanged.
    return isValidUtf8(bytes) ? std::string(bytes) : cp1252ToUtf8(bytes);
}

}  // namespace platform

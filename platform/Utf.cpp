/*
 * Converts text between wide strings, UTF-8 and UTF-16, and makes byte names fit to show on a
 * terminal. Wide text is the hub: UTF-8 and UTF-16 reach each other only through it. Reading
 * UTF-8, checking it and printing it share one decoder, which lets encoded surrogates through, so
 * callers that want strict UTF-8 reject those themselves.
 */
#include "platform/Utf.h"

#include <cstdint>
#include <cstdio>

namespace platform {

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC. Lone surrogates take
            // this branch too.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

// Decodes one sequence at i; returns the code point or -1 when malformed.
// Encoded surrogates are accepted so that text written by wideToUtf8 from a
// lone surrogate reads back unchanged.
long decodeOne(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    std::uint32_t c;
    std::uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // The last continuation byte would lie at i + extra, so a sequence cut off by the end of the
    // text is refused before anything past it is read.
    if (i + extra >= s.size()) {
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // A value below min was spelt with more bytes than it needs: C0 80 decodes to 0, under the
    // 0x80 minimum for two bytes.
    if (c < min || c > 0x10FFFF) {
        return -1;
    }
    i += extra + 1;
    return static_cast<long>(c);
}

}  // namespace

std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    // Each step consumes at least one byte and yields one character, so the byte count is an upper
    // bound.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const long c = decodeOne(text, i);
        if (c < 0) {
            out.push_back(L'\xFFFD');
            // Skipping a single byte lets decoding resume at the next one, so a valid character
            // right after a bad lead byte is kept.
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const long c = decodeOne(text, i);
        if (c < 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

std::string printable(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        // Decoding advances a copy, so at still marks the start of the sequence, both for escaping
        // its first byte and for copying its bytes unchanged.
        std::size_t next = at;
        const long c = decodeOne(name, next);
        // An encoded surrogate is escaped byte by byte: ED A0 80 gives \xED here, then A0 and 80
        // fail as stray continuation bytes and give \xA0 and \x80.
        if (c < 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            const auto byte = static_cast<unsigned char>(name[at]);
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            text += escape;
            ++at;
            continue;
        }
        // C0, DEL, C1, the line and paragraph separators and the
        // bidirectional embeddings, overrides and isolates, which would
        // reorder what the terminal shows after them.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
                             (c >= 0x2066 && c <= 0x2069);
        if (control) {
            text += ' ';
        } else {
            text += name.substr(at, next - at);
        }
        at = next;
    }
    return text;
}

std::u16string wideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    forEachUtf16Unit(text, [&out](char16_t unit) { out.push_back(unit); });
    return out;
}

std::wstring utf16ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i];
        // D83D DE00 joins to 0x10000 + 0xF400 + 0x200 = U+1F600. The bounds test comes before the
        // look at the next unit, so a high surrogate at the end is kept alone.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            out.push_back(static_cast<wchar_t>(joinSurrogates(c, text[i + 1])));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) { return wideToUtf16(utf8ToWide(text)); }

std::string utf16ToUtf8(std::u16string_view text) { return wideToUtf8(utf16ToWide(text)); }

std::size_t utf16Length(std::wstring_view text) noexcept {
    std::size_t units = 0;
    for (wchar_t c : text) {
        const auto u = static_cast<std::uint32_t>(c);
        // Must agree with forEachUtf16Unit: values above U+10FFFF count as one unit because a
        // single U+FFFD is written for them.
        units += (u > 0xFFFF && u <= 0x10FFFF) ? 2 : 1;
    }
    return units;
}

std::filesystem::path toPath(std::wstring_view widePath) { return std::filesystem::path(wideToUtf8(widePath)); }

// Bytes that are not UTF-8 turn into U+FFFD, so such a path does not survive a trip through wide
// text and back.
std::wstring fromPath(const std::filesystem::path& path) { return utf8ToWide(path.native()); }

}  // namespace platform

/*
 * Converts text between UTF-8 and UTF-16 by way of the platform's wide strings, in which one
 * element holds a whole code point, and lets Bstr convert through the same two functions.
 */
#include "ParameterDllWrapper/ServerModel.h"

#include "platform/Utf.h"

namespace pdll {

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (wchar_t c : platform::utf8ToWide(text)) {
        auto code = static_cast<std::uint32_t>(c);
        if (code >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits give 0xD83D, its lower ten
            // 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::wstring wide;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i];
        // Only a complete pair is joined; a lone surrogate, even at the very end, goes on
        // unchanged as one element.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            wide.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            wide.push_back(static_cast<wchar_t>(c));
        }
    }
    return platform::wideToUtf8(wide);
}

Bstr Bstr::fromUtf8(std::string_view text) { return Bstr(utf8ToUtf16(text)); }

std::string Bstr::toUtf8() const { return utf16ToUtf8(m_text); }

}  // namespace pdll

/*
 * Converts between UTF-8 and wide text, between byte lists and their decimal texts, and between
 * bytes and a Base64 form with a right-aligned last group. The narrow and wide conversions are
 * thin layers over two platform calls, and null pointers become empty text before a view is built
 * on them. The list functions and the Base64 functions come in pairs, one reading back what the
 * other writes. No state is kept between calls.
 */
#include "common/StringHelpers.h"

#include <cctype>
#include <cstring>
#include <cwchar>

#include "platform/Utf.h"

std::string narrowString(const std::wstring& text) { return platform::wideToUtf8(text); }

std::string narrowChars(const wchar_t* text) {
    return text == nullptr ? std::string() : platform::wideToUtf8(std::wstring_view(text));
}

std::wstring widenString(const std::string& text) { return platform::utf8ToWide(text); }

std::wstring widenChars(const char* text) {
    return text == nullptr ? std::wstring() : platform::utf8ToWide(std::string_view(text));
}

std::string WStringToString(const std::wstring& text) { return narrowString(text); }

std::wstring StringToWString(const std::string& text) { return widenString(text); }

std::string CStringToString(const std::string& text) { return text; }

std::wstring CStringToWString(const std::string& text) { return StringToWString(text); }

std::wstring CharsToWString(const char* text) { return widenChars(text); }

// The digits are a view into the caller's text, not a copy, so that text must outlive the result.
// For " -12ab" the scan stops at 'a' and gives negative = true with digits "12".
LeadingDecimal leadingDecimal(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    LeadingDecimal result;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        result.negative = text[i] == '-';
        ++i;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    result.digits = text.substr(i, end - i);
    return result;
}

std::vector<unsigned char> CStringToByteArray(const std::string& text) {
    std::vector<unsigned char> bytes;
    std::size_t i = 0;
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and stay inside their token; the
    // unsigned cast also keeps the argument in the range ispunct accepts.
    const auto isDelimiter = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && (c == '|' || std::ispunct(b) != 0);
    };
    while (i < text.size()) {
        if (isDelimiter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isDelimiter(text[end])) {
            ++end;
        }
        // The token's leading number, as atoi reads it; signs are delimiters.
        std::size_t p = i;
        while (p < end && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) {
            ++p;
        }
        unsigned value = 0;
        for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p) {
            // Masking at each digit keeps the value from overflowing however long the token is,
            // and leaves the same low 8 bits as masking at the end: "300" goes 3, 30, 300 & 0xFF =
            // 44.
            value = (value * 10 + static_cast<unsigned>(text[p] - '0')) & 0xFF;
        }
        bytes.push_back(static_cast<unsigned char>(value));
        i = end;
    }
    return bytes;
}

std::string ByteArrayToCString(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += '|';
        }
        text += std::to_string(bytes[i]);
    }
    return text;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    // strchr also finds the terminating NUL of the alphabet, which would come back as the value
    // 64.
    if (c == '\0') {
        return -1;
    }
    const char* p = std::strchr(kAlphabet, c);
    return p == nullptr ? -1 : static_cast<int>(p - kAlphabet);
}

}  // namespace

int Base64EncodeBuffer(std::size_t count, char* out, const unsigned char* bytes) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned long v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (count - i == 1) {
        const unsigned v = bytes[i];
        *o++ = kAlphabet[v >> 6];
        *o++ = kAlphabet[v & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (count - i == 2) {
        // The 16 bits are split from the right, so the first character carries only the top four:
        // 0x41 0x42 gives 4, 5 and 2, written "EFC=".
        const unsigned long v = (bytes[i] << 8) | bytes[i + 1];
        *o++ = kAlphabet[v >> 12];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

int Base64DecodeBuffer(const char* text, unsigned char* out, std::size_t outSize) {
    const auto fail = [&] {
        if (outSize > 0) {
            out[0] = 0;
        }
        return 0;
    };
    if (text == nullptr) {
        return fail();
    }
    std::size_t written = 0;
    for (const char* g = text; *g != '\0'; g += 4) {
        // The whole group must be there before its padding is looked at.
        if (g[1] == '\0' || g[2] == '\0' || g[3] == '\0') {
            return fail();
        }
        // k is both the number of bytes in the group and the index of its last data character.
        // "BB==" gives k = 1, so two characters are read: (1 << 6) | 1 = 0x41.
        const int k = g[2] == '=' ? 1 : (g[3] == '=' ? 2 : 3);
        unsigned long v = 0;
        for (int c = 0; c <= k; ++c) {
            const int s = sextet(g[c]);
            if (s < 0) {
                return fail();
            }
            v = (v << 6) | static_cast<unsigned long>(s);
        }
        // Checked before the group is stored, so out is not written past outSize.
        if (written + static_cast<std::size_t>(k) > outSize) {
            return fail();
        }
        for (int b = k - 1; b >= 0; --b) {
            out[written++] = static_cast<unsigned char>((v >> (8 * b)) & 0xFF);
        }
    }
    return static_cast<int>(written);
}

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Narrow text is UTF-8 in memory, so every conversion below keeps every
// character; wide text is Unicode.
std::string narrowString(const std::wstring& text);
std::string narrowChars(const wchar_t* text);  // null gives ""
std::wstring widenString(const std::string& text);
std::wstring widenChars(const char* text);  // null gives ""
std::string WStringToString(const std::wstring& text);
std::wstring StringToWString(const std::string& text);
std::string CStringToString(const std::string& text);
std::wstring CStringToWString(const std::string& text);
std::wstring CharsToWString(const char* text);  // null gives ""

// The part of a text that atoi reads: white space skipped, then one optional
// sign, then the run of decimal digits (empty when there is none). Callers
// fold the digits into the range their format needs.
struct LeadingDecimal {
    bool negative = false;
    std::string_view digits;
};
LeadingDecimal leadingDecimal(std::string_view text) noexcept;

// Byte lists and their texts, such as "1|22|255". Reading splits at '|'
// and at every ASCII punctuation character, skips empty tokens and keeps the
// low 8 bits of each token's leading decimal number (0 when it has none).
std::vector<unsigned char> CStringToByteArray(const std::string& text);
std::string ByteArrayToCString(const std::vector<unsigned char>& bytes);

// The program's Base64: full groups of three bytes as usual, while the bits
// of a last group of one or two bytes are right-aligned ("BB==" for 0x41).
// Encoding writes the text and a NUL into out, which must hold
// 4 * ((count + 2) / 3) + 1 characters, and returns the text's length.
int Base64EncodeBuffer(std::size_t count, char* out, const unsigned char* bytes);

// Decodes a NUL-terminated text into out, which holds outSize bytes, and
// returns the number of bytes. A character outside the alphabet, a text that
// ends inside a group, or more bytes than out can hold give 0, with the
// first byte of out set to 0 when there is one.
int Base64DecodeBuffer(const char* text, unsigned char* out, std::size_t outSize);

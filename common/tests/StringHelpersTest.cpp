/*
 * Checks the Base64 coder, the byte list parser and the wide and narrow text conversions, mainly
 * with tables of inputs and exact results. The two helpers wrap the buffer-based Base64 functions
 * and return plain containers, and encode() also checks the returned length and the terminator on
 * the way. The Base64 layout differs from the usual one in its last group, so the expected texts
 * cannot be taken from another encoder.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/StringHelpers.h"

using Bytes = std::vector<unsigned char>;

namespace {

std::string encode(const Bytes& bytes) {
    // Four characters for every started group of three bytes, plus the NUL: 4 bytes need 4 * 2 + 1
    // = 9. Filling with 'x' makes sure that a terminator found later was written by the encoder.
    std::vector<char> buffer(4 * ((bytes.size() + 2) / 3) + 1, 'x');
    const int n = Base64EncodeBuffer(bytes.size(), buffer.data(), bytes.data());
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buffer.data()));
    EXPECT_EQ(static_cast<std::size_t>(n) + 1, buffer.size()) << "the buffer is filled exactly";
    return buffer.data();
}

Bytes decode(const char* text, std::size_t capacity = 64) {
    Bytes out(capacity, 0xAA);
    const int n = Base64DecodeBuffer(text, out.data(), out.size());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST(Base64, LastGroupIsRightAlignedAndReadsBack) {
    // In an incomplete last group the bits are aligned to the right. 0x41 is 65 = 1 * 64 + 1,
    // which gives 'B' and 'B', where the common form would be "QQ==". 0xFF is 3 * 64 + 63, hence
    // "D/==".
    const struct {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{0x01, 0x02}, "AEC="},
        {{0x41, 0x42, 0x43}, "QUJD"},
        {{0x41, 0x42, 0x43, 0x44}, "QUJDBE=="},
        {{0x41}, "BB=="},
        {{0xFF}, "D/=="},
        {{0xFF, 0xFE, 0xFD, 0xFC, 0xFB}, "//79Pz7="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, BadTextGivesZeroAndClearsTheFirstByte) {
    // Some of these begin with a complete valid group, as "QUJDQ" does. The result is still 0 and
    // not the three bytes decoded so far.
    for (const char* text : {"QU*D", "*", "QUJDQ", "QUJDQU=", "QUJD\nQUJD", "=AAA"}) {
        unsigned char out[16];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(Base64DecodeBuffer(text, out, sizeof out), 0) << text;
        EXPECT_EQ(out[0], 0) << text;
    }
}

TEST(Base64, DecodingStopsAtTheEndOfTheBuffer) {
    // The array has four bytes but the calls announce three, so the last element acts as a guard
    // that must keep its 9.
    unsigned char out[4] = {9, 9, 9, 9};
    // Six bytes do not fit into four: nothing beyond the buffer is touched.
    EXPECT_EQ(Base64DecodeBuffer("QUJDREVG", out, 3 + 0), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(Base64DecodeBuffer("QUJD", out, 3), 3);
    EXPECT_EQ(Base64DecodeBuffer("QUJD", nullptr, 0), 0);
    EXPECT_EQ(Base64DecodeBuffer("", out, 0), 0);
}

TEST(ByteLists, ReadAndWrite) {
    // Empty tokens are skipped, while one without digits counts as 0, as the x does. Numbers are
    // reduced modulo 256: 256 gives 0 and 99999999999 gives 255. In "1 2" the space does not start
    // a new value, so the 2 is dropped.
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"1||2", {1, 2}},
        {"256", {0}},
        {"-5", {5}},
        {"1|22|255", {1, 22, 255}},
        {"1,2;3.4", {1, 2, 3, 4}},
        {"1 2|x|  7", {1, 0, 7}},
        {"||", {}},
        {"", {}},
        {"\xC3\xA9|4", {0, 4}},  // bytes above 127 belong to tokens
        {"99999999999", {99999999999 % 256}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CStringToByteArray(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(ByteArrayToCString({0, 7, 255}), "0|7|255");
    EXPECT_EQ(ByteArrayToCString({}), "");
}

TEST(TextConversions, NarrowIsUtf8AndRoundTrips) {
    const std::wstring wide = L"Espa\u00F1ol \u20AC \u4E2D \U0001F600";
    const std::string narrow = "Espa\xC3\xB1ol \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80";
    EXPECT_EQ(narrowString(wide), narrow);
    EXPECT_EQ(narrowChars(wide.c_str()), narrow);
    EXPECT_EQ(WStringToString(wide), narrow);
    EXPECT_EQ(widenString(narrow), wide);
    EXPECT_EQ(widenChars(narrow.c_str()), wide);
    EXPECT_EQ(StringToWString(narrow), wide);
    EXPECT_EQ(CStringToWString(narrow), wide);
    EXPECT_EQ(CharsToWString(narrow.c_str()), wide);
    EXPECT_EQ(CStringToString(narrow), narrow);
    EXPECT_EQ(narrowString(L""), "");
    // A null pointer is accepted here and gives an empty string, in both directions.
    EXPECT_EQ(narrowChars(nullptr), "");
    EXPECT_EQ(widenChars(nullptr), L"");
}

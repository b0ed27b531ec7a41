/*
 * Checks conversion between Windows-1252 bytes, wide text and UTF-8, in both directions, and the
 * choice of encoding for legacy text. Single mappings are pinned first, then all 256 byte values
 * make the round trip.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Utf.h"

using namespace platform;

TEST(CodePage, BytesMapAsTheTableSays) {
    const struct {
        unsigned char byte;
        wchar_t wide;
    } cases[] = {
        {'A', L'A'},      {0x80, L'\u20AC'}, {0x81, L'\u0081'}, {0x8A, L'\u0160'}, {0x8D, L'\u008D'},
        {0x8F, L'\u008F'}, {0x90, L'\u0090'}, {0x99, L'\u2122'}, {0x9D, L'\u009D'}, {0x9F, L'\u0178'},
        {0xA0, L'\u00A0'}, {0xF1, L'\u00F1'}, {0xFF, L'\u00FF'},
    };
    // Bytes without a character of their own, such as 0x81, map to the control code of the same
    // number; otherwise they could not come back unchanged.
    for (const auto& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(cp1252ToWide(byte), std::wstring(1, c.wide)) << int(c.byte);
        EXPECT_EQ(wideToCp1252(std::wstring(1, c.wide)), byte) << int(c.byte);
    }
}

TEST(CodePage, EveryByteRoundTripsThroughWideAndUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(wideToCp1252(cp1252ToWide(all)), all);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
    // The direct UTF-8 form is that of the wide text, byte by byte.
    EXPECT_EQ(cp1252ToUtf8(all), wideToUtf8(cp1252ToWide(all)));
    for (char byte : all) {
        const std::string one(1, byte);
        EXPECT_EQ(cp1252ToUtf8(one), wideToUtf8(cp1252ToWide(one))) << int(static_cast<unsigned char>(byte));
    }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
    // U+0080 becomes a question mark because byte 0x80 already means the euro sign.
    EXPECT_EQ(wideToCp1252(L"a\u0080b\u0100\u4E2D\U0001F600"), "a?b???");
    // The literals are split before the 5, since a hex escape would take that digit as its own.
    EXPECT_EQ(utf8ToCp1252("\xE2\x82\xAC" "5 \xC3\xA9"), "\x80" "5 \xE9");
    EXPECT_EQ(utf8ToCp1252("bad \xFF"), "bad ?");
}

TEST(CodePage, LegacyTextIsUtf8WhenValidElseWindows1252) {
    // 0xF1 opens a four-byte UTF-8 sequence and 'o' cannot continue it, so the whole text is read
    // as Windows-1252.
    EXPECT_EQ(legacyTextToUtf8("Espa\xF1ol"), "Espa\xC3\xB1ol");
    EXPECT_EQ(legacyTextToUtf8("Espa\xC3\xB1ol"), "Espa\xC3\xB1ol");
    EXPECT_EQ(legacyTextToUtf8("\x80"), "\xE2\x82\xAC");
}

/*
 * Pins down the conversions between UTF-8 and wide text, the validity check, and the form in which
 * names are printed. Malformed input is treated differently by each: utf8ToWide puts in U+FFFD,
 * isValidUtf8 refuses it, and printable spells out the bytes.
 */
#include <gtest/gtest.h>

#include "platform/Utf.h"

using namespace std::string_view_literals;
using platform::utf8ToWide;
using platform::wideToUtf8;

TEST(Utf, RoundTripsAllPlanes) {
    // One character for each UTF-8 length, from one byte to four.
    const std::wstring text = L"A\u00D6\u20AC\U0001F600";
    EXPECT_EQ(wideToUtf8(text), "A\xC3\x96\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8ToWide(wideToUtf8(text)), text);
}

TEST(Utf, MalformedBytesBecomeReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows, so the b would
    // become part of it.
    EXPECT_EQ(utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(utf8ToWide("\xC3"), L"\uFFFD");
    // Each of the two bytes gets its own replacement character, not one for the pair.
    EXPECT_EQ(utf8ToWide("\xC0\x80"), L"\uFFFD\uFFFD");  // overlong
    EXPECT_FALSE(platform::isValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_TRUE(platform::isValidUtf8("plain \xC3\x96"));
}

TEST(Utf, LoneSurrogatesSurvive) {
    const std::wstring lone(1, wchar_t(0xD800));
    EXPECT_EQ(utf8ToWide(wideToUtf8(lone)), lone);
}

// What the console shows of a name, byte by byte.
TEST(Utf, PrintableBlanksControlsAndEscapesBytesThatAreNoUtf8) {
    // The name is a string_view with the sv suffix so that "a\0b" keeps its NUL and what follows.
    // A control character becomes one blank however many bytes encode it, so the two bytes C2 80
    // give a single space. A byte that is not part of valid UTF-8 becomes a backslash, x and two
    // capital hex digits.
    const struct {
        std::string_view name;
        const char* shown;
    } cases[] = {
        {"plain.log"sv, "plain.log"},
        {"a\0b"sv, "a b"},
        {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"sv, "\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x1b[31m\x08\x7f\x01\t\r\n"sv, " [31m      "},
        {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0"sv, "    \xc2\xa0"},
        {"\xe2\x80\xa8\xe2\x80\xa9"sv, "  "},
        // The bidirectional controls, which would turn what follows around,
        // and their neighbours, which are text.
        {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "b"sv, "a     b"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9"sv, "    "},
        {"gpj.\xe2\x80\xae" "exe"sv, "gpj. exe"},
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"sv, "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"caf\xe9"sv, "caf\\xE9"},
        {"\xc0\xaf"sv, "\\xC0\\xAF"},                    // overlong
        {"\xed\xa0\x80"sv, "\\xED\\xA0\\x80"},           // surrogate
        {"\xf4\x90\x80\x80"sv, "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"a\xe2\x82"sv, "a\\xE2\\x82"},                  // cut short
        {"\x80\xc3\xbc"sv, "\\x80\xc3\xbc"},             // lone continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::printable(c.name), c.shown) << std::string(c.name);
    }
}

#include <gtest/gtest.h>

#include "platform/Utf.h"

using platform::utf8ToWide;
using platform::wideToUtf8;

TEST(Utf, RoundTripsAllPlanes) {
    const std::wstring text = L"A\u00D6\u20AC\U0001F600";
    EXPECT_EQ(wideToUtf8(text), "A\xC3\x96\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8ToWide(wideToUtf8(text)), text);
}

TEST(Utf, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(utf8ToWide("\xC3"), L"\uFFFD");
    EXPECT_EQ(utf8ToWide("\xC0\x80"), L"\uFFFD\uFFFD");  // overlong
    EXPECT_FALSE(platform::isValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_TRUE(platform::isValidUtf8("plain \xC3\x96"));
}

TEST(Utf, LoneSurrogatesSurvive) {
    const std::wstring lone(1, wchar_t(0xD800));
    EXPECT_EQ(utf8ToWide(wideToUtf8(lone)), lone);
}

/*
 * Compares MD5 digests with well-known values and checks which bytes of a UTF-8 text are hashed.
 */
#include <gtest/gtest.h>

#include "common/Md5Digest.h"

TEST(Md5Digest, LowerCaseHexOfTheWindows1252Bytes) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cmd5Capi(c.text).result(), c.digest) << c.text;
    }
    // "é" is hashed as the single byte 0xE9, as other installations do.
    const std::string utf8 = Cmd5Capi("\xC3\xA9");
    // A lone 0xE9 is not valid UTF-8, yet it must give the same digest as the two-byte form. The
    // left side also uses the conversion to std::string instead of result().
    EXPECT_EQ(utf8, Cmd5Capi("\xE9").result());
    EXPECT_NE(utf8, "");
    EXPECT_EQ(utf8.size(), 32u);
}

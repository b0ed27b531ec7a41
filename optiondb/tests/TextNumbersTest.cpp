/*
 * Pins down that readDecimal skips leading white space, stops at the first character that is no
 * digit and clamps to the 32-bit range, and that trimBlanks leaves inner blanks alone.
 */
#include <gtest/gtest.h>

#include "optiondb/TextNumbers.h"

TEST(TextNumbers, ReadsLikeTheCLibrary) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12", 12},
        {" 12abc", 12},
        {"\t-7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"300 ms", 300},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"4294967295", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        // Quoting the text tells which row of the table failed.
        EXPECT_EQ(optiondb::readDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(TextNumbers, TrimsWhiteSpaceAtBothEnds) {
    EXPECT_EQ(optiondb::trimBlanks(" \ta b \r\n"), "a b");
    EXPECT_EQ(optiondb::trimBlanks("   "), "");
}

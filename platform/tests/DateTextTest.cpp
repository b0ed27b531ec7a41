/*
 * Checks that date and time text is parsed into DateParts, that other text is refused, and that
 * formatted values parse back to the same parts. The first two tests run tables of text through
 * parseDateText; the last joins formatDate and formatTime with a space and feeds the result to the
 * parser.
 */
#include <gtest/gtest.h>

#include "platform/DateText.h"

using platform::DateParts;
using platform::parseDateText;

TEST(DateText, ReadsTheForms) {
    // A time alone gets the date 30 December 1899, and a date alone gets midnight. Two-digit years
    // split at 30: 29 means 2029, 30 means 1930.
    const struct {
        const char* text;
        DateParts parts;
    } cases[] = {
        {"2007-1-1 12:34:56", {2007, 1, 1, 12, 34, 56}},
        {"1/2/1984 12:00:01 AM", {1984, 1, 2, 0, 0, 1}},
        {"12/31/2037 11:59:59 PM", {2037, 12, 31, 23, 59, 59}},
        {"12:34:56", {1899, 12, 30, 12, 34, 56}},
        {"7:05", {1899, 12, 30, 7, 5, 0}},
        {"7:05pm", {1899, 12, 30, 19, 5, 0}},
        {"12:00 PM", {1899, 12, 30, 12, 0, 0}},
        {"2/29/2000", {2000, 2, 29, 0, 0, 0}},
        {"3/4/29", {2029, 3, 4, 0, 0, 0}},
        {"3/4/30", {1930, 3, 4, 0, 0, 0}},
        {"  1984-01-02   00:00:01 ", {1984, 1, 2, 0, 0, 1}},
        {"0:0:0 1/1/2000", {2000, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto parts = parseDateText(c.text);
        ASSERT_TRUE(parts.has_value()) << c.text;
        EXPECT_EQ(*parts, c.parts) << c.text;
    }
}

TEST(DateText, RefusesWhatIsNoDate) {
    // With AM or PM the hours 0 and 13 are refused, though both are valid without.
    for (const char* text : {"", "soon", "25:00", "12:60", "0:30 AM", "13:00 PM", "2/30/2001", "13/1/2000",
                             "2000-13-01", "1/1/2000 1/2/2000", "1:00 2:00", "12:34:56.789", "1/1/99999",
                             "1/1/2000 AM", "12.5", "-1:00", "1999-10-29T22:58:59", "1:2:3:4"}) {
        EXPECT_FALSE(parseDateText(text).has_value()) << text;
    }
}

TEST(DateText, FormatsAndReadsBack) {
    const DateParts cases[] = {
        {1984, 1, 2, 0, 0, 1}, {2007, 1, 1, 12, 34, 56}, {1970, 1, 1, 0, 0, 0}, {2038, 1, 19, 3, 14, 7},
        {2000, 12, 30, 23, 5, 9},
    };
    EXPECT_EQ(platform::formatDate(cases[0]), "1/2/1984");
    // Hour 0 is written as 12 AM, and hour 12 stays 12 with PM.
    EXPECT_EQ(platform::formatTime(cases[0]), "12:00:01 AM");
    EXPECT_EQ(platform::formatTime(cases[1]), "12:34:56 PM");
    EXPECT_EQ(platform::formatTime(cases[4]), "11:05:09 PM");
    for (const DateParts& parts : cases) {
        const std::string text = platform::formatDate(parts) + " " + platform::formatTime(parts);
        const auto back = parseDateText(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, parts) << text;
    }
}

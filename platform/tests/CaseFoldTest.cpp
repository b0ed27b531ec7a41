/*
 * Checks case-insensitive comparison in its Unicode and ASCII-only forms, and wildcard matching of
 * file names. The tests share no state, and the tables pair inputs with the expected answer.
 */
#include <gtest/gtest.h>

#include "platform/CaseFold.h"

using namespace platform;

TEST(CaseFold, EqualsIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Tree Storage", "TREE STORAGE", true},
        {"item", "Item", true},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},            // été / ÉTÉ
        {"\xd0\xb4\xd0\xb0", "\xd0\x94\xd0\x90", true},              // да / ДА
        {"\xc5\x82", "\xc5\x81", true},                              // ł / Ł (odd pair run)
        {"\xc3\xbf", "\xc5\xb8", true},                              // ÿ / Ÿ
        {"index", "indexx", false},
        {"a\xc3\xb7", "A\xc3\x97", false},                           // ÷ is no letter
    };
    // The non-ASCII rows rule out one fixed distance between cases: ÿ is U+00FF but Ÿ is U+0178,
    // while ÷ and × lie 0x20 apart like letters and must stay different.
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(CaseFold, AsciiOnlyFoldsAsciiLetters) {
    EXPECT_EQ(asciiToLower("PLX807.INI \xc3\x89"), "plx807.ini \xc3\x89");
    // The signs @ [ ` { sit directly beside the letter ranges, so a range check that is off by one
    // would change them.
    EXPECT_EQ(asciiToUpper("v1.pud @[`{ \xc3\xa9"), "V1.PUD @[`{ \xc3\xa9");
    EXPECT_TRUE(asciiEqualsIgnoringCase("MultiSetup", "multisetup"));
    EXPECT_FALSE(asciiEqualsIgnoringCase("\xc3\xa9", "\xc3\x89"));  // é / É: not ASCII
    EXPECT_FALSE(asciiEqualsIgnoringCase("@", "`"));  // one apart from 'A' and 'a' only
    EXPECT_FALSE(asciiEqualsIgnoringCase("abc", "abcd"));
}

TEST(CaseFold, Wildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"PLX804_main.XML", "plx804_*.xml", true},
        {"DriveTable_1.xml", "DriveTable_*.xml", true},
        {"DriveTable_.xml", "DriveTable_*.xml", true},
        {"DriveTable.xml", "DriveTable_*.xml", false},
        {"a.xml.bak", "*.xml", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"noext", "*.*", true},
        {"x", "*", true},
        {"aXbXc", "a*b*c", true},
        {"aXbX", "a*b*c", false},
    };
    // A pattern must cover the whole name, '*' may stand for nothing and '?' takes exactly one
    // character. "*.*" is a special case that also matches a name without a dot.
    for (const auto& c : cases) {
        EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

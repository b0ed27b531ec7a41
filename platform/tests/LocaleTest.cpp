/*
 * Checks how numbers are written and read under the locales that namedLocale returns, and how
 * those locales compare. Two helpers imbue a fresh string stream with the given locale, so no
 * formatting state carries over between checks. The last test also swaps the process-wide locale
 * and puts the old one back.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "platform/Locale.h"

using platform::localeName;
using platform::namedLocale;

namespace {

// A negative precision leaves the stream's default format of six significant digits; zero or more
// switches to fixed notation, so 1234.5 with precision 1 keeps one decimal.
template <class T>
std::string written(const std::locale& loc, T value, int precision = -1) {
    std::ostringstream os;
    os.imbue(loc);
    if (precision >= 0) {
        os << std::fixed << std::setprecision(precision);
    }
    os << value;
    return os.str();
}

double read(const std::locale& loc, const std::string& text, bool* ok = nullptr) {
    std::istringstream is(text);
    is.imbue(loc);
    double v = 0;
    is >> v;
    // Reaching the end of the text sets only eofbit, which fail() ignores, so a number read to its
    // last character counts as success.
    if (ok != nullptr) {
        *ok = !is.fail();
    }
    return v;
}

}  // namespace

TEST(Locale, EnglishWritesWithoutGroupingAndReadsGroupedNumbers) {
    const std::locale& en = *namedLocale("english");
    EXPECT_EQ(written(en, 1234567.25, 2), "1234567.25");
    EXPECT_EQ(written(en, 1234567), "1234567");
    EXPECT_EQ(written(en, 0.5), "0.5");
    EXPECT_EQ(written(en, true), "1");

    std::ostringstream padded;
    padded.imbue(en);
    // The width lapses after each output while fill and alignment persist; internal puts the fill
    // after the sign, giving -***5.
    padded << std::setw(8) << std::setfill('*') << 42 << '|' << std::left << std::setw(5) << 7 << '|' << std::internal
           << std::setw(5) << -5 << '|' << 3;
    EXPECT_EQ(padded.str(), "******42|7****|-***5|3");

    std::wostringstream wide;
    wide.imbue(en);
    wide << 1234567.5;
    EXPECT_EQ(wide.str(), L"1.23457e+06");

    bool ok = false;
    EXPECT_DOUBLE_EQ(read(en, "1,234,567.5", &ok), 1234567.5);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(read(en, "1234.5", &ok), 1234.5);
    EXPECT_TRUE(ok);
}

TEST(Locale, OtherLanguagesUseADecimalComma) {
    for (const char* name : {"german", "danish", "italian", "spanish", "french"}) {
        const std::locale& loc = *namedLocale(name);
        EXPECT_EQ(written(loc, 1234.5, 1), "1234,5") << name;
        EXPECT_DOUBLE_EQ(read(loc, "2,25"), 2.25) << name;
    }
}

TEST(Locale, OneObjectPerNameSoEqualNamesCompareEqual) {
    const std::locale* de = namedLocale("german");
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(de, namedLocale("german"));
    const std::locale copy = *de;
    EXPECT_TRUE(copy == *namedLocale("german"));
    EXPECT_FALSE(copy == *namedLocale("spanish"));
    EXPECT_EQ(localeName(copy), "german");
    EXPECT_EQ(localeName(std::locale::classic()), "C");

    EXPECT_EQ(namedLocale("English"), nullptr);
    EXPECT_EQ(namedLocale("de_DE"), nullptr);

    const std::locale old = std::locale::global(*namedLocale("english"));
    EXPECT_EQ(localeName(std::locale()), "english");
    std::locale::global(old);
}

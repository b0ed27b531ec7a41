/*
 * Tables of inputs and expected results pin the conversions between language names and locales and
 * the reading of time texts as milliseconds. Refused inputs are checked by exception type and by
 * exact message, so changing a message text breaks these tests. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/LocaleOpLogic.h"
#include "platform/Locale.h"

TEST(LocaleOpLogic, LanguageNamesMapToLocalesAndBack) {
    // The way back gives one canonical name for a locale: both "Espa\xC3\xB1ol" and "Espa?ol" lead
    // to "spanish", and that returns only the UTF-8 spelling.
    const struct {
        const char* language;
        const char* locale;
        const char* back;
    } cases[] = {
        {"English", "english", "English"},          {"Deutsch", "german", "Deutsch"},
        {"Dansk", "danish", "Dansk"},               {"Italiano", "italian", "Italiano"},
        {"Espa\xC3\xB1ol", "spanish", "Espa\xC3\xB1ol"}, {"Espa?ol", "spanish", "Espa\xC3\xB1ol"},
        {"Francais", "french", "Francais"},
    };
    for (const auto& c : cases) {
        const std::locale& loc = CLocaleOpLogic::mapStringToLocale(c.language);
        EXPECT_EQ(platform::localeName(loc), c.locale);
        EXPECT_TRUE(loc == *platform::namedLocale(c.locale));
        EXPECT_EQ(CLocaleOpLogic::mapLocaleToString(loc), c.back);
    }
    EXPECT_TRUE(CLocaleOpLogic::mapStringToLocale("Espa?ol") ==
                CLocaleOpLogic::mapStringToLocale("Espa\xC3\xB1ol"));
}

TEST(LocaleOpLogic, UnknownLanguagesAndLocales) {
    // Matching is exact, including case: "english" is a locale name here, not a language name, and
    // is refused like the empty text.
    for (const char* language : {"english", "ENGLISH", "Espanol", "", "Nederlands"}) {
        try {
            CLocaleOpLogic::mapStringToLocale(language);
            ADD_FAILURE() << language;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "CLocaleOpLogic::mapStringToLocale -- language string not recognized");
        }
    }
    EXPECT_EQ(CLocaleOpLogic::mapLocaleToString(std::locale::classic()), "");
}

TEST(LocaleOpLogic, TimeTextsInMilliseconds) {
    // Fields weigh by position from the right: "1:75" is 60 + 75 = 135 seconds, and "1:2:3:4"
    // comes to 3600 + 180 + 4, the 2 adding nothing. Digits past the millisecond are cut, not
    // rounded: "12.3456" gives 12345.
    const struct {
        const char* text;
        double ms;
    } cases[] = {
        {"1500", 1500},
        {"1.5", 1500},
        {"0:01.5", 1500},
        {"00:00:01.500", 1500},
        {"  00:00:01.500 \t", 1500},
        {"1.05", 1050},
        {"1:75", 135000},
        {"12.3456", 12345},
        {"1:2:3:4", 3784000},
        {":5", 5000},
        {".25", 250},
        {"", 0},
        {"1.", 1000},
        {"2:", 120000},
        {"::59.999", 59999},
        {"100:00:00", 360000000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CLocaleOpLogic::timeStringToMilliseconds(c.text), c.ms) << c.text;
    }
}

TEST(LocaleOpLogic, BadTimeTexts) {
    // The same 75 that passes in "1:75" is refused in "0:1:75" and ":75". Blanks are accepted
    // around a text but not inside it, and a comma is no decimal point.
    for (const char* text : {"0:1:75", "0:60:00", ":75", ":60", "1.2.3", "-1", "1 5", "1:x", "1,5", "0:00:60"}) {
        try {
            CLocaleOpLogic::timeStringToMilliseconds(text);
            ADD_FAILURE() << text;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Not a time value") << text;
        }
    }
}

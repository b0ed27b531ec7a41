/*
 * Checks how CLocaleString goes to its tab-separated state text and back, that its text does not
 * depend on the locale name, and which tags the two shared tag sets hold. Each round trip compares
 * the written characters first and then reads the same CState into an empty object, so writer and
 * reader are tested separately.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Tag.h"
#include "parameters/LocaleString.h"

TEST(LocaleString, StateTextRoundTrip) {
    const struct {
        const char* locale;
        const char* text;
        const char* state;
    } cases[] = {
        {"C", "", "1\tC\t0\t\t"},
        {"German_Germany.1252", "Drehzahl \xC2\xB5/min", "19\tGerman_Germany.1252\t14\tDrehzahl \xB5/min\t"},
        {"", "tab\there", "0\t\t8\ttab\there\t"},
    };
    for (const auto& c : cases) {
        CState state;
        CLocaleString(c.locale, c.text).getState(state, std::locale::classic(), 20, nullptr);
        EXPECT_EQ(state.str(), c.state) << c.text;
        CLocaleString back;
        back.setState(state, std::locale::classic(), 20, nullptr);
        EXPECT_EQ(back.getLocaleName(), c.locale);
        EXPECT_EQ(back.getText(), c.text);
    }
}

TEST(LocaleString, TextIgnoresTheLocale) {
    EXPECT_EQ(CLocaleString("german", "Wert").getText(), "Wert");
    EXPECT_EQ(CLocaleString("nonsense", "Wert").getText(), "Wert");
}

TEST(LocaleString, AlarmAndWarningTagSets) {
    const ListTagSet& alarms = alarmTagSet();
    const ListTagSet& warnings = warningTagSet();
    // Equal addresses show that repeated calls return one shared object.
    EXPECT_EQ(&alarms, &alarmTagSet());
    EXPECT_EQ(&warnings, &warningTagSet());
    const std::uint32_t alarmValues[] = {0x0300009b, 0x020000aa, 0x070000ad, 0x050000ac, 0x0200009c, 0x0700009d};
    const std::uint32_t warningValues[] = {0x0300009e, 0x020000ae, 0x070000b0, 0x050000af, 0x020000a0, 0x0700009f};
    for (const auto& [set, values] : {std::pair{&alarms, alarmValues}, std::pair{&warnings, warningValues}}) {
        // The order here must match both value arrays, because tags and numbers are compared by
        // index.
        const tlv::Tag tags[] = {set->array, set->detailedRecord, set->description, set->code, set->record, set->text};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(tags[i].value(), values[i]) << i;
            EXPECT_EQ(tags[i].type() == tlv::type::Unsigned32, i == 3) << i;
            EXPECT_EQ(tags[i].type() == tlv::type::WString, i == 2 || i == 5) << i;
        }
    }
}

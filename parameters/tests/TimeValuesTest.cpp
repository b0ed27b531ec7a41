/*
 * Checks the conversions between seconds since 1970, texts and the six-byte form, and the three
 * property values built on them: time of day, date and time span. The fixture sets a machine zone
 * away from zero, so a conversion that used local time by mistake would give visibly shifted
 * results. Values are stored in two ways: as a tab-separated state text up to revision 75 and as a
 * tagged record from 76 on. In the tests an assignment inside EXPECT_TRUE or EXPECT_FALSE is
 * intended, since it reports whether the value was accepted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "common/ProjectFileTags.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterID.h"
#include "parameters/PropertyTimeDifferenceValue.h"
#include "parameters/PropertyTimeValues.h"
#include "parameters/TimeConversions.h"
#include "parameters/tests/FakePersona.h"
#include "parameters/tests/ValueTestUtil.h"

using namespace paramtest;

namespace {

// Copies the text, because the pointer from getenv may become invalid at the next setenv. An unset
// variable gives nullopt, which differs from one set to an empty text.
std::optional<std::string> currentZone() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
}

// Runs every test under a machine zone far from zero (POSIX rules, so no
// zone database is needed), and checks that no conversion leaves TZ changed.
class TimeValues : public EnglishLocale {
protected:
    void SetUp() override {
        EnglishLocale::SetUp();
        // Has to come before useZone, which overwrites the variable that TearDown puts back.
        m_saved = currentZone();
        useZone("EST5EDT,M3.2.0,M11.1.0");
    }
    void TearDown() override {
        // Compared before the restore below, which would hide a change. A variable that was unset
        // at the start is removed again rather than set to empty, and tzset makes the C library
        // take up the restored zone.
        EXPECT_EQ(currentZone(), std::optional<std::string>(m_zone)) << "TZ changed by a conversion";
        if (m_saved) {
            ::setenv("TZ", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        EnglishLocale::TearDown();
    }
    void useZone(const char* zone) {
        // TearDown compares against this, so a test that changes the zone has to do it through
        // useZone and not with setenv alone.
        m_zone = zone;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> m_saved;
    std::string m_zone;
};

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Room for exactly two digits, the space and the terminating zero.
    char buffer[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    // Drops the last space; the test for empty is needed because pop_back on an empty string is
    // undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace

TEST_F(TimeValues, SixByteForm) {
    // The first four bytes are the milliseconds of the day and the last two the days since
    // 1984-01-01, both with the high byte first. 441849601 is 441763200 + 86400 + 1, so one day
    // and 1000 ms (0x3E8).
    EXPECT_EQ(hexBytes(CTimeToByteArray(441849601)), "00 00 03 E8 00 01");
    EXPECT_EQ(ByteArrayToCTime({0x00, 0x00, 0x03, 0xE8, 0x00, 0x01}), 441849601);
    EXPECT_EQ(ByteArrayToCTime({0x00, 0x00, 0x03, 0xE8, 0x00}), 0);
    for (std::int32_t t : {441763200, 978179696, 1167654896, 2147483647, 500000000}) {
        EXPECT_EQ(ByteArrayToCTime(CTimeToByteArray(t)), t) << t;
    }
    // The machine zone is five hours west here, so an hour of 7 would mean that local time was
    // used.
    EXPECT_EQ(CTimeHour(1167654896), 12);
    EXPECT_EQ(CTimeMinute(1167654896), 34);
    EXPECT_EQ(CTimeSecond(1167654896), 56);
}

TEST_F(TimeValues, TextsAndZones) {
    // Zero and negative times give a fixed moment, 2005-01-01 00:00, instead of a converted one.
    EXPECT_EQ(LocalTimeToZoneTime(0), 1104537600);
    EXPECT_EQ(LocalTimeToZoneTime(-5), 1104537600);
    // 12:34:56 UTC is 07:34:56 five hours west: read as a zero-zone time.
    EXPECT_EQ(LocalTimeToZoneTime(1167654896), 1167654896 - 5 * 3600);
    // A text with a time alone is placed on 2000-12-30: 978134400 for that midnight plus 45296
    // seconds for 12:34:56.
    EXPECT_EQ(CStringToCTime("12:34:56"), 978179696);
    EXPECT_EQ(CStringToCTime("2007-1-1 12:34:56"), 1167654896);
    // A date the 32-bit time cannot hold is no date, never 1970.
    EXPECT_EQ(CStringToCTime("1/1/1960 0:00"), std::nullopt);
    // The largest signed 32-bit value is still read; one second more is refused.
    EXPECT_EQ(CStringToCTime("1/19/2038 3:14:07 AM"), 2147483647);
    EXPECT_EQ(CStringToCTime("1/19/2038 3:14:08 AM"), std::nullopt);
    EXPECT_EQ(CStringToCTime("6/1/2100 0:00"), std::nullopt);
    EXPECT_EQ(CStringToCTime("yesterday"), std::nullopt);
    const std::vector<std::string> texts = CTimeToCString(441849601);
    // The order is fixed: date with time, time alone, date alone. The first text can be read back
    // to the same number.
    EXPECT_EQ(texts, (std::vector<std::string>{"1/2/1984 12:00:01 AM", "12:00:01 AM", "1/2/1984"}));
    EXPECT_EQ(CTimeToCString(0)[0], "1/1/1970 12:00:00 AM");
    EXPECT_EQ(CStringToCTime(texts[0]), 441849601);

    // Bracketing keeps the zone forced until the reset.
    ForceZeroTimeZone();
    EXPECT_EQ(CStringToCTime("12:34:56"), 978179696);
    // The conversion just made must not end the bracket by putting the old zone back itself.
    // Without the reset that follows, the check in TearDown would fail.
    EXPECT_EQ(currentZone(), std::optional<std::string>("EST+0"));
    ResetTimeZone();
}

TEST_F(TimeValues, SameBytesInEveryZone) {
    std::vector<std::string> results;
    // West with summer time, east by a half hour and east with summer time. Records, old states
    // and display text are joined so that one comparison covers them all.
    for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        useZone(zone);
        CPropertyTimeValue time(45296000, 0, 86399999);
        CPropertyDateValue date(441849601);
        std::string all = hexOf(*time.serialize(76)) + "|" + hexOf(*date.serialize(88)) + "|" +
                          stateOf(time, 40, nullptr) + "|" + stateOf(date, 40, nullptr) + "|" + date.toString();
        results.push_back(all);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST_F(TimeValues, TimeOfDayFields) {
    CPropertyTimeValue v(45296000, 0, 86399999);
    EXPECT_EQ(v.toString(), "12:34:56 PM");
    EXPECT_EQ(v.toDword(), 45296000u);
    // Revision 76 stores seconds with a date, 2007-01-01 (1167609600) plus 45296; from 77 on the
    // field holds the plain milliseconds of the day. Both use the same tag, so a reader has to
    // know the revision to tell them apart.
    EXPECT_EQ(recordThroughWire(v, 76)->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE), 1167654896);
    EXPECT_EQ(recordThroughWire(v, 77)->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE), 45296000);
    for (int revision : {76, 77, 88}) {
        CPropertyTimeValue back(0, 0, 86399999);
        back.deserialize(recordThroughWire(v, revision), deviceReaderAt(static_cast<std::uint32_t>(revision)));
        EXPECT_EQ(back.toDword(), 45296000u) << revision;
    }
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { v.serialize(75); }, "Can't serialize to earlier than PHASE_2010_Q2. getState should be used instead."));
    CPropertyTimeValue back(0, 0, 1);
    // The record itself is a valid one from revision 77; the reader's revision alone causes the
    // refusal.
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { back.deserialize(recordThroughWire(v, 77), deviceReaderAt(75)); },
        "Can't deserialize from earlier than PHASE_2010_Q2. setState should be called instead."));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { back.deserialize(std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD), deviceReaderAt(77)); },
        "Invalid record at CPropertyTimeValue::deserialize( tlv::RecordConstPtr parameterValueRecord )"));
}

TEST_F(TimeValues, TimeOfDayAssignments) {
    CPropertyTimeValue v(0, 1000, 50000000);
    EXPECT_TRUE(v = std::string("12:34:56"));  // clock texts take no range test
    EXPECT_EQ(v.toDword(), 45296000u);
    // 1:02:03 is 3600 + 120 + 3 = 3723 seconds, kept as milliseconds.
    EXPECT_TRUE(v.fromDisplayString("1:02:03 AM"));
    EXPECT_EQ(v.toDword(), 3723000u);
    EXPECT_FALSE(v = std::string("25:61"));
    EXPECT_FALSE(v.fromDisplayString("half:past"));
    EXPECT_EQ(v.toDword(), 3723000u);
    // A plain number given as text also skips the range test: 90000000 is above the maximum of
    // 50000000 and even longer than a day. The numeric assignments below are tested against the
    // range.
    EXPECT_TRUE(v = std::string("90000000"));
    EXPECT_EQ(v.toDword(), 90000000u);
    EXPECT_FALSE(v = 999);
    EXPECT_FALSE(v = 60000000.0);
    EXPECT_TRUE(v = 2000);
    // Goes back to the value before the last accepted assignment, 2000. The two refused ones left
    // no trace in the history.
    v.restorePrevious();
    EXPECT_EQ(v.toDword(), 90000000u);
    // A number below the minimum widens the range downwards, here from 1000 to 10; the same
    // request as text is refused.
    EXPECT_TRUE(v.extendRange(10.0));
    EXPECT_EQ(v.getMinValue(), 10u);
    EXPECT_FALSE(v.extendRange(std::string("5")));
    // The text is read with its English thousands separator, and setting the default sets the
    // current value too.
    v.setDefault(std::string("1,500"));
    EXPECT_EQ(v.getDefault(), 1500u);
    EXPECT_EQ(v.toDword(), 1500u);
}

TEST_F(TimeValues, DateAssignments) {
    CPropertyDateValue v(0);
    EXPECT_EQ(v.toString(), "1/1/1970 12:00:00 AM");
    EXPECT_FALSE(v = -1.0);
    // The fraction is cut off, not rounded.
    EXPECT_TRUE(v = 1.9);
    EXPECT_EQ(v.toInt(), 1);
    // A text that is just a number is taken as seconds since 1970, so this is 1970-01-02 00:00.
    EXPECT_TRUE(v = std::string("86400"));
    EXPECT_EQ(v.toInt(), 86400);
    EXPECT_TRUE(v = std::string("1/2/1984 12:00:01 AM"));
    EXPECT_EQ(v.toInt(), 441849601);
    // An unreadable date is refused; the value stays.
    EXPECT_FALSE(v = std::string("not a date"));
    EXPECT_FALSE(v.fromDisplayString("31/31/1999 99:99"));
    EXPECT_EQ(v.toInt(), 441849601);
    // The refused texts didn't count as changes, so the value before the date comes back.
    v.restorePrevious();
    EXPECT_EQ(v.toInt(), 86400);
    v.setDefault(std::string("500"));
    EXPECT_EQ(v.toInt(), 500);
    EXPECT_TRUE(v.isDefault());

    CPropertyDateValue back(0);
    back.deserialize(recordThroughWire(CPropertyDateValue(441849601), 80), deviceReaderAt(80));
    EXPECT_EQ(back.toInt(), 441849601);
}

TEST_F(TimeValues, DatesTheTimeCannotHoldAreRefusedAsTyped) {
    CPropertyDateValue v(441849601);
    // One second too late, decades too late, and one second before 1970. The last would be -1 as a
    // number, and it has to be refused both as an assigned text and as a display text.
    for (const char* text : {"1/19/2038 3:14:08 AM", "12/31/2099 11:00:00 PM", "12/31/1969 11:59:59 PM"}) {
        EXPECT_FALSE(v = std::string(text)) << text;
        EXPECT_FALSE(v.fromDisplayString(text)) << text;
        EXPECT_EQ(v.toInt(), 441849601) << text;
    }
    EXPECT_TRUE(v = std::string("1/19/2038 3:14:07 AM"));
    EXPECT_EQ(v.toInt(), 2147483647);
    EXPECT_EQ(v.toString(), "1/19/2038 3:14:07 AM");
}

TEST_F(TimeValues, OldStateSaysADateBefore1984AndNeverReadsAnotherDate) {
    FakePersona persona;
    CParameter parameter(1, &persona);
    parameter.setID(CParameterID(1521, "", -1));
    parameter.setName("Service date");
    struct Case {
        std::int32_t time;
        bool held;
        std::optional<std::int32_t> readBack;  // nothing: the value read into stays
    };
    const std::int32_t day1984 = 441763200;
    // The old form counts days from 1984-01-01 in two bytes. 1970-01-01 lies 5113 days earlier,
    // and 65536 - 5113 = 60423 days after 1984 is past what 32 bits of seconds can hold, so
    // reading recognises it and keeps the old value. Noon on 1983-12-31 comes back as noon on
    // 1984-01-01 instead. The last case shows that a negative time counts as an unsigned one here.
    const std::vector<Case> cases = {
        {0, false, std::nullopt},                   // 1970-01-01: would wrap to 2013-04-30
        {170812800, false, std::nullopt},           // 1975-06-01: would wrap to 2018-09-30
        {day1984 - 86400, false, std::nullopt},     // 1983-12-31 00:00
        {day1984 - 43200, false, day1984 + 43200},  // 12:00 that day: no way to tell it apart
        {day1984, true, day1984},
        {2147483647, true, 2147483647},
        {-1, true, -1},  // 2106-02-07 06:28:15, the time's last second
    };
    for (const Case& c : cases) {
        // Captured for each case separately, so that a warning is tied to its own date. A date
        // that can be held must write nothing at all.
        testing::internal::CaptureStderr();
        const std::string text = stateOf(CPropertyDateValue(c.time), 75, &parameter);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.held) {
            EXPECT_EQ(said, "") << c.time;
        } else {
            EXPECT_EQ(said, "Parameter 1521 \"Service date\": revision 75 cannot hold the date " +
                                CTimeToCString(c.time)[0] +
                                ", which is saved as another date: it holds dates from 1/1/1984 on.\n")
                << c.time;
        }
        // 12345 is a marker that no case produces; finding it afterwards proves that reading left
        // the value alone.
        CPropertyDateValue back(12345);
        readState(back, text, 75, nullptr);
        EXPECT_EQ(back.toInt(), c.readBack.value_or(12345)) << c.time;
    }
    // The form's last day lies past the time's range: such a stored value
    // leaves the value as it is.
    CPropertyDateValue back(12345);
    readState(back, "CPropertyDateValue\t100\t8\tAAAAAP//\t", 75, nullptr);
    EXPECT_EQ(back.toInt(), 12345);
}

TEST_F(TimeValues, OldStatesOfBothKinds) {
    const CPropertyDateValue date(441849601);
    const std::string dateState = stateOf(date, 40, nullptr);
    // The class name comes first, and the 8 is the length of the text after it. The text stands
    // for the same six bytes as in SixByteForm.
    EXPECT_EQ(dateState, "CPropertyDateValue\t100\t8\tAAAD6AAB\t");
    CPropertyDateValue dateBack(0);
    readState(dateBack, dateState, 40, nullptr);
    EXPECT_EQ(dateBack.toInt(), 441849601);

    const CPropertyTimeValue time(45296000, 0, 86399999);
    const std::string timeState = stateOf(time, 40, nullptr);
    EXPECT_TRUE(timeState.starts_with("CPropertyTimeValue\t100\t8\t")) << timeState;
    CPropertyTimeValue timeBack(0, 0, 86399999);
    // The extra field stands for whatever follows in a longer state and must not disturb the
    // reading.
    readState(timeBack, timeState + "next\t", 40, nullptr);
    EXPECT_EQ(timeBack.toDword(), 45296000u);

    // A text longer than eight characters leaves the value and is skipped.
    CPropertyDateValue unchanged(7);
    // This state has no class name, as setState is called directly. Reading 5 afterwards proves
    // that the twelve characters were consumed, so the fields behind them stay aligned.
    CState state("100\t12\tAAAD6AABAAAA\t5\t");
    unchanged.setState(state, std::locale::classic(), 40, nullptr);
    EXPECT_EQ(unchanged.toInt(), 7);
    int next = 0;
    state >> next;
    EXPECT_EQ(next, 5);
}

TEST_F(TimeValues, TimeSpans) {
    PropertyTimeDifferenceValueInterpreter v;
    // The storage text is milliseconds of the day, then days. 3723004 is 1 h, 2 min, 3 s and 4 ms.
    EXPECT_TRUE(v = std::string("3723004;2"));
    EXPECT_EQ(v.toDisplayString(), "2d 01:02:03.004");
    EXPECT_EQ(v.toString(), "3723004;2");
    // With the low byte first, FC CE 38 00 is 3723004 and 02 00 the two days, six bytes under one
    // tag. Revision 84 writes the four bytes of milliseconds under another tag and drops the days.
    EXPECT_EQ(hexOf(*v.serialize(85)), "34 00 00 02 0E 00 00 00 00 00 00 08 06 00 00 00 FC CE 38 00 02 00");
    EXPECT_EQ(projectfile::getTagName(tlv::Tag::fromValue(0x08000000)), nullptr);
    EXPECT_EQ(hexOf(*v.serialize(84)), "34 00 00 02 0C 00 00 00 35 00 00 04 04 00 00 00 FC CE 38 00");

    EXPECT_TRUE(v = std::string("3723000;0"));
    // Days and milliseconds are left out of the display when they are zero.
    EXPECT_EQ(v.toDisplayString(), "01:02:03");
    // The time part has to stay below one full day of 86400000 ms; a longer span belongs in the
    // days.
    EXPECT_FALSE(v = std::string("86400000;0"));
    EXPECT_TRUE(v = std::string("86399999;0"));
    EXPECT_FALSE(v = std::string("5:1"));
    EXPECT_TRUE(v = std::string("86399999;-1"));  // days 65535: the maximum itself
    EXPECT_TRUE(v = std::string("0;-1"));
    // Plain numbers and display texts are refused, so the storage text is the way to set a span by
    // text.
    EXPECT_FALSE(v = 5);
    EXPECT_FALSE(v.fromDisplayString("0;1"));
    // "0;-1" was the last accepted text, so the one before it returns. Days of 65535 are written
    // as -1.
    v.restorePrevious();
    EXPECT_EQ(v.toString(), "86399999;-1");

    // Same class only.
    PropertyTimeDifferenceValueInterpreter other;
    other = std::string("1000;3");
    EXPECT_TRUE(v = static_cast<const IPropertyValue&>(other));
    EXPECT_EQ(v.toString(), "1000;3");
    EXPECT_FALSE(v = static_cast<const IPropertyValue&>(CPropertyTimeValue(1, 0, 2)));
    EXPECT_EQ(v.clone()->toDisplayString(), "3d 00:00:01");
}

TEST_F(TimeValues, TimeSpanStorage) {
    PropertyTimeDifferenceValueInterpreter v;
    ASSERT_TRUE(v = std::string("1000;3"));
    // Before 85 the days are not stored.
    PropertyTimeDifferenceValueInterpreter back;
    // Starts with 9 days so that a reader which cleared or overwrote the days would show.
    ASSERT_TRUE(back = std::string("5;9"));
    back.deserialize(recordThroughWire(v, 84), deviceReaderAt(84));
    EXPECT_EQ(back.toString(), "1000;9");
    back.deserialize(recordThroughWire(v, 85), deviceReaderAt(85));
    EXPECT_EQ(back.toString(), "1000;3");
    EXPECT_EQ(back.toDisplayString(), "3d 00:00:01");

    // Out of range from a file: shown as ???, no storage text.
    auto record = parameters::newValueRecord();
    const std::uint8_t tooLong[6] = {0x00, 0x5C, 0x26, 0x05, 0x00, 0x00};  // 86400000
    // The content is put in directly because assigning such a text is refused. Reading accepts the
    // value without an exception, and just its texts show that it can't be used.
    record->setBinary(tlv::Tag::fromValue(0x08000000), tooLong, 6);
    back.deserialize(record, deviceReaderAt(88));
    EXPECT_EQ(back.toDisplayString(), "???");
    EXPECT_EQ(back.toString(), "");

    auto wrongSize = parameters::newValueRecord();
    // A wrong length, unlike a value out of range, makes reading throw.
    wrongSize->setBinary(tlv::Tag::fromValue(0x08000000), tooLong, 5);
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { back.deserialize(wrongSize, deviceReaderAt(88)); },
                                               "Invalid record content at PropertyTimeDifferenceValueType deserialize."));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { back.deserialize(std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD), deviceReaderAt(88)); },
        "Invalid record type at PropertyTimeDifferenceValueType deserialize."));

    // The old state is that of an integer value; the days stay.
    FakePersona dialog(true);
    CParameter parameter(1, &dialog);
    const std::string state = stateOf(v, 40, &parameter);
    EXPECT_EQ(state, "CPropertyIntValue\t1000\t86399999\t0\t1000\t0\t");
    PropertyTimeDifferenceValueInterpreter fromState;
    // Two days are set beforehand to show that reading the old state replaces the milliseconds and
    // nothing else.
    ASSERT_TRUE(fromState = std::string("7;2"));
    readState(fromState, state, 40, &parameter);
    EXPECT_EQ(fromState.toString(), "1000;2");
}

// Every kind of this file over its revision gates.
TEST_F(TimeValues, RoundTripsAtEveryRevision) {
    FakePersona plain(false);
    FakePersona dialog(true);
    for (FakePersona* persona : {&plain, &dialog}) {
        CParameter parameter(1, persona);
        // 75 is the last revision that uses the state text. The span has zero days, since that
        // form doesn't store them and a new span starts with none.
        for (int revision : {1, 24, 27, 75}) {
            const CPropertyDateValue date(1167654896);
            const CPropertyTimeValue time(45296000, 0, 86399999);
            PropertyTimeDifferenceValueInterpreter span;
            ASSERT_TRUE(span = std::string("3723004;0"));
            CPropertyDateValue dateBack(0);
            CPropertyTimeValue timeBack(0, 0, 86399999);
            PropertyTimeDifferenceValueInterpreter spanBack;
            readState(dateBack, stateOf(date, revision, &parameter), revision, &parameter);
            readState(timeBack, stateOf(time, revision, &parameter), revision, &parameter);
            readState(spanBack, stateOf(span, revision, &parameter), revision, &parameter);
            EXPECT_EQ(dateBack.toInt(), 1167654896);
            EXPECT_EQ(timeBack.toDword(), 45296000u);
            EXPECT_EQ(spanBack.toString(), "3723004;0");
        }
    }
    // These sit on both sides of each change of format: 76 is the first with records, 77 changes
    // the time of day to milliseconds and 85 adds the days of a span. A new change of format needs
    // its revisions added here.
    for (int revision : {76, 77, 84, 85, 88}) {
        const auto reader = deviceReaderAt(static_cast<std::uint32_t>(revision));
        CPropertyDateValue dateBack(0);
        CPropertyTimeValue timeBack(0, 0, 86399999);
        PropertyTimeDifferenceValueInterpreter spanBack;
        dateBack.deserialize(recordThroughWire(CPropertyDateValue(1167654896), revision), reader);
        timeBack.deserialize(recordThroughWire(CPropertyTimeValue(45296000, 0, 86399999), revision), reader);
        PropertyTimeDifferenceValueInterpreter span;
        ASSERT_TRUE(span = std::string("3723004;0"));
        spanBack.deserialize(recordThroughWire(span, revision), reader);
        EXPECT_EQ(dateBack.toInt(), 1167654896) << revision;
        EXPECT_EQ(timeBack.toDword(), 45296000u) << revision;
        EXPECT_EQ(spanBack.toString(), "3723004;0") << revision;
    }
}

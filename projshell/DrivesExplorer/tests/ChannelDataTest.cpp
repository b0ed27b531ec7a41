/*
 * Checks that a channel's settings and points survive its two stored forms: tagged records from
 * serialize, whose layout depends on a revision, and the older text state of getState and
 * setState, whose layout depends on a version. Most tests write a channel, read it into a new one
 * and compare, or feed hand-made text to the reader. Points get special attention because they can
 * be read and written either directly or through the stream's operators, and both ways have to
 * agree in values, errors and final stream position. The last test resolves aliases to drive
 * parameters in a small project tree.
 */
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "projshell/DrivesExplorer/ChannelData.h"
#include "projshell/DrivesExplorer/tests/ScopeTestUtil.h"
#include "testsupport/TestSupport.h"

using namespace projectfile;
using namespace scopetest;

namespace {

constexpr std::uint64_t Base = 132'000'000'000'000'000ULL;  // a day of 2019
// FileTime counts in steps of 100 nanoseconds, so 10,000 of them make a millisecond.
constexpr std::uint64_t Millisecond = 10'000;

// The points lie one millisecond apart and have the values 1, 2, 3 and so on, so a value tells
// which point it was.
CChannelData channelWithPoints(std::size_t count) {
    CChannelData channel;
    channel.setName("Speed");
    channel.setAlias("\\root\\Project\\Drive\\0001 Speed");
    for (std::size_t i = 0; i < count; ++i) {
        channel.addPoint(ChannelPoint{platform::FileTime::fromTicks(Base + i * Millisecond), double(i + 1)});
    }
    return channel;
}

CChannelData readState(const std::string& text, int version) {
    CChannelData channel;
    CState state(text);
    channel.setState(state, std::locale::classic(), version, nullptr);
    return channel;
}

}  // namespace

TEST(ChannelData, PointsBelow79AreTheNewest40000AsRecordsAndFrom79AllAsBytes) {
    // One point more than the old limit, so exactly one has to be dropped.
    const CChannelData channel = channelWithPoints(40'001);

    auto old = channel.serialize(78);
    EXPECT_FALSE(old->contains(SCOPE_CHANNEL_DATA));
    const auto array = old->getSubArray(DATA_POINT_ARRAY);
    ASSERT_EQ(array->size(), 40'000u);
    // The oldest point, with value 1, is gone and the array starts with value 2.
    EXPECT_EQ(array->getRecord(0)->getDouble(POINT_VALUE), 2.0);
    EXPECT_EQ(array->getRecord(39'999)->getDouble(POINT_VALUE), 40'001.0);
    const CChannelData fromOld(old, 78);
    ASSERT_EQ(fromOld.getPointCount(), 40'000u);
    EXPECT_EQ(fromOld.getPoints().front().time, channel.getPoints()[1].time);
    EXPECT_EQ(fromOld.getPoints().back().time, channel.getPoints().back().time);

    auto binary = channel.serialize(79);
    EXPECT_FALSE(binary->contains(DATA_POINT_ARRAY));
    // A point takes 16 bytes, 8 for the time and 8 for the value: 40,001 * 16 = 640,016.
    EXPECT_EQ(binary->getBinary(SCOPE_CHANNEL_DATA).size(), 640'016u);
    const CChannelData fromBinary(binary, 79);
    ASSERT_EQ(fromBinary.getPointCount(), 40'001u);
    EXPECT_EQ(fromBinary.getPointStorageSize(), 640'016u);
    for (std::size_t i : {std::size_t{0}, std::size_t{20'000}, std::size_t{40'000}}) {
        EXPECT_EQ(fromBinary.getPoints()[i].time, channel.getPoints()[i].time);
        EXPECT_EQ(fromBinary.getPoints()[i].value, channel.getPoints()[i].value);
    }
}

TEST(ChannelData, PointBytesAreLittleEndianFileTimeThenDouble) {
    CChannelData channel;
    // The low half of the time comes first in the structure. Its bytes, lowest first, are 1 to 4
    // and those of the high half 5 to 8, so a wrong byte or word order would show.
    channel.addPoint(ChannelPoint{platform::FileTime{0x04030201, 0x08070605}, 1.0});
    const auto record = channel.serialize(88);
    const auto& bytes = record->getBinary(SCOPE_CHANNEL_DATA);
    // 1.0 has the bit pattern 0x3FF0000000000000, so the little-endian double ends in F0 3F.
    const std::vector<std::uint8_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(bytes, expected);
}

TEST(ChannelData, RecordFieldsRoundTripAndRevisionsDecideWhatIsWritten) {
    CChannelData channel;
    channel.setName("Current");
    channel.setAlias("\\root\\Project\\D\\0002 Current");
    channel.setColor(0x00FF00);
    channel.setPositionY(-3);
    channel.setMarkersVisible(1);
    channel.setTriggerEnabled(1);
    channel.setUnitPerDivision(2.5);
    channel.setCurrentValue(-7.25);
    // The third field is the day of week and the fourth the day, so this is day 14 with day of
    // week 0.
    channel.setTime(platform::SystemTime{2021, 3, 0, 14, 9, 8, 7, 654});
    channel.setRingBufferChannelIndex(4);
    channel.setInterpolationStyle(2);

    // An empty channel at 79 writes its points as a binary of length 0.
    auto record = channel.serialize(79);
    // The element is present even without points; a reader at 79 expects it.
    ASSERT_TRUE(record->contains(SCOPE_CHANNEL_DATA));
    EXPECT_TRUE(record->getBinary(SCOPE_CHANNEL_DATA).empty());
    const CChannelData back(record, 79);
    EXPECT_TRUE(back.hasNoPoints());
    EXPECT_EQ(back.getFirstPoint(), nullptr);
    EXPECT_EQ(back.getName(), "Current");
    EXPECT_EQ(back.getAlias(), "\\root\\Project\\D\\0002 Current");
    EXPECT_EQ(back.getColor(), 0x00FF00u);
    EXPECT_EQ(back.getPositionY(), -3);
    EXPECT_EQ(back.getMarkersVisible(), 1u);
    EXPECT_EQ(back.getTriggerEnabled(), 1u);
    EXPECT_EQ(back.getUnitPerDivision(), 2.5);
    EXPECT_EQ(back.getCurrentValue(), -7.25);
    EXPECT_EQ(back.getTime(), (platform::SystemTime{2021, 3, 0, 14, 9, 8, 7, 654}));
    EXPECT_EQ(back.getRingBufferChannelIndex(), 4u);
    EXPECT_EQ(back.getInterpolationStyle(), 2u);
    // The alias has the form of a drive parameter's, but there is no project tree here to find the
    // drive in.
    EXPECT_EQ(back.getSourceParameter(), nullptr);

    // Revision 76 carries no interpolation style; it reads back as 0.
    auto early = channel.serialize(76);
    // The two changes of layout are separate: the style appears from 77, while the points turn
    // into bytes at 79.
    EXPECT_FALSE(early->contains(CHANNEL_INTERPOLATION_STYLE));
    EXPECT_TRUE(early->contains(DATA_POINT_ARRAY));
    EXPECT_EQ(CChannelData(early, 76).getInterpolationStyle(), 0u);
    EXPECT_TRUE(channel.serialize(77)->contains(CHANNEL_INTERPOLATION_STYLE));

    // A new channel's time is the first millisecond of 1601.
    const auto time = CChannelData().serialize(88)->getSubRecord(CHANNEL_TIME_RECORD);
    // FileTime starts at this moment, so a new channel's time is written as a valid calendar time
    // and not as zeros.
    EXPECT_EQ(time->getUnsigned16(YEAR), 1601);
    EXPECT_EQ(time->getUnsigned16(MONTH), 1);
    EXPECT_EQ(time->getUnsigned16(DAY), 1);
    EXPECT_EQ(time->getUnsigned16(MILLISECOND), 0);
}

TEST(ChannelData, RecordsOfAnotherTagOrWithoutPointsAreRefused) {
    auto wrong = std::make_shared<tlv::Record>(CHANNEL_RECORD);
    // The inner handler checks the message and then throws again, because EXPECT_THROW has to see
    // the exception leave the statement.
    EXPECT_THROW(
        try { CChannelData(wrong, 88); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Invalid record type at CChannelData::CChannelData( tlv::RecordConstPtr channelDataRecord )");
            throw;
        },
        std::runtime_error);
    // Points written below 79 are no binary element.
    EXPECT_THROW(CChannelData(channelWithPoints(1).serialize(78), 79), tlv::Error);
}

TEST(ChannelData, BinaryPointsWithATrailingPartKeepOnlyTheWholePoints) {
    auto record = channelWithPoints(2).serialize(88);
    std::vector<std::uint8_t> bytes = record->getBinary(SCOPE_CHANNEL_DATA);
    // 31 bytes are one whole point of 16 and 15 bytes of a second one. The rest is dropped without
    // an error.
    bytes.resize(16 + 15);
    record->setBinary(SCOPE_CHANNEL_DATA, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const CChannelData back(record, 88);
    ASSERT_EQ(back.getPointCount(), 1u);
    EXPECT_EQ(back.getPoints()[0].value, 1.0);
}

TEST(ChannelData, OldStateKeepsPointDigitsAndLeavesTheStreamAt20Digits) {
    CChannelData first = channelWithPoints(0);
    // 0.1 has no exact double, so its digits show the precision in use: 20 significant digits give
    // 0.10000000000000000555.
    first.addPoint(ChannelPoint{platform::FileTime::fromTicks(Base), 0.1});
    CChannelData second;
    second.setName("b");
    second.setAlias("a");
    second.setUnitPerDivision(0.1);

    // Both channels go into one stream, because the precision set for the first one's points stays
    // in force for the second one's scale.
    CState state;
    first.getState(state, std::locale::classic(), 35, nullptr);
    second.getState(state, std::locale::classic(), 35, nullptr);
    // The 4294967295 between the point and the second name is the first channel's unset ring
    // buffer index, 0xFFFFFFFF.
    const std::string text = state.str();
    // The point's value and the next channel's scale with 20 digits.
    EXPECT_NE(text.find("\t0.10000000000000000555\t4294967295\t1\tb\t1\ta\t0\t0\t0\t0\t0.10000000000000000555\t"),
              std::string::npos)
        << text;

    // Nothing separates the channels in the text, so the first reading has to stop exactly at its
    // end or the second one would start in the wrong field.
    CState in(text);
    CChannelData a;
    a.setState(in, std::locale::classic(), 35, nullptr);
    CChannelData b;
    b.setState(in, std::locale::classic(), 35, nullptr);
    ASSERT_EQ(a.getPointCount(), 1u);
    EXPECT_EQ(a.getPoints()[0].value, 0.1);
    EXPECT_EQ(a.getPoints()[0].time, platform::FileTime::fromTicks(Base));
    EXPECT_EQ(b.getUnitPerDivision(), 0.1);
    EXPECT_EQ(b.getName(), "b");
}

TEST(ChannelData, OldStateBelow35HasNoRingIndexAndBadPointTimesBecomeZero) {
    CChannelData channel = channelWithPoints(1);
    channel.setRingBufferChannelIndex(6);
    // Version 35 keeps the index, which shows that its loss at 34 comes from the version and not
    // from the channel.
    EXPECT_EQ(readState(stateOf(channel, 35), 35).getRingBufferChannelIndex(), 6u);
    const std::string text = stateOf(channel, 34);
    EXPECT_EQ(readState(text, 34).getRingBufferChannelIndex(), 0xFFFFFFFFu);
    // Without the index field the point after the header is still found.
    EXPECT_EQ(readState(text, 34).getPointCount(), 1u);

    // Month 13 is no calendar time.
    const auto back =
        readState("1\tn\t1\ta\t0\t0\t0\t0\t1\t0\t2020\t1\t1\t0\t0\t0\t0\t1\t2020\t13\t1\t0\t0\t0\t0\t5\t", 34);
    // The point with the impossible time is kept and so is its value; only the time falls back to
    // zero.
    ASSERT_EQ(back.getPointCount(), 1u);
    EXPECT_EQ(back.getPoints()[0].time, platform::FileTime{});
    EXPECT_EQ(back.getPoints()[0].value, 5.0);
}

TEST(ChannelData, PointsInAnyFormTheStreamReadsComeBackAsItReadsThem) {
    // Name and alias with their lengths, the settings and the channel time, up to but not
    // including the point count. The cases append the count and the points.
    const std::string head = "1\tn\t1\ta\t0\t0\t0\t0\t1\t0\t2020\t1\t1\t0\t0\t0\t0\t";
    const std::string time = "2020\t1\t1\t0\t0\t0\t0\t";
    // Accepted are exponents, a bare decimal point, plus signs and a last value without a TAB.
    // "0x10" gives 0, because reading stops at the x. Refused are 1e400, which no double can hold,
    // an exponent without digits, and 70000 in a 16-bit time field.
    const struct {
        std::string points;
        std::vector<double> values;  // empty: the read fails
    } cases[] = {
        {"1\t" + time + "5\t", {5.0}},
        {"2\t" + time + "-2.5e-3\t" + time + "7.\t", {-0.0025, 7.0}},
        {"2\t" + time + "5\t" + time + "+7\t", {5.0, 7.0}},
        {"2\t" + time + "5\t" + time + "6", {5.0, 6.0}},
        {"2\t+2020\t1\t1\t0\t0\t0\t0\t5\t" + time + "6\t", {5.0, 6.0}},
        {"1\t" + time + "0x10\t", {0.0}},
        {"1\t" + time + "1e400\t", {}},
        {"1\t" + time + "1.5e\t", {}},
        {"1\t2020\t1\t1\t0\t0\t0\t70000\t5\t", {}},
    };
    for (const auto& c : cases) {
        // An empty list marks a case that must fail, which works because no successful case has
        // zero points.
        if (c.values.empty()) {
            EXPECT_THROW(readState(head + c.points, 34), std::runtime_error) << c.points;
            continue;
        }
        const auto channel = readState(head + c.points, 34);
        ASSERT_EQ(channel.getPointCount(), c.values.size()) << c.points;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(channel.getPoints()[i].value, c.values[i]) << c.points;
            // All times in a case name the same moment, so a sign in front of the year must make
            // no difference.
            EXPECT_EQ(channel.getPoints()[i].time, channel.getPoints()[0].time) << c.points;
        }
    }
}

// Points read straight from the text against the same text read through the
// stream's operators (a locale equal to the "C" one but not it takes them):
// times, value bits, errors and where the stream stands after the channel.
TEST(ChannelData, PointsReadFromTheTextAreTheOperatorsPoints) {
    const std::string head = "1\tn\t1\ta\t0\t0\t0\t0\t1\t0\t2020\t1\t1\t0\t0\t0\t0\t";
    // These cover padded zeros, the 16-bit limit at 65535 and 65536, a year before FileTime
    // starts, February 30, hour 24, other white space, signs, and letters stuck to a number.
    const std::vector<std::string> times = {
        "2020\t1\t1\t0\t0\t0\t0\t", "2026\t12\t17\t23\t59\t59\t999\t", "02020\t01\t01\t00\t00\t00\t000\t",
        "65535\t12\t31\t0\t0\t0\t0\t", "65536\t1\t1\t0\t0\t0\t0\t", "020200\t1\t1\t0\t0\t0\t0\t",
        "1600\t1\t1\t0\t0\t0\t0\t", "2020\t2\t30\t0\t0\t0\t0\t", "2020\t1\t1\t24\t0\t0\t1000\t",
        " 2020 1  1\n0\r0\v0\f0 ", "+2020\t1\t1\t0\t0\t0\t0\t", "-2020\t1\t1\t0\t0\t0\t0\t",
        "2020x\t1\t1\t0\t0\t0\t0\t", "2020\t1\t1\t0\t0\t0\t0x",
    };
    // These cover both zeros, missing digits, overflow and underflow, the smallest subnormal and
    // the border of the normal doubles, and 9007199254740993, which is 2^53 + 1 and has no exact
    // double.
    const std::vector<std::string> values = {
        "5\t", "-0\t", "0\t", "0.10000000000000000555\t", "-2.5e-3\t", "7.\t", "7.e2\t", ".5\t", "+7\t", "1e\t",
        "1e+\t", "1.5e\t", "0x10\t", "1e400\t", "-1e400\t", "1e-400\t", "0e-400\t", "4.9e-324\t",
        "2.2250738585072011e-308\t", "2.2250738585072014e-308\t", "1.7976931348623157e308\t", "inf\t", "nan\t",
        "-\t", "--1\t", "1.2.3\t", "1,5\t", "1e5x", "3.14159265358979323846264338327950288\t", "12", "",
        "000.000e+000\t", "9007199254740993\t",
    };
    // A plain numpunct follows the "C" rules, but a locale built with it does not compare equal to
    // classic(), which keeps the operators in use. The locale owns the facet and deletes it.
    const std::locale operators(std::locale::classic(), new std::numpunct<char>);
    struct Outcome {
        // Values are kept as bits, because as doubles -0 would equal 0 and a NaN would not equal
        // itself.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> points;
        std::string error;
        testing_support::StreamEnd end;
        bool operator==(const Outcome&) const = default;
    };
    const auto read = [&](const std::string& text, const std::locale& locale) {
        Outcome outcome;
        CChannelData channel;
        CState state(text);
        state.imbue(locale);
        try {
            channel.setState(state, locale, 34, nullptr);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        // Points are collected after an error too, so both ways must also leave the same points
        // behind when the reading breaks off.
        for (const ChannelPoint& point : channel.getPoints()) {
            outcome.points.emplace_back(point.time.ticks(), std::bit_cast<std::uint64_t>(point.value));
        }
        outcome.end = testing_support::endOf(state);
        return outcome;
    };
    for (const auto& time : times) {
        // The word "next" after the points shows whether both ways stop at the same character.
        // With plain points on both sides, a bad field also has to affect the following point in
        // the same way.
        for (const auto& value : values) {
            // The point alone, and between two plain ones.
            for (const std::string& points :
                 {"1\t" + time + value + "next", "3\t2020\t1\t1\t0\t0\t0\t0\t1\t" + time + value +
                                                      "2020\t1\t1\t0\t0\t0\t0\t2\tnext"}) {
                const Outcome plain = read(head + points, std::locale::classic());
                const Outcome streamed = read(head + points, operators);
                EXPECT_TRUE(plain == streamed) << '"' << points << "\" " << plain.points.size() << ' ' << plain.error
                                               << ' ' << plain.end << " against " << streamed.points.size() << ' '
                                               << streamed.error << ' ' << streamed.end;
            }
        }
    }
}

TEST(ChannelData, PointsWrittenInTheDefaultFormAreTheStreamsText) {
    CChannelData channel = channelWithPoints(3);
    for (const double value : {0.1, 1.0 / 3.0, -0.0, 123456789.123, 1e300, -2.5e-310, 5e-324, 1.7976931348623157e308,
                               -1e-5, 1e20, 100.0}) {
        // 86,400,000 milliseconds are one day, so these points fall on a later date than the first
        // three. The values include a negative zero, subnormals and the largest double.
        channel.addPoint(ChannelPoint{platform::FileTime::fromTicks(Base + 86'400'000 * Millisecond), value});
    }
    CState plain;
    channel.getState(plain, std::locale::classic(), 35, nullptr);
    // An adjustment flag changes nothing at width 0 but keeps the stream's
    // own operators at work.
    CState streamed;
    streamed.setf(std::ios::left, std::ios::adjustfield);
    channel.getState(streamed, std::locale::classic(), 35, nullptr);
    EXPECT_EQ(plain.str(), streamed.str());
    // The precision left behind has to match as well, since it decides how the next channel in the
    // stream is written.
    EXPECT_EQ(plain.precision(), streamed.precision());
}

TEST(ChannelData, CountsBeyondTheTextEndTheReadWithAnError) {
    const std::string head = "1\tn\t1\ta\t0\t0\t0\t0\t1\t0\t2020\t1\t1\t0\t0\t0\t0\t";
    // A count with no points after it, a count of 3 followed by one point, and a count that is the
    // very end of the text.
    for (const char* count : {"4294967295\t", "3\t2020\t1\t1\t0\t0\t0\t0\t1\t", "7"}) {
        EXPECT_THROW(readState(head + count, 35), std::runtime_error) << count;
    }
    // Here even the count is missing.
    EXPECT_THROW(readState(head, 35), std::runtime_error);
}

TEST(ChannelData, AnAliasOfDrivePathBackslashIdAndBlankNamesThatDrivesParameter) {
    ProjectTree t;
    auto* drive = foldertest::addChild(*t.project(), "Drive", new DriveStandIn());
    foldertest::addChild(*t.project(), "Plain");
    // The number -1 marks an alias that must not resolve. The drive's name matches in lower case
    // too, but the blank after the id is required, the id must exist in that drive, and the folder
    // must be there and be a drive.
    const struct {
        const char* alias;
        int number;
    } cases[] = {
        {"\\root\\Project\\Drive\\1690 Motor speed", 1690},
        {"\\root\\Project\\drive\\7 x", 7},
        {"\\root\\Project\\Drive\\1690", -1},
        {"1690 Motor speed", -1},
        {"\\root\\Project\\Drive\\ Motor", -1},
        {"\\root\\Project\\Drive\\1691 unknown", -1},
        {"\\root\\Project\\Plain\\1690 x", -1},
        {"\\root\\Project\\Missing\\1690 x", -1},
    };
    for (const auto& c : cases) {
        CChannelData channel;
        channel.setName("n");
        channel.setAlias(c.alias);
        // The new channel knows just the text, so its parameter must have been found from the
        // alias while reading.
        const CChannelData back = readState(stateOf(channel, 35), 35);
        if (c.number == -1) {
            EXPECT_EQ(back.getSourceParameter(), nullptr) << c.alias;
        } else {
            ASSERT_NE(back.getSourceParameter(), nullptr) << c.alias;
            EXPECT_EQ(back.getSourceParameter()->getID().getNumber(), c.number);
            // A copy refers to the same parameter.
            const CChannelData copy = back;
            EXPECT_EQ(copy.getSourceParameter(), back.getSourceParameter());
        }
    }
    // The drive starts with two parameters, and looking up the unknown id 1691 must not have added
    // one.
    EXPECT_EQ(drive->persona->getParameters().size(), 2u);
}

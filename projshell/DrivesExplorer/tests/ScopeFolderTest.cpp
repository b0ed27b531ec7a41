/*
 * Checks that scope folders survive being saved and read back, both as TLV records and as
 * tab-separated text, and that their trigger, drive references and notes follow their rules. The
 * full round trips start from fill(), write the folder at a chosen revision, read the result into
 * a fresh folder and compare it with expectFilled(); the text ones go through stateOf() and
 * readState(). Writing and reading must use the same revision, since the layout, and the losses
 * reported on stderr, depend on it. Tests that compare folder paths or messages naming them build
 * a ProjectTree first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "TLV/TLV_Array.h"
#include "common/SaveNotes.h"
#include "common/tests/ProgressTestUtil.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/DrivesExplorer/tests/ScopeTestUtil.h"

using namespace projectfile;
using namespace scopetest;

namespace {

// Points lie one tick apart and carry their index as value, so three points hold 0, 1 and 2. A
// millisecond is 10,000 ticks and the start time falls on one, which means that only point 0 is on
// a whole millisecond; the tests on dropped time parts rely on this.
CChannelData channel(const std::string& name, const std::string& alias, std::size_t points = 0) {
    CChannelData data;
    data.setName(name);
    data.setAlias(alias);
    for (std::size_t i = 0; i < points; ++i) {
        data.addPoint(ChannelPoint{platform::FileTime::fromTicks(130'000'000'000'000'000ULL + i), double(i)});
    }
    return data;
}

// A scope folder with something other than the defaults in every field.
void fill(CScopeFolder& scope) {
    // expectFilled() repeats these values literally, and some tests search the text for them, so a
    // change here has to be made there too.
    ScopeSettings& s = scope.settings();
    s.channelTypeMode = 1;
    s.ringBufferDrivePath = "\\root\\Project\\Drive";
    s.fullParameterNumber = 1690;
    s.lastChannelId = 9;
    s.secondsPerDivision = 0.25;
    s.pollingRate = 50;
    // Kept above the three points of channel 2, so that a text save does not raise it.
    s.maximumSamples = 2000;
    // Must stay below 256: a record read keeps only the low eight bits of this value.
    s.triggerPosition = 200;
    s.specificPollingRateEnabled = false;
    s.timeFormatSpecifier = 1;
    s.timeFormat = "hh:nn";
    s.cursorStyle = 4;
    // Both pointers have a fraction so that the integer form below revision 33 is visible: 12.5
    // comes back as 12 and 87.25 as 87.
    s.pointer1Position = 12.5;
    s.pointer2Position = 87.25;
    s.cursorColor = 0x123456;
    s.triggerFiredTime = 3.75;
    s.useRingBufferTrigger = 1;
    // The order is type, mode, state, first value, level, second value. Only the first three and
    // the level are stored, so the two values are left at 0.
    scope.trigger() = CScopeMachine{1, 0, 2, 0.0, -4.5, 0.0};
    scope.channels().emplace(2, channel("Speed", "\\root\\Project\\Drive\\1690 Speed", 3));
    scope.channels().emplace(5, channel("Torque", "\\root\\Project\\Drive\\0007 Torque"));
    // In text form these ids read "1690" and "016.3". They are inserted in descending order here,
    // while the map, and so the text, has 16 before 1690.
    scope.ringBufferParameters()[CParameterID(1690, "", -1)] = 3;
    scope.ringBufferParameters()[CParameterID(16, "", 3)] = -1;
}

// An ASSERT in this helper only leaves the helper; the calling test goes on.
void expectFilled(const CScopeFolder& scope) {
    const ScopeSettings& s = scope.settings();
    EXPECT_EQ(s.channelTypeMode, 1u);
    EXPECT_EQ(s.ringBufferDrivePath, "\\root\\Project\\Drive");
    EXPECT_EQ(s.fullParameterNumber, 1690);
    EXPECT_EQ(s.lastChannelId, 9u);
    EXPECT_EQ(s.secondsPerDivision, 0.25);
    EXPECT_EQ(s.pollingRate, 50u);
    EXPECT_EQ(s.maximumSamples, 2000u);
    EXPECT_EQ(s.triggerPosition, 200);
    EXPECT_FALSE(s.specificPollingRateEnabled);
    EXPECT_EQ(s.timeFormatSpecifier, 1);
    EXPECT_EQ(s.timeFormat, "hh:nn");
    EXPECT_EQ(s.cursorStyle, 4);
    EXPECT_EQ(s.pointer1Position, 12.5);
    EXPECT_EQ(s.pointer2Position, 87.25);
    EXPECT_EQ(s.cursorColor, 0x123456u);
    EXPECT_EQ(s.triggerFiredTime, 3.75);
    EXPECT_EQ(s.useRingBufferTrigger, 1u);
    EXPECT_EQ(scope.trigger().type, 1u);
    EXPECT_EQ(scope.trigger().mode, 0u);
    EXPECT_EQ(scope.trigger().state, 2u);
    EXPECT_EQ(scope.trigger().level, -4.5);
    // Stops here on a wrong count, before the at() calls below can throw for a channel that was
    // not read.
    ASSERT_EQ(scope.channels().size(), 2u);
    EXPECT_EQ(scope.channels().at(2).getName(), "Speed");
    EXPECT_EQ(scope.channels().at(2).getPointCount(), 3u);
    EXPECT_EQ(scope.channels().at(5).getAlias(), "\\root\\Project\\Drive\\0007 Torque");
    const std::map<CParameterID, std::int32_t> parameters{{CParameterID(1690, "", -1), 3},
                                                          {CParameterID(16, "", 3), -1}};
    EXPECT_EQ(scope.ringBufferParameters(), parameters);
}

// Takes the direct children only, in the order the record holds them, so a comparison with a list
// checks order as well as presence.
std::vector<std::uint32_t> tagsOf(const tlv::Record& record) {
    std::vector<std::uint32_t> tags;
    for (const auto& child : record.children()) {
        tags.push_back(child->tag().value());
    }
    return tags;
}

// The revision has to be the one the text was written at, because fields are read by position. An
// exception from setState passes to the caller, which the tests on damaged texts depend on.
std::unique_ptr<CScopeFolder> readState(const std::string& text, int revision) {
    auto scope = std::make_unique<CScopeFolder>();
    CState state(text);
    scope->setState(state, std::locale::classic(), revision, nullptr);
    return scope;
}

}  // namespace

// State 3 is the triggered state. Only a machine in state 2 is moved there by a crossing of the
// level; with mode 1 it is reached without one.
TEST(ScopeTrigger, ANewScopeIsTriggeredAndTheLevelRuleFollowsTheEdgeType) {
    EXPECT_EQ(CScopeFolder().trigger().state, 3u);
    EXPECT_EQ(CScopeFolder().getType(), 14);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The level is fixed at 2.0, so 1.0 to 3.0 is a rising crossing and 3.0 to 1.0 a falling one.
    // Type 1 reacts to the rising one, type 0 to the falling one and type 2 to neither here. The
    // row with type 7 and mode 1 starts at state 0 and still ends at 3. A NaN on either side
    // leaves state 2.
    const struct {
        std::uint32_t type;
        std::uint32_t mode;
        std::uint32_t state;
        double first;
        double second;
        std::uint32_t expected;
    } cases[] = {
        {1, 0, 2, 1.0, 3.0, 3}, {0, 0, 2, 1.0, 3.0, 2}, {2, 0, 2, 1.0, 3.0, 2}, {0, 0, 2, 3.0, 1.0, 3},
        {1, 0, 1, 1.0, 3.0, 1}, {7, 1, 0, 1.0, 3.0, 3}, {1, 0, 2, nan, 3.0, 2}, {0, 0, 2, 3.0, nan, 2},
    };
    for (const auto& c : cases) {
        CScopeMachine machine{c.type, c.mode, c.state, c.first, 2.0, c.second};
        machine.update();
        EXPECT_EQ(machine.state, c.expected) << c.type << " " << c.mode << " " << c.first << " " << c.second;
    }
    // A NaN level compares false with both values, so the machine has to keep waiting.
    CScopeMachine nanLevel{1, 0, 2, 1.0, nan, 3.0};
    nanLevel.update();
    EXPECT_EQ(nanLevel.state, 2u);
}

TEST(ScopeTrigger, RecordAndTextHoldTheFourStoredFields) {
    // The first and second values, 9.0 and 8.0, are set so that their absence from the stored form
    // can be seen: the machine read back has a first value of 0.0.
    const CScopeMachine machine{1, 0, 2, 9.0, 2.5, 8.0};
    CScopeMachine back;
    back.deserialize(machine.serialize());
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.mode, 0u);
    EXPECT_EQ(back.state, 2u);
    EXPECT_EQ(back.level, 2.5);
    EXPECT_EQ(back.firstValue, 0.0);
    EXPECT_EQ(stateOf(machine, 60), "1\t0\t2\t2.5\t");
    // A record with another tag is refused instead of being read as a trigger.
    EXPECT_THROW(back.deserialize(std::make_shared<tlv::Record>(FOLDER_DATA_RECORD)), std::runtime_error);
}

// The same twenty rows, in ascending tag order, are expected at both revisions.
TEST(ScopeFolderRecord, AllRowsAreWrittenAtEveryTlvRevisionAndReadBack) {
    for (std::uint32_t revision : {76u, 88u}) {
        testing_support::TempFolder folder;
        tlv::RecordPtr written;
        {
            ProjectTree t;
            auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
            fill(*scope);
            foldertest::addChild(*t.project(), "Empty scope", new CScopeFolder());
            Writer writer(revision, nullptr);
            written = t.tree.serialize(writer);

            // The folder is serialized a second time on its own, which gives direct access to its
            // data record without searching the tree's record.
            Writer again(revision, nullptr);
            const auto data = scope->doFolderDataSerialize(again);
            EXPECT_EQ(tagsOf(*data),
                      (std::vector<std::uint32_t>{0x0200'0078, 0x0300'0077, 0x0300'007f, 0x0400'0070, 0x0400'0072,
                                                  0x0400'0083, 0x0500'006b, 0x0500'006d, 0x0500'006e, 0x0500'006f,
                                                  0x0500'0075, 0x0500'007e, 0x0500'0082, 0x0500'00a8, 0x0700'0071,
                                                  0x0700'007d, 0x0a00'006c, 0x0a00'0073, 0x0a00'0074, 0x0a00'0076}));
            // An empty scope writes its two arrays as well, with size 0, so the row count stays at
            // 20. Index 1 is the second folder added above.
            const auto empty =
                dynamic_cast<CScopeFolder*>(t.project()->getSubfolders()[1])->doFolderDataSerialize(again);
            EXPECT_EQ(tagsOf(*empty).size(), 20u);
            EXPECT_EQ(empty->getSubArray(CHANNEL_ARRAY)->size(), 0u);
            EXPECT_EQ(empty->getSubArray(RINGBUFFER_PARAMETER_ARRAY)->size(), 0u);
        }
        // The tree that was written has been destroyed with the block above, so what is compared
        // below can only come from the record.
        ProjectTree t;
        auto reader = foldertest::readBack(folder, {written}, nullptr, revision);
        t.tree.deserialize(*reader);
        const auto children = t.project()->getSubfolders();
        ASSERT_EQ(children.size(), 2u) << revision;
        auto* scope = dynamic_cast<CScopeFolder*>(children[0]);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->getName(), "Scope");
        expectFilled(*scope);
        auto* empty = dynamic_cast<CScopeFolder*>(children[1]);
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->channels().empty());
        // The untouched scope brings back its default time format, which shows that the filled
        // scope's "hh:nn" did not leak into it.
        EXPECT_EQ(empty->settings().timeFormat, "hh:nn:ss:zzz");
    }
}

// Covers three rules of the record read: a missing sample count is taken from the channel with the
// most points, the trigger position is cut to eight bits, and of two channels with one id the
// first is kept.
TEST(ScopeFolderRecord, ReadingTakesSamplesFromChannelsTriggerPositionsLowBitsAndFirstChannels) {
    testing_support::TempFolder folder;
    foldertest::TestContext context;
    auto reader = foldertest::readBack(folder, {}, nullptr, 88);
    CScopeFolder source;
    source.channels().emplace(1, channel("a", "x\\1 a", 500));
    source.channels().emplace(2, channel("b", "x\\2 b", 1500));
    Writer writer(88, nullptr);
    const auto written = source.doFolderDataSerialize(writer);

    // Without SCOPE_MAXIMUM_NUMBER_OF_SAMPLES, with TRIGGER_POSITION 300 and
    // channel 1 twice.
    auto record = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    // Starts from a complete record because a missing required row would end the read with an
    // error. The elements are cloned, so the changes below leave the written record intact for the
    // second read.
    for (const auto& child : written->children()) {
        if (child->tag() != SCOPE_MAXIMUM_NUMBER_OF_SAMPLES && child->tag() != CHANNEL_ARRAY) {
            record->setTriplet(child->clone());
        }
    }
    record->setUnsigned32(TRIGGER_POSITION, 300);
    auto channels = std::make_shared<tlv::Array>(CHANNEL_ARRAY);
    // Id 1 comes again at the end under another name; a read in which later entries overwrite
    // earlier ones would yield "repeated".
    for (const auto& [id, name] : {std::pair{1, "first"}, std::pair{2, "b"}, std::pair{1, "repeated"}}) {
        auto element = std::make_shared<tlv::Record>(CHANNEL_RECORD);
        element->setSigned32(CHANNEL_ID, id);
        element->setSubRecord(channel(name, "x\\1 a", id == 2 ? 1500 : 500).serialize(88));
        channels->push_back(element);
    }
    record->setArray(channels);

    CScopeFolder scope;
    scope.doFolderDataDeserialize(record, *reader);
    // The largest channel has 1500 points, so 1500 stands in for the absent element.
    EXPECT_EQ(scope.settings().maximumSamples, 1500u);
    // 300 is 256 + 44, and the low eight bits leave 44.
    EXPECT_EQ(scope.settings().triggerPosition, 44);
    ASSERT_EQ(scope.channels().size(), 2u);
    EXPECT_EQ(scope.channels().at(1).getName(), "first");

    // With the element present it is taken as stored.
    CScopeFolder stored;
    stored.doFolderDataDeserialize(written, *reader);
    // The record keeps the default of 1000 although channel 2 has 1500 points. Unlike the text
    // form, it does not raise the count to fit the channels.
    EXPECT_EQ(stored.settings().maximumSamples, 1000u);

    // Another tag, and a missing required row.
    EXPECT_THROW(stored.doFolderDataDeserialize(std::make_shared<tlv::Record>(CHANNEL_RECORD), *reader),
                 std::runtime_error);
    // An empty record has the right tag but none of the rows, so it fails with tlv::Error and not
    // with the tag error above.
    auto missing = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    EXPECT_THROW(CScopeFolder().doFolderDataDeserialize(missing, *reader), tlv::Error);
}

TEST(ScopeFolderState, RoundTripsFromRevision35WithRingBufferIdTexts) {
    foldertest::TestContext context;
    CScopeFolder scope;
    scope.setName("Scope 1");
    scope.setExpanded(true);
    fill(scope);
    const std::string text = stateOf(scope, 40);
    // Strings are preceded by their length: 7 for "Scope 1" and 5 for "hh:nn". After the name come
    // the expanded flag, the last channel id 9, seconds per division, polling rate, sample count,
    // trigger position, the polling flag and the time format specifier.
    EXPECT_EQ(text.rfind("CScopeFolder\t7\tScope 1\t1\t9\t0.25\t50\t2000\t200\t0\t1\t5\thh:nn\t4\t12.5\t87.25\t", 0),
              0u)
        << text;
    // The ring-buffer ids in their text form, ascending.
    EXPECT_NE(text.find("\t2\t5\t016.3\t-1\t4\t1690\t3\t1\t1690\t"), std::string::npos) << text;
    auto back = readState(text, 40);
    EXPECT_EQ(back->getName(), "Scope 1");
    EXPECT_TRUE(back->isExpanded());
    expectFilled(*back);
}

TEST(ScopeFolderState, PointersAreIntegersBelow33AndRingBufferFieldsStartAt35) {
    foldertest::TestContext context;
    CScopeFolder scope;
    fill(scope);
    const std::string at32 = stateOf(scope, 32);
    // The pointers stand between cursor style 4 and the cursor colour, which is written in
    // decimal: 0x123456 is 1193046.
    EXPECT_NE(at32.find("\t4\t12\t87\t1193046\t"), std::string::npos) << at32;
    auto back32 = readState(at32, 32);
    EXPECT_EQ(back32->settings().pointer1Position, 12.0);
    EXPECT_EQ(back32->settings().pointer2Position, 87.0);
    EXPECT_EQ(back32->settings().cursorColor, 0x123456u);
    EXPECT_EQ(back32->channels().size(), 2u);

    // 33 is the first revision that keeps the fractions.
    auto back33 = readState(stateOf(scope, 33), 33);
    EXPECT_EQ(back33->settings().pointer1Position, 12.5);
    EXPECT_EQ(back33->settings().pointer2Position, 87.25);

    // At 34 the text ends with the channels.
    const std::string at34 = stateOf(scope, 34);
    // The tab at the end matters: the channel aliases also contain this path, but there a
    // backslash follows it. Only the ring-buffer drive field would match.
    EXPECT_EQ(at34.find("\\root\\Project\\Drive\t"), std::string::npos);
    EXPECT_EQ(at34.find("016.3"), std::string::npos);
    auto back34 = readState(at34, 34);
    // Fields that the revision does not store come back with their defaults, not with the values
    // from fill().
    EXPECT_EQ(back34->settings().ringBufferDrivePath, "");
    EXPECT_TRUE(back34->ringBufferParameters().empty());
    EXPECT_EQ(back34->settings().channelTypeMode, 0u);
    EXPECT_EQ(back34->settings().fullParameterNumber, -1);
}

TEST(ScopeFolderState, ChannelsWithoutAliasAreDroppedAndAnEmptyScopeHasChannelTypeMode0) {
    foldertest::TestContext context;
    CScopeFolder scope;
    fill(scope);
    scope.channels().emplace(7, channel("Unnamed alias", ""));
    // A channel with an alias but no name is dropped as well.
    scope.channels().emplace(8, channel("", "\\x\\1 y"));
    auto back = readState(stateOf(scope, 40), 40);
    EXPECT_EQ(back->channels().size(), 2u);
    EXPECT_EQ(back->channels().count(7), 0u);
    EXPECT_EQ(back->channels().count(8), 0u);
    // The two channels from fill() remain, so the mode is still kept as 1.
    EXPECT_EQ(back->settings().channelTypeMode, 1u);

    // The folder itself still has mode 1; without channels the read gives 0 all the same.
    scope.channels().clear();
    EXPECT_EQ(readState(stateOf(scope, 40), 40)->settings().channelTypeMode, 0u);
}

TEST(ScopeFolderState, TheLargestChannelRaisesTheWrittenSampleCount) {
    foldertest::TestContext context;
    CScopeFolder scope;
    // 1200 points exceed the default sample count of 1000, so the larger number is what a reader
    // of the text gets.
    scope.channels().emplace(1, channel("a", "b", 1200));
    EXPECT_EQ(readState(stateOf(scope, 40), 40)->settings().maximumSamples, 1200u);
}

namespace {

// Equal, or both NaN of one sign.
bool sameReal(double a, double b) {
    return a == b ? std::signbit(a) == std::signbit(b)
                  : std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
}

}  // namespace

// Uses 33, the first revision with fractional pointers, and 75, which also has the ring-buffer
// fields, so both text layouts are covered.
TEST(ScopeFolderState, EveryRealComesBackAsItWasInfinitiesAndNaNsToo) {
    foldertest::TestContext context;
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {inf,
                             -inf,
                             nan,
                             -nan,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             0.1,
                             1.0 / 3.0,
                             -0.0};
    for (const double value : values) {
        for (const int revision : {33, 75}) {
            CScopeFolder scope;
            fill(scope);
            ScopeSettings& s = scope.settings();
            s.secondsPerDivision = value;
            s.pointer1Position = value;
            // Negating some of the fields puts both signs of the value into one text, including
            // both signs of NaN and zero.
            s.pointer2Position = -value;
            s.triggerFiredTime = value;
            scope.trigger().level = value;
            CChannelData& speed = scope.channels().at(2);
            speed.setUnitPerDivision(value);
            speed.setCurrentValue(-value);
            // Between points of the plain form.
            speed.addPoint(ChannelPoint{platform::FileTime::fromTicks(130'000'000'000'010'000ULL), value});
            speed.addPoint(ChannelPoint{platform::FileTime::fromTicks(130'000'000'000'020'000ULL), 7.5});
            const std::string text = stateOf(scope, revision);
            std::unique_ptr<CScopeFolder> back;
            // The ASSERT leaves the test on an exception; otherwise back would still be null when
            // it is dereferenced below.
            ASSERT_NO_THROW(back = readState(text, revision)) << value << " at " << revision << ": " << text;
            const ScopeSettings& b = back->settings();
            EXPECT_PRED2(sameReal, b.secondsPerDivision, value) << revision << ": " << text;
            EXPECT_PRED2(sameReal, b.pointer1Position, value) << revision;
            EXPECT_PRED2(sameReal, b.pointer2Position, -value) << revision;
            EXPECT_PRED2(sameReal, b.triggerFiredTime, value) << revision;
            EXPECT_PRED2(sameReal, back->trigger().level, value) << revision;
            ASSERT_EQ(back->channels().count(2), 1u);
            const CChannelData& speedBack = back->channels().at(2);
            EXPECT_PRED2(sameReal, speedBack.getUnitPerDivision(), value) << revision;
            EXPECT_PRED2(sameReal, speedBack.getCurrentValue(), -value) << revision;
            ASSERT_EQ(speedBack.getPointCount(), 5u);
            EXPECT_PRED2(sameReal, speedBack.getPoints()[3].value, value) << revision;
            EXPECT_EQ(speedBack.getPoints()[4].value, 7.5) << revision;
            // The rest of the text is read as before.
            EXPECT_EQ(b.maximumSamples, 2000u);
            EXPECT_EQ(back->channels().size(), 2u);
            // The parameter number is stored from revision 35 on, so at 33 the default of -1 is
            // expected.
            EXPECT_EQ(b.fullParameterNumber, revision >= 35 ? 1690 : -1);
        }
    }
}

// Up to six significant digits give the value back for 0.25, 1 and 123456, and these keep the
// short form. 1234567 would become 1.23457e+06 with six digits and so has to be written in full.
TEST(ScopeFolderState, SecondsPerDivisionKeepTheirBytesUnlessSixDigitsLoseTheValue) {
    foldertest::TestContext context;
    const std::pair<double, const char*> cases[] = {
        {0.25, "\t0.25\t"},           {1.0, "\t1\t"},
        {123456.0, "\t123456\t"},     {1.7976931348623157e308, "\t1.7976931348623157e+308\t"},
        {0.1234567, "\t0.1234567\t"}, {1234567.0, "\t1234567\t"},
    };
    for (const auto& [value, written] : cases) {
        CScopeFolder scope;
        scope.settings().secondsPerDivision = value;
        const std::string text = stateOf(scope, 75);
        // An unnamed, collapsed scope begins with name length 0, an empty name, 0 for expanded and
        // 1 for the last channel id. The expected number brings its own tabs, and the 100 after it
        // is the default polling rate.
        EXPECT_EQ(text.find(std::string("CScopeFolder\t0\t\t0\t1") + written + "100\t"), 0u) << text;
        EXPECT_EQ(readState(text, 75)->settings().secondsPerDivision, value) << text;
    }
}

// A text save raises a sample count that is below the points of a channel and says so on stderr.
// With five points, 0 and 4 are raised to 5 with a message, while 5 and 1000 are kept silently.
TEST(ScopeFolderState, ASampleCountBelowAChannelsPointsIsSaidAtTheSave) {
    ProjectTree t;
    auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
    CChannelData five = channel("Speed", "\\root\\Project\\Drive\\1690 Speed");
    for (std::uint64_t i = 0; i < 5; ++i) {
        // 10,000 ticks put the points a whole millisecond apart. Closer points would add the
        // message about lost time parts and break the exact comparison below.
        five.addPoint(ChannelPoint{platform::FileTime::fromTicks(130'000'000'000'000'000ULL + i * 10'000), 1.0});
    }
    scope->channels().emplace(1, five);
    for (const std::uint32_t samples : {0u, 4u, 5u, 1000u}) {
        scope->settings().maximumSamples = samples;
        // The capture surrounds only the save, so output from the later read cannot mix into it.
        testing::internal::CaptureStderr();
        const std::string text = stateOf(*scope, 75);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::uint32_t kept = std::max(samples, 5u);
        EXPECT_EQ(readState(text, 75)->settings().maximumSamples, kept);
        EXPECT_EQ(said, samples == kept ? std::string()
                                        : "Scope folder \"\\root\\Project\\Scope\": revision 75 keeps no maximum "
                                          "number of samples below the points of a channel: " +
                                              std::to_string(samples) + " is saved as 5.\n");
    }
}

TEST(ScopeFolderState, PointTimesBelowAMillisecondAreSaidWhereTheRevisionDropsThem) {
    ProjectTree t;
    auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
    // Points 1 and 2 lie between milliseconds; point 0 on one.
    scope->channels().emplace(1, channel("Speed", "\\root\\Project\\Drive\\1690 Speed", 3));
    // Its single point lies on a whole millisecond, so no line is expected for this channel.
    scope->channels().emplace(2, channel("Torque", "\\root\\Project\\Drive\\0007 Torque", 1));
    // Zero forces the message about the sample count too, which lets the order of the two messages
    // be checked.
    scope->settings().maximumSamples = 0;
    const auto line = [](int revision) {
        return "Scope folder \"\\root\\Project\\Scope\", channel \"Speed\": revision " + std::to_string(revision) +
               " keeps the times of points to the millisecond: 2 of 3 points lose their part below a millisecond.\n";
    };
    const std::string samples =
        "Scope folder \"\\root\\Project\\Scope\": revision 75 keeps no maximum number of "
        "samples below the points of a channel: 0 is saved as 3.\n";
    testing::internal::CaptureStderr();
    const std::string text = stateOf(*scope, 75);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), samples + line(75));
    // Point 1 was one tick past the millisecond and comes back exactly on it.
    EXPECT_EQ(readState(text, 75)->channels().at(1).getPoints()[1].time.ticks(), 130'000'000'000'000'000ULL);

    // Records report lost time parts below revision 79 and nothing from there on. The sample count
    // of 0 is not mentioned, since a record does not raise it.
    for (const std::uint32_t revision : {76u, 78u, 79u, 88u}) {
        Writer writer(revision, nullptr);
        testing::internal::CaptureStderr();
        scope->doFolderDataSerialize(writer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), revision < 79 ? line(static_cast<int>(revision)) : "")
            << revision;
    }

    // An archive writes the project twice at one revision: said once.
    testing::internal::CaptureStderr();
    {
        // Within this scope the record and the text both lose the same time parts, yet the line is
        // expected once. It comes first because the record is written first; only the text adds
        // the message about the sample count.
        const SaveNotesScope notes;
        Writer writer(77, nullptr);
        scope->doFolderDataSerialize(writer);
        stateOf(*scope, 77);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line(77) +
                  "Scope folder \"\\root\\Project\\Scope\": revision 77 keeps no "
                  "maximum number of samples below the points of a channel: "
                  "0 is saved as 3.\n");
}

// Points written as an array (76 to 78) are at most 40,000 a channel: the
// first ones are left out, and the save says so.
TEST(ScopeFolderState, PointsPastWhatAnArrayHoldsAreSaidWhereTheRevisionDropsThem) {
    ProjectTree t;
    auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
    // Two points more than the limit, against exactly the limit in the next channel, so that the
    // boundary itself is tested.
    scope->channels().emplace(1, channel("Speed", "\\root\\Project\\Drive\\1690 Speed", 40'002));
    scope->channels().emplace(2, channel("Torque", "\\root\\Project\\Drive\\0007 Torque", 40'000));
    // Higher than both channels, so the sample count plays no part here.
    scope->settings().maximumSamples = 50'000;
    for (const std::uint32_t revision : {78u, 79u}) {
        Writer writer(revision, nullptr);
        testing::internal::CaptureStderr();
        scope->doFolderDataSerialize(writer);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string line = "Scope folder \"\\root\\Project\\Scope\", channel \"Speed\": revision " +
                                 std::to_string(revision) +
                                 " holds the last 40000 points of a channel: the first 2 of 40002 points are left out.\n";
        // A search is used instead of an exact comparison because these points are one tick apart,
        // and revision 78 also reports their lost time parts.
        EXPECT_EQ(said.find(line) != std::string::npos, revision < 79) << said;
        EXPECT_EQ(said.find("\"Torque\": revision " + std::to_string(revision) + " holds"), std::string::npos) << said;
    }
}

TEST(ScopeFolderState, CountsBeyondTheTextEndTheReadWithAnError) {
    foldertest::TestContext context;
    CScopeFolder scope;
    fill(scope);
    const std::string text = stateOf(scope, 40);
    // The channel count, and the ring-buffer parameter count, made huge.
    const std::string channelCount = "\t2\t2\t5\tSpeed";
    const auto at = text.find(channelCount);
    ASSERT_NE(at, std::string::npos);
    std::string hugeChannels = text;
    // Replaces the tab and the count digit. 4000000000 still fits an unsigned 32-bit number, so it
    // is the count that has to be refused, not the parsing of it.
    hugeChannels.replace(at, 2, "\t4000000000");
    EXPECT_THROW(readState(hugeChannels, 40), std::runtime_error);
    std::string moreChannels = text;
    // One more than are present: the read then takes the fields after the channels for a third one
    // and must fail on them.
    moreChannels.replace(at, 2, "\t3");
    EXPECT_THROW(readState(moreChannels, 40), std::runtime_error);

    const std::string parameterCount = "\t1\t2\t5\t016.3";
    const auto rp = text.find(parameterCount);
    ASSERT_NE(rp, std::string::npos);
    std::string hugeParameters = text;
    // The four characters replaced are a tab, the 1 before the count, a tab and the count 2. Only
    // the count changes, to the largest unsigned 32-bit value.
    hugeParameters.replace(rp, 4, "\t1\t4294967295");
    EXPECT_THROW(readState(hugeParameters, 40), std::runtime_error);
    // A text cut anywhere in the channels fails instead of reading garbage.
    EXPECT_THROW(readState(text.substr(0, text.find("Torque")), 40), std::runtime_error);
}

// The drive part of an alias is what stands before its last backslash, and it must equal the old
// path as a whole. "\root\AB" only shares a beginning with "\root\A", and "\root\A\X" is a
// different folder, so both stay.
TEST(ScopePathChange, AliasesWhoseDrivePartIsTheOldPathFollowIt) {
    ProjectTree t;
    CScopeFolder scope;
    scope.channels().emplace(1, channel("a", "\\root\\A\\Speed"));
    scope.channels().emplace(2, channel("b", "\\root\\AB\\Speed"));
    scope.channels().emplace(3, channel("c", "\\root\\A\\X\\Speed"));
    scope.settings().ringBufferDrivePath = "\\root\\A";
    scope.replaceDrivePath("\\root\\A", "\\root\\B");
    EXPECT_EQ(scope.channels().at(1).getAlias(), "\\root\\B\\Speed");
    EXPECT_EQ(scope.channels().at(2).getAlias(), "\\root\\AB\\Speed");
    EXPECT_EQ(scope.channels().at(3).getAlias(), "\\root\\A\\X\\Speed");
    // The ring-buffer drive follows only in channel type mode 1.
    EXPECT_EQ(scope.settings().ringBufferDrivePath, "\\root\\A");
    scope.settings().channelTypeMode = 1;
    scope.replaceDrivePath("\\root\\A", "\\root\\B");
    EXPECT_EQ(scope.settings().ringBufferDrivePath, "\\root\\B");
}

TEST(ScopePathChange, RenamingANetworkFolderMovesTheAliasesOfItsDrive) {
    ProjectTree t;
    auto* plant = foldertest::addChild(*t.network(), "Plant");
    auto* drive = foldertest::addChild(*plant, "Drive", new DriveStandIn());
    // The first call only remembers the current path. Without it, the rename below would be taken
    // as the first path seen and no reference would be moved.
    drive->refreshPath();
    auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
    // One scope lies outside the renamed branch and one below the drive itself; the references of
    // both have to move.
    auto* nested = foldertest::addChild(*drive, "Scope below", new CScopeFolder());
    for (CScopeFolder* s : {scope, nested}) {
        s->channels().emplace(1, channel("a", "\\root\\IDS_NETWORK\\Plant\\Drive\\1690 Speed"));
        s->channels().emplace(2, channel("b", "\\root\\IDS_NETWORK\\Other\\1690 Speed"));
        s->settings().channelTypeMode = 1;
        s->settings().ringBufferDrivePath = "\\root\\IDS_NETWORK\\Plant\\Drive";
    }

    // The drive keeps its own name and only an ancestor is renamed, so the change has to reach the
    // drive through its path.
    plant->setName("Hall");
    for (CScopeFolder* s : {scope, nested}) {
        EXPECT_EQ(s->channels().at(1).getAlias(), "\\root\\IDS_NETWORK\\Hall\\Drive\\1690 Speed");
        EXPECT_EQ(s->channels().at(2).getAlias(), "\\root\\IDS_NETWORK\\Other\\1690 Speed");
        EXPECT_EQ(s->settings().ringBufferDrivePath, "\\root\\IDS_NETWORK\\Hall\\Drive");
        EXPECT_EQ(s->resolveRingBufferDrive(), drive);
    }

    // A second rename, one level higher, works only if the drive remembered the path from the
    // first one.
    t.network()->setName("Net");
    for (CScopeFolder* s : {scope, nested}) {
        EXPECT_EQ(s->channels().at(1).getAlias(), "\\root\\Net\\Hall\\Drive\\1690 Speed");
        EXPECT_EQ(s->settings().ringBufferDrivePath, "\\root\\Net\\Hall\\Drive");
    }
}

TEST(ScopeRingBufferDrive, ResolvesOnlyDriveFoldersInTheTreeAndTakesTheirCurrentPath) {
    ProjectTree t;
    auto* drive = foldertest::addChild(*t.project(), "Drive", new DriveStandIn());
    foldertest::addChild(*t.project(), "Plain");
    CScopeFolder scope;
    // The lookup ignores case, and a successful one replaces the stored path with the spelling
    // used in the tree.
    scope.settings().ringBufferDrivePath = "\\ROOT\\project\\DRIVE";
    EXPECT_EQ(scope.resolveRingBufferDrive(), drive);
    EXPECT_EQ(scope.settings().ringBufferDrivePath, "\\root\\Project\\Drive");
    // Cached: a renamed drive is still found, under its new path.
    drive->setName("Renamed");
    EXPECT_EQ(scope.resolveRingBufferDrive(), drive);
    EXPECT_EQ(scope.settings().ringBufferDrivePath, "\\root\\Project\\Renamed");
    // Gone from the tree: looked up again and not found.
    t.project()->destroySubfolder(drive);
    EXPECT_EQ(scope.resolveRingBufferDrive(), nullptr);

    // The folder exists but is no drive folder: nothing is resolved, and the stored path is left
    // as it was.
    scope.settings().ringBufferDrivePath = "\\root\\Project\\Plain";
    EXPECT_EQ(scope.resolveRingBufferDrive(), nullptr);
    EXPECT_EQ(scope.settings().ringBufferDrivePath, "\\root\\Project\\Plain");
}

TEST(ScopeNotes, AreNumberedFromTheScopeFoldersCounterWithDateAndTime) {
    ProjectTree t;
    t.tree.createFolder("\\root\\Project", 14, "Scope");
    for (int i = 0; i < 3; ++i) {
        // The empty name does not survive: inside a scope a note is named from the counter, which
        // starts at 0, and the current time.
        t.tree.createFolder("\\root\\Project\\Scope", 32, "");
    }
    const auto notes = CFolderTree::findFolder("\\root\\Project\\Scope", t.tree.getRootFolder())->getSubfolders();
    ASSERT_EQ(notes.size(), 3u);
    // The time differs from run to run, so only its shape is checked; the number 2 is fixed for
    // the third note.
    const std::regex form(R"(Note 2: \d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(notes[2]->getName(), form)) << notes[2]->getName();
    EXPECT_EQ(notes[0]->getName().rfind("Note 0: ", 0), 0u);
    EXPECT_EQ(notes[2]->getType(), 32);

    // Outside a scope folder the note keeps the name it was made with.
    t.tree.createFolder("\\root\\Project", 32, "Loose");
    EXPECT_TRUE(t.project()->hasSubfolderNamed("Loose"));
}

// Leaving a note out at revision 76 counts as a skip, not as a failed save, so the handler
// receives nothing.
TEST(ScopeNotes, AreLeftOutBelowRevision77AndKeepTheirTextFrom77) {
    ProjectTree t;
    auto* scope = foldertest::addChild(*t.project(), "Scope", new CScopeFolder());
    auto* note = foldertest::addChild(*scope, "Note 0", new CScopeNoteFolder());
    note->setNote("Motor hot at 12:00");
    {
        auto handler = std::make_shared<foldertest::RecordingHandler>();
        Writer writer(76, handler);
        progresstest::CapturedOutput output;
        const auto record = t.tree.serialize(writer);
        EXPECT_NE(output.text().find("Skipping Folder"), std::string::npos) << output.text();
        const auto scopeRecord =
            record->getSubArray(FOLDER_ARRAY)->getRecord(0)->getSubArray(FOLDER_ARRAY)->getRecord(0);
        // The note was the only child, and with it gone the scope's record has no folder array at
        // all rather than an empty one.
        EXPECT_FALSE(scopeRecord->contains(FOLDER_ARRAY));
        // Its own line says it is left out; nothing failed.
        EXPECT_TRUE(handler->entries.empty());
        EXPECT_EQ(output.text().find("Failed To Save Folder"), std::string::npos) << output.text();
    }
    testing_support::TempFolder folder;
    Writer writer(77, nullptr);
    const auto written = t.tree.serialize(writer);
    ProjectTree again;
    auto reader = foldertest::readBack(folder, {written}, nullptr, 77);
    again.tree.deserialize(*reader);
    auto* back = dynamic_cast<CScopeNoteFolder*>(
        CFolderTree::findFolder("\\root\\Project\\Scope\\Note 0", again.tree.getRootFolder()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getNote(), "Motor hot at 12:00");
    // The text form carries nothing of a note; its content travels only in the record.
    EXPECT_EQ(stateOf(*back, 60), "");
}

// The type number and the class name must lead to the same kind of folder. The unique_ptr takes
// over the raw pointer the factory returns.
TEST(ScopeFactory, BuildsScopeAndNoteFoldersByNumberAndClassName) {
    for (const auto& [type, name] : {std::pair{14u, "CScopeFolder"}, std::pair{32u, "CScopeNoteFolder"}}) {
        std::unique_ptr<IFolder> byType(CFolderFactory::createFolderOfType(type));
        EXPECT_EQ(byType->getType(), static_cast<int>(type));
        std::unique_ptr<IFolder> byName(CFolderFactory::createFolder(name));
        EXPECT_EQ(byName->getType(), static_cast<int>(type));
    }
}

/*
 * Tests the alarm folder, which keeps sets of alarm, warning and fault records and exchanges them
 * with the lists of the persona above it. Collecting turns persona entries into records, pushing
 * turns a record into one entry for each set bit of its word, and the state text stores the
 * records in one of two layouts, chosen by version. The tests build records or persona entries by
 * hand, run one of these paths and compare the other end. They also cover a missing persona,
 * personas the old layout refuses, and damaged text, which must leave the persona's lists alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/DeviceError.h"
#include "common/ProjectFileTags.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/alarmtests/AlarmTestPersona.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"

using namespace alarmtest;

namespace {

// The day of the week is worked out, because records compare it and the old layout writes it: for
// day 12, (12 + 4) % 7 is 2, a Tuesday. The formula holds for March 2024 alone.
platform::SystemTime timeOf(std::uint16_t day, std::uint16_t hour, std::uint16_t minute = 42, std::uint16_t second = 7,
                            std::uint16_t milliseconds = 250) {
    // 2024-03-10 was a Sunday.
    return {2024, 3, static_cast<std::uint16_t>((day + 4) % 7), day, hour, minute, second, milliseconds};
}

date_time::DateTime dateTimeOf(const platform::SystemTime& time) {
    platform::FileTime value;
    EXPECT_TRUE(platform::systemTimeToFileTime(time, value));
    return date_time::DateTime(value);
}

// The bounds of one million either way are wide enough for the numbers used here, of which 4711 is
// the largest.
std::shared_ptr<IPropertyValue> integer(int value) {
    return std::make_shared<CPropertyIntValue>(0, value, -1000000, 1000000, 0);
}

// A fault record holds its code, value and times as texts, so a test can also give it numbers or
// times that no drive value would take.
CFault faultOf(int logIndex, const std::string& code, const std::string& value, const std::string& time,
               const std::string& driveTime, const platform::SystemTime& at) {
    CFault fault;
    fault.setLogIndex(logIndex);
    fault.setFaultCodeText(code);
    fault.setFaultValueText(value);
    fault.setFaultTimeText(time);
    fault.setDriveTimeText(driveTime);
    fault.setTime(at);
    return fault;
}

// getState collects from the persona first, so the text holds the folder's own records together
// with those the persona's lists give at that moment.
std::string stateOf(const CAlarmFolder& folder, int version) {
    CState state;
    folder.getState(state, english(), version, nullptr);
    return state.str();
}

// setState replaces the folder's records by those in the text and then pushes them, so after a
// good read the persona's lists are replaced too.
void readState(CAlarmFolder& folder, const std::string& text, int version) {
    CState state(text);
    folder.setState(state, english(), version, nullptr);
}

// Gives -1 when nothing was thrown, which differs from the expected code 7. An exception of
// another type is not caught and fails the test by itself.
int corruptCode(const std::function<void()>& read) {
    try {
        read();
    } catch (const device::Error& e) {
        EXPECT_STREQ(e.what(), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
        return e.code();
    }
    return -1;
}

std::string logicError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "<none>";
}

// Sorted, so that the expected lists do not depend on the order of the set. Numbers that occur
// twice stay twice.
std::vector<int> numbersOf(const AlarmWarningSet& records) {
    std::vector<int> numbers;
    for (const CAlarmWarning& record : records) {
        numbers.push_back(record.getParameterID().getNumber());
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

class AlarmFolderTest : public ::testing::Test {
protected:
    // The parameters must exist before a test asks the persona for a proxy.
    AlarmFolderTest() { persona.addAlarmParameters(); }

    device::AlarmWarning entry(int word, std::uint32_t bit, int driveTime, const platform::SystemTime& at) {
        return device::AlarmWarning(dateTimeOf(at), persona.proxy(word), integer(driveTime), bit);
    }
    // The index given to the three parameters is what collecting stores as the log index. fault(2,
    // 14, ...) has the values 14, 302 and 99 and the drive time 4711.
    device::Fault fault(int index, int code, const platform::SystemTime& at) {
        FaultParameterProxies parameters;
        parameters.assign(persona.proxy(1510, index), persona.proxy(1511, index), persona.proxy(1512, index));
        return device::Fault(dateTimeOf(at), integer(4711), L"Fault", parameters, integer(code), integer(300 + index),
                             integer(99));
    }

    // The order of these members matters: the drive is built on the persona and the folder is made
    // by the drive, and they are destroyed the other way round.
    TestPersona persona;
    TestDriveFolder drive{&persona};
    CAlarmFolder& folder = drive.addAlarmFolder();
};

TEST_F(AlarmFolderTest, FactoryRowAndClassName) {
    // The folder type number and the class name must both lead to the same class. A folder fresh
    // from the factory has no name yet.
    std::unique_ptr<IFolder> byType(CFolderFactory::createFolderOfType(15));
    EXPECT_NE(dynamic_cast<CAlarmFolder*>(byType.get()), nullptr);
    std::unique_ptr<IFolder> byName(CFolderFactory::createFolder("CAlarmFolder"));
    EXPECT_NE(dynamic_cast<CAlarmFolder*>(byName.get()), nullptr);
    EXPECT_EQ(byName->getType(), 15);
    EXPECT_EQ(byName->getName(), "");
}

TEST_F(AlarmFolderTest, FolderRecordHasNoDataRecord) {
    using namespace projectfile;
    foldertest::TestContext context;
    folder.setName("Alarms");
    Writer writer(88, nullptr);
    const auto record = folder.serialize(writer);
    EXPECT_FALSE(record->contains(FOLDER_DATA_RECORD));
    EXPECT_EQ(record->getUnsigned32(FOLDER_TYPE), 15u);

    testing_support::TempFolder files;
    const auto reader = foldertest::readBack(files, {}, nullptr);
    // A data record inside the folder record is accepted when read, although the folder does not
    // write one itself.
    auto withData = foldertest::folderRecord(15, L"Alarms");
    withData->setTriplet(std::make_shared<tlv::Record>(FOLDER_DATA_RECORD));
    CGenericFolder root;
    root.deserialize(*reader, foldertest::folderRecord(0, L"root", {withData}));
    ASSERT_EQ(root.getSubfolders().size(), 1u);
    EXPECT_EQ(root.getSubfolders()[0]->getType(), 15);
    EXPECT_EQ(root.getSubfolders()[0]->getName(), "Alarms");
}

TEST_F(AlarmFolderTest, ParentWithoutPersona) {
    TestDriveFolder plain;
    CAlarmFolder& orphan = plain.addAlarmFolder();
    CAlarmFolder unparented;
    CProjectDriveFolder withoutPersona;
    auto* belowDrive = new CAlarmFolder();
    withoutPersona.addSubfolder(belowDrive, nullptr);
    const std::string notBelowADrive = "CAlarmFolder: parent is not a drive folder";
    // The first two have no drive folder with a persona above them in the sense the alarm folder
    // asks for; the third has a real drive folder whose persona was not set, and there the message
    // comes from the drive.
    const std::pair<CAlarmFolder*, std::string> cases[] = {
        {&orphan, notBelowADrive},
        {&unparented, notBelowADrive},
        {belowDrive, "CDriveFolder::getPersona() -- NULL persona"},
    };
    for (const auto& entry : cases) {
        CAlarmFolder* const alarms = entry.first;
        const std::string& message = entry.second;
        SCOPED_TRACE(message);
        EXPECT_EQ(logicError([&] { alarms->collectFromPersona(); }), message);
        EXPECT_EQ(logicError([&] { alarms->pushToPersona(); }), message);
        EXPECT_EQ(logicError([&] { stateOf(*alarms, 88); }), message);
        // The text is a valid empty log: class name, expanded flag and three counts of 0. The
        // error can therefore come from the missing persona alone, not from parsing.
        EXPECT_EQ(logicError([&] { readState(*alarms, "CAlarmFolder\t0\t0\t0\t0\t", 88); }), message);
        EXPECT_EQ(logicError([&] { readState(*alarms, "CAlarmFolder\t0\t0\t0\t0\t", 39); }), message);
    }
}

TEST_F(AlarmFolderTest, EveryBitOfAWordIsOneEntry) {
    folder.getAlarms().insert(CAlarmWarning(0, idOf(1690), "5", timeOf(12, 9)));
    // 0x80000015 has the bits 0, 2, 4 and 31 set, as 0x15 is 16 + 4 + 1. Bit 31 shows that the
    // whole 32-bit word is looked at.
    folder.getAlarms().insert(CAlarmWarning(0x80000015u, idOf(1690), "7", timeOf(13, 9)));
    folder.getWarnings().insert(CAlarmWarning(2, idOf(1692), "8", timeOf(11, 9)));
    folder.pushToPersona();

    EXPECT_EQ(folder.getAlarms().size(), 2u) << "a word 0 stays in the set";
    const auto& alarms = persona.getAlarms();
    ASSERT_EQ(alarms.size(), 4u);
    std::vector<std::uint32_t> bits;
    for (const auto& alarm : alarms) {
        bits.push_back(alarm.getCode());
        // The time is that of the second record, since the word 0 has no bit set and gives no
        // entry.
        EXPECT_EQ(alarm.getLogTime(), dateTimeOf(timeOf(13, 9)));
        EXPECT_EQ(alarm.getParameter().getID(), idOf(1690));
        // Compares the pointers: the entries of one record share a single value object.
        EXPECT_EQ(alarm.getDriveTime(), alarms[0].getDriveTime()) << "one time-stamp value";
    }
    EXPECT_EQ(bits, (std::vector<std::uint32_t>{0, 2, 4, 31}));
    EXPECT_EQ(alarms[0].getDriveTime()->toString(), "7");
    ASSERT_EQ(persona.getWarnings().size(), 1u);
    EXPECT_EQ(persona.getWarnings()[0].getCode(), 1u);
    EXPECT_TRUE(persona.getFaults().empty());
}

TEST_F(AlarmFolderTest, CollectingTakesTheCurrentWordAndAddsNothingTwice) {
    // 6 is 2 + 4, the bits 1 and 2 of the two entries below. An entry knows its bit but not the
    // whole word, so collecting asks the parameter for it.
    persona.findParameter(idOf(1690))->setValue(property_name::Setup1, 6);
    persona.getAlarms() = {entry(1690, 1, 5, timeOf(12, 9)), entry(1690, 2, 5, timeOf(12, 9))};
    persona.getWarnings() = {entry(1692, 0, 5, timeOf(12, 9))};
    persona.getFaults() = {fault(2, 14, timeOf(12, 10)), fault(0, 15, timeOf(12, 11))};
    folder.collectFromPersona();
    ASSERT_EQ(folder.getAlarms().size(), 1u) << "both bits give the same record";
    EXPECT_EQ(folder.getAlarms().begin()->getWordValue(), 6u);
    EXPECT_EQ(folder.getAlarms().begin()->getDriveTimeText(), "5");
    EXPECT_EQ(folder.getAlarms().begin()->getTime(), timeOf(12, 9));
    ASSERT_EQ(folder.getFaults().size(), 2u);
    // The fault with index 2 comes first although its time is the earlier one.
    const CFault& first = *folder.getFaults().begin();
    EXPECT_EQ(first, faultOf(2, "14", "302", "99", "4711", timeOf(12, 10)));
    // Records are kept in sets, so collecting the same entries again finds them already there.
    folder.collectFromPersona();
    EXPECT_EQ(folder.getAlarms().size(), 1u);
    EXPECT_EQ(folder.getWarnings().size(), 1u);
    EXPECT_EQ(folder.getFaults().size(), 2u);

    // Read back, the stored word 6 meets the parameter's word 5: two records.
    const std::string text = stateOf(folder, 88);
    TestDriveFolder otherDrive{&persona};
    CAlarmFolder& other = otherDrive.addAlarmFolder();
    readState(other, text, 88);
    // Two entries for the bits of word 6, not four: reading replaces the persona's list and does
    // not append to it.
    EXPECT_EQ(persona.getAlarms().size(), 2u);
    // The entries in the persona still come from word 6, but the parameter now says 5. Collecting
    // makes a record with 5, which differs from the stored one, so both stay.
    persona.findParameter(idOf(1690))->setValue(property_name::Setup1, 5);
    other.collectFromPersona();
    ASSERT_EQ(other.getAlarms().size(), 2u);
    EXPECT_EQ(other.getAlarms().begin()->getWordValue(), 6u);
    EXPECT_EQ(std::next(other.getAlarms().begin())->getWordValue(), 5u);
}

TEST_F(AlarmFolderTest, FaultsRebuildTheirParametersAndText) {
    folder.getFaults().insert(faultOf(1, "14", "5000000", "99", "4711", timeOf(12, 9)));
    // Month 13 and day 40 cannot be converted to a file time. The fault is still pushed, with the
    // time 0.
    folder.getFaults().insert(faultOf(2, "15", "1", "2", "3", {2024, 13, 0, 40, 0, 0, 0, 0}));
    folder.pushToPersona();
    const auto& faults = persona.getFaults();
    ASSERT_EQ(faults.size(), 2u);
    // The record with index 1 is the second entry, as the one with index 2 is pushed first.
    const device::Fault& first = faults[1];
    EXPECT_EQ(first.getLogTime(), dateTimeOf(timeOf(12, 9)));
    EXPECT_EQ(first.getDescription(), L"Fault 14");
    EXPECT_EQ(first.getDriveTime()->toString(), "4711");
    EXPECT_EQ(first.getValue(0)->toString(), "14");
    EXPECT_EQ(first.getValue(1)->toString(), "5000000") << "the range is widened";
    EXPECT_EQ(first.getValue(2)->toString(), "99");
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(first.getParameters()[k].getID(), idOf(1510 + static_cast<int>(k), 1));
    }
    // Pushing also writes the values into the persona's own parameters at the index of the fault,
    // not just into the fault entry.
    EXPECT_EQ(persona.setup1(1510, 1), "14");
    EXPECT_EQ(persona.setup1(1512, 1), "99");
    EXPECT_EQ(faults[0].getLogTime(), date_time::DateTime(platform::FileTime{})) << "an impossible time gives 0";
    EXPECT_EQ(persona.setup1(1510, 2), "15");

    // Without definitions there are no parameters to attach to a fault. The exception must come
    // before the persona's fault list is changed.
    persona.clearFaultDefinitions();
    const auto before = persona.getFaults().size();
    EXPECT_THROW(folder.pushToPersona(), std::out_of_range);
    EXPECT_EQ(persona.getFaults().size(), before);
}

TEST_F(AlarmFolderTest, RecordLayoutOrderCountsAndFlags) {
    const CAlarmWarning warning(1, idOf(1692), "3", timeOf(12, 9));
    const CAlarmWarning alarm(2, idOf(1690), "4", timeOf(12, 9));
    const CFault fault = faultOf(0, "14", "1", "2", "3", timeOf(12, 9));
    folder.getWarnings().insert(warning);
    folder.getAlarms().insert(alarm);
    folder.getFaults().insert(fault);
    folder.setName("Something");
    folder.setExpanded(true);
    const auto textOf = [](const IMemento& record) {
        CState state;
        record.getState(state, english(), 40, nullptr);
        return state.str();
    };
    const std::string text = stateOf(folder, 40);
    // Faults come first, then alarms, then warnings, each group behind its count. The 1 after the
    // class name is the expanded flag. The folder name is not in the text, so "Something" does not
    // appear.
    EXPECT_EQ(text, "CAlarmFolder\t1\t1\t" + textOf(fault) + "1\t" + textOf(alarm) + "1\t" + textOf(warning));

    TestDriveFolder otherDrive{&persona};
    CAlarmFolder& other = otherDrive.addAlarmFolder();
    other.setName("Other");
    readState(other, text, 40);
    // Reading sets the fixed name, whatever the folder was called before.
    EXPECT_EQ(other.getName(), "Alarms");
    EXPECT_TRUE(other.isExpanded());
    EXPECT_EQ(*other.getFaults().begin(), fault);
    EXPECT_EQ(*other.getAlarms().begin(), alarm);
    EXPECT_EQ(*other.getWarnings().begin(), warning);

    // Counts of 0 are a full log, not a missing one: they empty the sets of the folder and the
    // lists of the persona.
    readState(other, "CAlarmFolder\t0\t0\t0\t0\t", 40);
    EXPECT_FALSE(other.isExpanded());
    EXPECT_TRUE(other.getFaults().empty() && other.getAlarms().empty() && other.getWarnings().empty());
    EXPECT_TRUE(persona.getFaults().empty() && persona.getAlarms().empty() && persona.getWarnings().empty());
}

// The numeric layout of old versions.
class OldAlarmLog : public AlarmFolderTest {
protected:
    // Calls the old layout directly, so the text has no class name and no expanded flag and starts
    // with the first count.
    std::string writeOld(const CAlarmFolder& from, int version) {
        CState state;
        from.writeOldAlarmLog(state, english(), version);
        return state.str();
    }
    void readOld(CAlarmFolder& into, const std::string& text, int version) {
        CState state(text);
        into.readOldAlarmLog(state, english(), version);
    }
    // One record for each word that one of the cases below can write. The old layout has a fixed
    // group for each word, and a record whose word has no group is left out, which the tests see
    // after reading back.
    void fillEveryGroup() {
        for (int number : {1690, 1691}) {
            folder.getAlarms().insert(CAlarmWarning(1, idOf(number), "1.0", timeOf(12, 9)));
        }
        for (int number : {1692, 1693, 1694, 1695, 3470, 3471, 540, 531}) {
            folder.getWarnings().insert(CAlarmWarning(1, idOf(number), "1.0", timeOf(12, 9)));
        }
        folder.getAlarms().insert(CAlarmWarning(1, idOf(538), "1.0", timeOf(12, 9)));
        folder.getAlarms().insert(CAlarmWarning(1, idOf(529), "1.0", timeOf(12, 9)));
    }
};

TEST_F(OldAlarmLog, GroupsFollowVersionAndPersona) {
    fillEveryGroup();
    struct Case {
        int version;
        std::vector<int> alarms;
        std::vector<int> warnings;
    };
    // Each later version keeps the groups of the earlier ones: 1694 is there at 37, 3470 and 3471
    // come with 38, and 1691, 1693 and 1695 with 39. Writer and reader must use the same version,
    // as the text does not name its groups.
    for (const Case& c : {Case{37, {1690}, {1692, 1694}}, Case{38, {1690}, {1692, 1694, 3470, 3471}},
                          Case{39, {1690, 1691}, {1692, 1693, 1694, 1695, 3470, 3471}}, Case{31, {1690}, {1692}}}) {
        TestDriveFolder backDrive{&persona};
        CAlarmFolder& read = backDrive.addAlarmFolder();
        readOld(read, writeOld(folder, c.version), c.version);
        EXPECT_EQ(numbersOf(read.getAlarms()), c.alarms) << c.version;
        EXPECT_EQ(numbersOf(read.getWarnings()), c.warnings) << c.version;
    }

    struct Legacy {
        const char* series;
        int alarm;
        int warning;
    };
    // The series text picks the pair of words. "x KXM" shows that the match need not be at the
    // start, and "kxd" that case counts: it falls back to 529 and 531.
    for (const Legacy& l :
         {Legacy{"Orrin 6000 Flux", 538, 540}, Legacy{"Orrin 7300", 538, 540}, Legacy{"KXD 12", 538, 540},
          Legacy{"x KXM", 538, 540}, Legacy{"Orrin 2000", 529, 531}, Legacy{"kxd", 529, 531}}) {
        TestPersona legacy(PersonaKind::OrrinDialog, l.series);
        TestDriveFolder legacyDrive{&legacy};
        CAlarmFolder& from = legacyDrive.addAlarmFolder();
        // Both sets hold the records of every group, so what comes back shows which groups this
        // persona writes.
        from.getAlarms() = folder.getAlarms();
        from.getWarnings() = folder.getWarnings();
        CAlarmFolder& read = legacyDrive.addAlarmFolder();
        readOld(read, writeOld(from, 39), 39);
        EXPECT_EQ(numbersOf(read.getAlarms()), std::vector<int>{l.alarm}) << l.series;
        EXPECT_EQ(numbersOf(read.getWarnings()), std::vector<int>{l.warning}) << l.series << ": 1694 is lost";
    }
}

TEST_F(OldAlarmLog, OtherPersonasCannotUseIt) {
    TestPersona xml(PersonaKind::Xml, "KX-807");
    TestDriveFolder xmlDrive{&xml};
    CAlarmFolder& alarms = xmlDrive.addAlarmFolder();
    alarms.getAlarms().insert(CAlarmWarning(1, idOf(1690), "1", timeOf(12, 9)));
    CState state;
    EXPECT_EQ(logicError([&] { alarms.writeOldAlarmLog(state, english(), 39); }), "Cannot save to this format");
    // The persona is checked before the first output, so a refused call leaves no partial text
    // behind.
    EXPECT_EQ(state.str(), "");
    CState full("0\t0\t0\t");
    EXPECT_EQ(logicError([&] { alarms.readOldAlarmLog(full, english(), 39); }), "Cannot save to this format");
    // The read position has not moved and the folder's record is still there: the refusal also
    // comes before reading and before the sets are emptied.
    EXPECT_EQ(static_cast<long long>(full.tellg()), 0);
    EXPECT_EQ(alarms.getAlarms().size(), 1u) << "nothing emptied";
    // getState with version 39 ends in the same refusal, so such a persona cannot save its log in
    // the old layout.
    EXPECT_EQ(logicError([&] { stateOf(alarms, 39); }), "Cannot save to this format");
}

TEST_F(OldAlarmLog, RecordFields) {
    folder.getAlarms().insert(CAlarmWarning(7, idOf(1690), "1234.5678", timeOf(12, 10, 42, 7, 250)));
    folder.getWarnings().insert(CAlarmWarning(3, idOf(1694), "1234.5678", timeOf(12, 10, 42, 7, 250)));
    // Two records apart only in the id's index: written twice, read as one.
    folder.getWarnings().insert(CAlarmWarning(3, idOf(1694, 2), "1234.5678", timeOf(12, 10, 42, 7, 250)));
    folder.getFaults().insert(faultOf(1, "-1", "-5", "99.25", "1234.5678", timeOf(12, 10, 42, 7, 250)));
    const std::string text = writeOld(folder, 37);
    // Year, month, day of the week, day, hour, minute, second and milliseconds, followed by the
    // minute once more.
    const std::string time = "2024\t3\t2\t12\t10\t42\t7\t250\t42\t";
    // The same drive time is written in two ways: six significant digits, 1234.57, for the alarm
    // of 1690, and in full for faults and for the warnings of 1694. The fault code -1 is written
    // as an unsigned 32-bit number, 4294967295.
    EXPECT_EQ(text, "1\t7\t1234.57\t" + time +                                  // alarms 1690
                        "0\t" +                                                 // warnings 1692
                        "1\t1\t4294967295\t-5\t99.25\t1234.5678\t" + time +     // faults
                        "2\t3\t1234.5678\t" + time + "3\t1234.5678\t" + time);  // warnings 1694

    CAlarmFolder& read = drive.addAlarmFolder();
    readOld(read, text, 37);
    ASSERT_EQ(read.getAlarms().size(), 1u);
    // Reading keeps one decimal of the drive time, so 1234.57 and 1234.5678 both become 1234.6. A
    // record does not survive the old layout with its exact text.
    EXPECT_EQ(*read.getAlarms().begin(), CAlarmWarning(7, idOf(1690), "1234.6", timeOf(12, 10, 42, 7, 250)));
    ASSERT_EQ(read.getWarnings().size(), 1u);
    EXPECT_EQ(read.getWarnings().begin()->getDriveTimeText(), "1234.6");
    ASSERT_EQ(read.getFaults().size(), 1u);
    // 4294967295 is turned back into -1. 99.25 lies exactly between two results with one decimal
    // and becomes 99.2.
    EXPECT_EQ(*read.getFaults().begin(), faultOf(1, "-1", "-5", "99.2", "1234.6", timeOf(12, 10, 42, 7, 250)));
}

TEST_F(OldAlarmLog, TheSecondMinuteWins) {
    // One alarm with word 1 and drive time 0, its time holding the minutes 41 and 42, then three
    // empty groups. The last minute is the one kept.
    readOld(folder, "1\t1\t0\t2024\t3\t2\t12\t10\t41\t7\t250\t42\t0\t0\t0\t", 37);
    ASSERT_EQ(folder.getAlarms().size(), 1u);
    const platform::SystemTime time = folder.getAlarms().begin()->getTime();
    EXPECT_EQ(time.minute, 42);
    EXPECT_EQ(time.dayOfWeek, 2);
    EXPECT_EQ(time.day, 12);
}

// Every cut of a state text short of its last number, and bad fields, end with
// the corrupt error; the records read before stay, the persona keeps its lists.
TEST_F(AlarmFolderTest, DamagedStateTexts) {
    folder.getFaults().insert(faultOf(1, "14", "1", "2", "3", timeOf(12, 9)));
    folder.getFaults().insert(faultOf(0, "15", "1", "2", "3", timeOf(12, 9)));
    folder.getAlarms().insert(CAlarmWarning(5, idOf(1690), "4.0", timeOf(12, 9)));
    folder.getAlarms().insert(CAlarmWarning(6, idOf(1690), "4.0", timeOf(12, 8)));
    folder.getWarnings().insert(CAlarmWarning(2, idOf(1694), "4.0", timeOf(12, 9)));
    // This entry stands for what the persona held before. A failed read must leave it there, which
    // the size checks below watch.
    persona.getAlarms() = {entry(1691, 3, 9, timeOf(11, 1))};
    for (int version : {88, 39}) {
        const std::string text = stateOf(folder, version);
        const std::string header = "CAlarmFolder\t0\t";
        ASSERT_EQ(text.substr(0, header.size()), header);
        // A cut inside the last number leaves a shorter number, which reads.
        const std::size_t lastNumber = text.rfind('\t', text.size() - 2) + 1;
        // The first cut takes away just the tab after the expanded flag and what follows; the last
        // one leaves out the whole last number.
        for (std::size_t cut = header.size() - 1; cut < lastNumber; ++cut) {
            CAlarmFolder& read = drive.addAlarmFolder();
            EXPECT_EQ(corruptCode([&] { readState(read, text.substr(0, cut), version); }), 7) << version << " " << cut;
            ASSERT_EQ(persona.getAlarms().size(), 1u);
            // Removes the folder after each cut, so the drive does not collect one for every
            // length tried. The reference is not valid after this.
            drive.destroySubfolder(&read);
        }
    }

    // Cut inside the second alarm: the faults and the first alarm stay.
    const std::string text = stateOf(folder, 88);
    const std::size_t secondAlarm = text.rfind("\t6\t4\t1690\t");
    ASSERT_NE(secondAlarm, std::string::npos);
    CAlarmFolder& read = drive.addAlarmFolder();
    // Eight characters from the match on keep "169" of the number 1690, so the record ends in the
    // middle of its parameter number.
    EXPECT_EQ(corruptCode([&] { readState(read, text.substr(0, secondAlarm + 8), 88); }), 7);
    EXPECT_EQ(read.getFaults().size(), 2u);
    ASSERT_EQ(read.getAlarms().size(), 1u);
    EXPECT_EQ(read.getAlarms().begin()->getWordValue(), 5u);

    struct Bad {
        int version;
        const char* text;
    };
    // Each text breaks one field: a flag that is no number or neither 0 nor 1, a count that is
    // negative, no number or has no records behind it, or a field of a record. 70000 stands in a
    // time field, which holds 16 bits and so at most 65535.
    for (const Bad& bad : {
             Bad{88, "CAlarmFolder\tx\t"},
             Bad{88, "CAlarmFolder\t2\t0\t0\t0\t"},
             Bad{88, "CAlarmFolder\t0\t-1\t0\t0\t"},
             Bad{88, "CAlarmFolder\t0\t0\tmany\t0\t"},
             Bad{88, "CAlarmFolder\t0\t0\t0\t4000000000\t"},
             Bad{88, "CAlarmFolder\t0\t1\t-7\tabc\t"},
             Bad{39, "CAlarmFolder\t0\t-1\t0\t0\t"},
             Bad{39, "CAlarmFolder\t0\t1\t5\tx\t"},
             Bad{39, "CAlarmFolder\t0\t0\t0\t1\t1\t1\t1\t1\t1\t70000\t"},
             Bad{39, "CAlarmFolder\t0\t0\t0\t4294967295\t"},
         }) {
        CAlarmFolder& garbled = drive.addAlarmFolder();
        EXPECT_EQ(corruptCode([&] { readState(garbled, bad.text, bad.version); }), 7) << bad.text;
        drive.destroySubfolder(&garbled);
    }
    // After all the failed reads the persona still has the one entry it was given at the start.
    EXPECT_EQ(persona.getAlarms().size(), 1u);
}

}  // namespace

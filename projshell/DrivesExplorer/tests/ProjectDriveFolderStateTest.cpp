/*
 * Covers the old tab-separated text of a drive folder, whose fields depend on the file revision.
 * Some tests read headers put together by hand, to pin which field exists at which revision;
 * others write a drive, read it into an empty one and write it again, expecting the same text. A
 * header ends with the descriptor class, which decides how the persona is restored, and the
 * parameter records come after that. Personas of the Wellspring kind can be read only while that
 * kind is registered in a process-wide table, so those tests register it and remove it again
 * through a guard object.
 */
#include <gtest/gtest.h>

#include "common/DeviceError.h"
#include "common/tests/ProgressTestUtil.h"
#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyIntValue.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/DrivesExplorer/tests/WellspringDriveFixture.h"

using namespace drivetest;
using namespace foldertest;

namespace {

std::locale english() { return std::locale::classic(); }

// Length, tab, text, tab. The length lets a text contain tabs itself: "a\tcomment" is written with
// a 9 in front, and an empty text as "0" and two tabs.
std::string counted(const std::string& text) { return std::to_string(text.size()) + "\t" + text + "\t"; }

// A header as an old file of the revision holds it, up to the descriptor
// class.
std::string header(int revision, const std::string& connection, const std::string& plx807 = "",
                   const std::string& descriptorClass = "") {
    // The fields follow each other without names, so one that is left out or added at the wrong
    // revision shifts all that come after it.
    std::string text = "CProjectDriveFolder\t" + counted("Drive");
    if (revision >= 29) {
        text += counted("\\Project\\Drive");
    }
    // Present at 55 itself and from 70 on, but not from 56 to 69, so a plain lower bound would not
    // do.
    if (revision == 55 || revision >= 70) {
        text += counted(plx807);
    }
    // Bare before 66 and counted from then on: "12" becomes "2", "12".
    text += revision < 66 ? "12\t" : counted("12");
    // The 1 marks the folder as expanded. The connection is inserted as the caller gives it, since
    // from 66 on it can carry a name after its number.
    text += "1\t" + connection;
    if (revision >= 42) {
        // One history entry: the leading 1 is the number of entries, and the eleven values after
        // it belong to that entry.
        text += "1\t7\t8\t2020\t2\t3\t4\t5\t6\t9\t10\t11\t";
    }
    if (revision < 17) {
        return text;
    }
    text += counted("a\tcomment");
    // The first revision that holds each of the 18 texts. The 13th and 17th start at 35 and the
    // 18th at 23, so revision 22 has 15 texts and revision 34 has 16.
    const int from[] = {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 35, 17, 17, 17, 35, 23};
    for (int i = 0; i < 18; ++i) {
        if (revision >= from[i]) {
            // Named by its place in the full list and not by its place in the file, so the last
            // text is "t18" even where "t13" and "t17" are missing.
            text += counted("t" + std::to_string(i + 1));
        }
    }
    // One setup name: the count 1, then setup 2 with the name "Fast".
    text += "1\t2\t" + counted("Fast");
    return text + counted(descriptorClass);
}

}  // namespace

TEST(ProjectDriveFolderState, HeaderFieldsByRevision) {
    CEnumeratedString::resetRegistry();
    struct Row {
        int revision;
        std::string connection;
        std::string bus;
        int type;
    };
    // Numbers 0, 1 and 2 stand for fixed bus names and all end up as type 3. Number 3 at revision
    // 66 is followed by a name of its own. Number 7 has no bus name here and is kept as the type.
    const Row rows[] = {{65, "2\t", "USB 1", 3}, {66, "3\t" + counted("Line A"), "Line A", 3}, {60, "7\t", "", 7},
                        {66, "1\t", "DP-V1", 3}, {34, "0\t", "SerialCom", 3}, {22, "2\t", "USB 1", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.revision);
        CProjectDriveFolder drive;
        CState state(header(row.revision, row.connection, "", "class X"));
        // The header is read including the class name at its start, and the call returns the last
        // text of the header, the descriptor class.
        EXPECT_EQ(drive.setStateHeader(state, english(), row.revision), "class X");
        EXPECT_EQ(drive.getName(), "Drive");
        EXPECT_EQ(drive.getAddress(), "12");
        EXPECT_TRUE(drive.isExpanded());
        EXPECT_EQ(drive.getBusName(), row.bus);
        EXPECT_EQ(drive.getConnectionType(), row.type);
        EXPECT_EQ(drive.getComment(), "a\tcomment");  // its TAB kept
        EXPECT_EQ(drive.getStoredPath(), row.revision >= 29 ? "\\Project\\Drive" : "");
        EXPECT_EQ(drive.getConnectedText(ConnectedText::Series), "t1");
        // A text the revision does not hold keeps its starting value, which differs: "No Option"
        // for this one, empty for the two below.
        EXPECT_EQ(drive.getConnectedText(ConnectedText::OptionC1), row.revision >= 35 ? "t13" : "No Option");
        EXPECT_EQ(drive.getConnectedText(ConnectedText::OldText5), row.revision >= 35 ? "t17" : "");
        EXPECT_EQ(drive.getConnectedText(ConnectedText::TypeCode), row.revision >= 23 ? "t18" : "");
        ASSERT_EQ(drive.getSetupMap().count(2), 1u);
        EXPECT_EQ(CEnumeratedString::lookupString(drive.getSetupMap().at(2).nameIndex), "Fast");
        EXPECT_EQ(drive.getHistory().size(), row.revision >= 42 ? 1u : 0u);
    }
    CEnumeratedString::resetRegistry();
}

TEST(ProjectDriveFolderState, Plx807VersionOnlyAt55AndFrom70) {
    // The revisions on both sides of each change: 54 and 56 around the single 55, and 69 before
    // 70.
    for (int revision : {54, 55, 56, 69, 70, 75}) {
        CProjectDriveFolder drive;
        CState state(header(revision, "0\t", "No ini-file"));
        drive.setStateHeader(state, english(), revision);
        EXPECT_EQ(drive.getPLX807softwareVersion(), revision == 55 || revision >= 70 ? "No ini-file" : "")
            << revision;
        // The comment comes after the version text, so it is right only if the version was read,
        // or skipped, at the proper revision.
        EXPECT_EQ(drive.getComment(), "a\tcomment") << revision;
    }
    // Another text asks for the option description, which is not installed.
    testing_support::TempFolder empty;
    // Points the search at an empty folder, so the file is missing whatever is installed on the
    // machine that runs the test.
    testing_support::ScopedEnv common("CommonProgramFiles", empty.path().string());
    CProjectDriveFolder drive;
    // Differs from the accepted "No ini-file" only in its first letter, so the comparison minds
    // upper and lower case.
    CState state(header(70, "0\t", "no ini-file"));
    progresstest::CapturedOutput output;
    try {
        drive.setStateHeader(state, english(), 70);
        FAIL() << "no error";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.id(), "IDS_PLX807ERROR_INIFILE_NOTFOUND");
    }
    EXPECT_NE(output.text().find("Loading Failed"), std::string::npos) << output.text();
    EXPECT_NE(output.text().find("Missing Plx807 IniFile"), std::string::npos) << output.text();
}

TEST(ProjectDriveFolderState, DescriptorClassesThatNameNoKind) {
    auto persona = fakePersona(wellspringDescriptor());
    CProjectDriveFolder withPersona;
    withPersona.setPersona(persona);
    withPersona.getBusName() = "Bus";
    // Stays empty and serves both calls: with this descriptor class the outcome hangs on whether
    // the folder already has a persona, not on further text.
    CState state;
    // A persona set beforehand is kept, and the folder's bus name is passed on to it.
    EXPECT_TRUE(withPersona.setStatePersona(state, english(), 40, "CXMLPersonaDescriptor", false).empty());
    EXPECT_EQ(persona->getBusName(), "Bus");

    CProjectDriveFolder without;
    progresstest::CapturedOutput output;
    try {
        // With no persona to fall back on, the same class name is an error, which is also shown in
        // the progress output.
        without.setStatePersona(state, english(), 40, "CXMLPersonaDescriptor", false);
        FAIL() << "no error";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.id(), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    }
    EXPECT_NE(output.text().find("Loading Failed"), std::string::npos);
    EXPECT_NE(output.text().find("File version incompatible or corrupt"), std::string::npos);
}

TEST_F(WellspringDriveFixture, OldStateRoundTripsAtEveryFormatStep) {
    const auto persona = make();
    // After make(), which registers the persona through a kind of its own.
    CWellspringPersona::registerKind();
    // Removes the kind even when an ASSERT ends the test early, so that later tests do not find
    // it.
    struct Unregister {
        ~Unregister() { IPersona::unregisterKind(1); }
    } unregister;
    // A value to follow through the parameter records; it is expected again on the persona made by
    // reading.
    persona->findParameter(CParameterID(101, "", -1))->setValue(property_name::Setup2, 42);
    // The steps at which the header gains or changes a field, with 75 as a later revision. The
    // persona is made once and shared by all rounds, while the folders are new in each.
    for (int revision : {17, 23, 29, 35, 42, 55, 66, 70, 75}) {
        SCOPED_TRACE(revision);
        TestContext context;
        CProjectFolder root;
        root.setName("Project");
        auto* drive = addChild<CProjectDriveFolder>(root, "Drive");
        drive->setPersona(persona);
        drive->getParameterList() = persona->getParameters();
        drive->getAddress() = "3";
        drive->getBusName() = "Line A";
        // Tabs inside and at the end: the text comes back whole only if it is read by its length
        // of 16 and not up to the next tab.
        drive->setComment("note\twith TABs\t\t");
        drive->setConnectedText(ConnectedText::Series, "KX-807");
        drive->setConnectedText(ConnectedText::DriveType, "1.50kW (P1K5)");
        drive->setConnectedText(ConnectedText::TypeCode, "KX807-P1K5");
        drive->setStoredPath("\\Project\\Drive");
        DeviceHistoryEntry entry;
        entry.time = 1600000000;
        entry.eventType = 4;
        entry.leading1 = 7;
        drive->getHistory().push_back(entry);
        CState written;
        {
            progresstest::CapturedOutput quiet;
            drive->getState(written, english(), revision, nullptr);
        }

        // Starts without a name, persona or parameters, so what is checked below has come from the
        // text.
        auto* read = addChild<CProjectDriveFolder>(root, "");
        CState state(written.str());
        progresstest::CapturedOutput output;
        read->setState(state, english(), revision, nullptr);
        EXPECT_NE(output.text().find("Device Loaded"), std::string::npos) << output.text();
        EXPECT_EQ(read->getName(), "Drive");
        EXPECT_EQ(read->getAddress(), "3");
        // Before 66 only a number is written for the connection, so the name is lost and the bus
        // comes back as "SerialCom".
        EXPECT_EQ(read->getBusName(), revision >= 66 ? "Line A" : "SerialCom");
        EXPECT_EQ(read->getHistory().size(), revision >= 42 ? 1u : 0u);
        if (revision >= 42) {
            EXPECT_EQ(read->getHistory()[0].time, entry.time);
            EXPECT_EQ(read->getHistory()[0].leading1, 7);
        }
        EXPECT_EQ(read->getComment(), "note\twith TABs\t\t");
        EXPECT_EQ(read->getConnectedText(ConnectedText::DriveType), "1.50kW (P1K5)");
        EXPECT_EQ(read->getConnectedText(ConnectedText::TypeCode), revision >= 23 ? "KX807-P1K5" : "");
        EXPECT_EQ(read->getStoredPath(), revision >= 29 ? "\\Project\\Drive" : "");
        ASSERT_TRUE(read->getPersonaPtr());
        // Reading makes a new persona and does not find the old one again, so the value 42 below
        // has really travelled through the text.
        EXPECT_NE(read->getPersonaPtr(), persona);
        EXPECT_EQ(read->getPersona()->getSeries(), "KX-807");
        EXPECT_EQ(read->getParameterList().size(), persona->getParameters().size());
        EXPECT_EQ(read->findParameterID(CParameterID(101, "", -1))->getProperty(property_name::Setup2).toInt(), 42);
        // Written again, the same text.
        CState again;
        {
            progresstest::CapturedOutput quiet;
            read->getState(again, english(), revision, nullptr);
        }
        // Holds even where a field was lost on the way: below 66 "Line A" and "SerialCom" lead to
        // the same text.
        EXPECT_EQ(again.str(), written.str());
    }
}

TEST_F(WellspringDriveFixture, SupportDescriptionKeepsThePersona) {
    const auto persona = make();
    CProjectDriveFolder drive;
    drive.setPersona(persona);
    drive.getParameterList() = persona->getParameters();
    CState written;
    {
        progresstest::CapturedOutput quiet;
        drive.getState(written, english(), 75, nullptr);
    }
    CProjectDriveFolder read;
    CState state(written.str());
    // Collects the descriptor class and its texts from the state without making a persona, so the
    // folder has none afterwards.
    const auto description = read.readSupportDescription(state, english(), 75);
    EXPECT_EQ(description, (std::vector<std::string>{"CWellspringPersonaDescriptor", "KX-807", "1.50kW", "380V-500V",
                                                     "01.20"}));
    EXPECT_FALSE(read.getPersonaPtr());
}

TEST(ProjectDriveFolderState, AHistoryTimeWithoutCalendarFormReadsBack) {
    CProjectDriveFolder drive;
    drive.setName("Drive");
    drive.setPersona(fakePersona(xmlDescriptor()));
    DeviceHistoryEntry entry;
    // Too large to be split into a calendar date, which leads to the special form looked for
    // below.
    entry.time = std::numeric_limits<std::time_t>::max();
    entry.eventType = 2;
    drive.getHistory().push_back(entry);
    CState written;
    {
        progresstest::CapturedOutput quiet;
        drive.getState(written, english(), 42, nullptr);
    }
    // Three zeros and three times -1 stand where date and time would be; the 2 after them is the
    // event type set above.
    EXPECT_NE(written.str().find("\t0\t0\t0\t-1\t-1\t-1\t2\t"), std::string::npos);
    CProjectDriveFolder read;
    CState state(written.str());
    read.setStateHeader(state, english(), 42);
    ASSERT_EQ(read.getHistory().size(), 1u);
    // Only the header was read, which gives no persona, so one is set by hand before the folder is
    // written again.
    read.setPersona(fakePersona(xmlDescriptor()));
    CState again;
    {
        progresstest::CapturedOutput quiet;
        read.getState(again, english(), 42, nullptr);
    }
    // Compares the first 60 characters only, not the whole text.
    EXPECT_EQ(again.str().substr(0, 60), written.str().substr(0, 60));

    // Any other impossible date fails the reading.
    std::string bad = written.str();
    bad.replace(bad.find("\t0\t0\t0\t-1\t-1\t-1\t"), 17, "\t2020\t13\t1\t0\t0\t0\t");
    CProjectDriveFolder failing;
    CState badState(bad);
    EXPECT_THROW(failing.setStateHeader(badState, english(), 42), std::out_of_range);
}

TEST(ProjectDriveFolderState, DriveTypesOfOtherKindsGetTheirFirstKInUpperCase) {
    // Only the first k changes: "p15k" becomes "p15K", but "1k5k" becomes "1K5k" with its last
    // letter left small.
    for (const auto& [type, written] : {std::pair<std::string, std::string>{"p15k", "p15K"}, {"1k5k", "1K5k"}}) {
        CProjectDriveFolder drive;
        drive.setName("Drive");
        drive.setPersona(fakePersona(xmlDescriptor()));
        drive.setConnectedText(ConnectedText::DriveType, type);
        CState state;
        {
            progresstest::CapturedOutput quiet;
            drive.getState(state, english(), 42, nullptr);
        }
        // Searched together with its length and the tabs around it, so only a complete field
        // matches, for instance 4 and "p15K".
        EXPECT_NE(state.str().find("\t" + counted(written)), std::string::npos) << type;
    }
}

TEST_F(WellspringDriveFixture, ARecordOfAnOptionParameterThePersonaLacksIsReadAndDropped) {
    const auto persona = make();
    CWellspringPersona::registerKind();
    struct Unregister {
        ~Unregister() { IPersona::unregisterKind(1); }
    } unregister;
    const auto& parameters = persona->getParameters();
    // Preconditions: the first parameter's record marks the place to insert at, and 1950 must be
    // unknown or nothing would be dropped.
    ASSERT_FALSE(parameters.empty());
    ASSERT_TRUE(std::none_of(parameters.begin(), parameters.end(),
                             [](const auto& p) { return p->getID().getNumber() == 1950; }));
    // The record an older program wrote for 1950: six integer properties.
    CParameter option(persona.get());
    option.setID(CParameterID(1950, "", -1));
    const auto add = [&](const CEnumeratedString& name, int value, int mark, bool flag) {
        option.addProperty(CAttribute(CPropertyIntValue(value, INT_MIN, INT_MAX), name, mark, flag));
    };
    add(property_name::FactoryDefaultRead, 1, 0, false);
    add(property_name::FactorySetup, 77, 0, true);
    for (int setup = 1; setup <= 4; ++setup) {
        // Setups 1 to 4 get the values 1001 to 1004.
        add(CEnumeratedString(setup), 1000 + setup, 1, true);
    }
    for (int revision : {42, 75}) {
        SCOPED_TRACE(revision);
        TestContext context;
        CProjectFolder root;
        root.setName("Project");
        auto* drive = addChild<CProjectDriveFolder>(root, "Drive");
        drive->setPersona(persona);
        drive->getParameterList() = persona->getParameters();
        CState written;
        {
            progresstest::CapturedOutput quiet;
            drive->getState(written, english(), revision, nullptr);
        }
        // Both records are written on their own: the first parameter's to find where the list
        // starts in the text, the option's to be put in front of it.
        CState first;
        CState record;
        parameters.front()->getState(first, english(), revision, nullptr);
        option.getState(record, english(), revision, nullptr);
        std::string text = written.str();
        const auto at = text.find(first.str());
        ASSERT_NE(at, std::string::npos);
        // What stands right before the first record: the number of parameters and, at 75, one more
        // field "0". The check makes sure that the count is what gets replaced below.
        const std::string count = std::to_string(parameters.size()) + "\t" + (revision >= 75 ? "0\t" : "");
        ASSERT_EQ(text.substr(at - count.size(), count.size()), count);
        // Inserting at this place moves nothing in front of it, so the position of the count is
        // still right in the next step. The count comes second because it may grow by a digit, as
        // from 9 to 10, which would move the place of insertion.
        text.insert(at, record.str());
        text.replace(at - count.size(), count.size(),
                     std::to_string(parameters.size() + 1) + "\t" + (revision >= 75 ? "0\t" : ""));

        auto* read = addChild<CProjectDriveFolder>(root, "");
        CState state(text);
        {
            progresstest::CapturedOutput output;
            read->setState(state, english(), revision, nullptr);
            EXPECT_NE(output.text().find("Device Loaded"), std::string::npos) << output.text();
        }
        EXPECT_EQ(read->findDriveParameter(1950), nullptr);
        // The count in the text was one higher, so one record was read and left out.
        EXPECT_EQ(read->getParameterList().size(), parameters.size());
        // Every record after it was read: written again, the text without it.
        CState again;
        {
            progresstest::CapturedOutput quiet;
            read->getState(again, english(), revision, nullptr);
        }
        // Also shows that the dropped record was read to its exact end; otherwise the records
        // after it would have shifted.
        EXPECT_EQ(again.str(), written.str());
    }
}

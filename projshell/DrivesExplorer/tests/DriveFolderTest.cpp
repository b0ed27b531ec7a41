/*
 * Tests a project's drive folder on its own and inside small folder trees: parameter lookup,
 * connection data, columns, menu folders, saving and loading by file revision, and path changes.
 * Most tests put a drive with a persona below a project folder, write it to an in-memory record at
 * a chosen revision, then inspect that record or read it into a new folder. The refusal tests save
 * whole projects at the revisions on both sides of each limit and check the record, the device
 * list and the captured output. Some state is process-wide, namely the enumerated string registry
 * and the time zone, so the tests that touch it reset or restore it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/ProjectFileTags.h"
#include "common/tests/ProgressTestUtil.h"
#include "parameters/DriveRatings.h"
#include "parameters/EnumeratedString.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/DrivesExplorer/tests/WellspringDriveFixture.h"

using namespace drivetest;
using namespace foldertest;
using namespace projectfile;

namespace {

// Joins each column as display name, international name and width, so one vector comparison checks
// order and content together. A setup renamed to "Fast" shows up as "Fast/Setup 2/120".
std::vector<std::string> columnsOf(const CParameterFolder& folder) {
    std::vector<std::string> names;
    for (const CColumn& column : folder.columns().getColumns()) {
        names.push_back(column.getName() + "/" + column.getInternationalName() + "/" +
                        std::to_string(column.getWidth()));
    }
    return names;
}

// A drive folder of the persona below a project folder.
struct Project {
    explicit Project(PersonaPtr persona, const std::string& name = "Drive 1") {
        root.setName("Project");
        drive = addChild<CProjectDriveFolder>(root, name);
        drive->setPersona(std::move(persona));
    }
    // Members are destroyed in reverse order, so the context is built before the folders and
    // outlives them. Keep it first.
    TestContext context;
    CProjectFolder root;
    // Points at the child added below root. Project does not delete it, and it must not be used
    // after the Project has gone.
    CProjectDriveFolder* drive;
};

// The result is read-only. Tests that damage a record on purpose have to cast the const away
// first.
tlv::RecordConstPtr dataOf(const tlv::RecordPtr& folderRecord) {
    return folderRecord->getSubRecord(FOLDER_DATA_RECORD);
}

// The drive's record written at the revision and read into a new folder
// whose device position 0 is the persona.
std::unique_ptr<CProjectDriveFolder> roundTrip(const CProjectDriveFolder& drive, std::uint32_t writeAt,
                                               std::uint32_t readAt) {
    // The drive must have a persona, because getPersona() throws without one. Separate write and
    // read revisions let a test read a file by the rules of another revision, such as written at
    // 78 and read at 77.
    const Written written = writeFolder(drive, writeAt);
    // Declared before the reader that is built on it, so the folder is still there when the reader
    // is destroyed.
    testing_support::TempFolder temp;
    auto reader = readerFor(temp, {}, readAt, {drive.getPersona()->getId()});
    auto back = std::make_unique<CProjectDriveFolder>();
    back->deserialize(*reader, written.record);
    return back;
}

}  // namespace

TEST(DriveFolder, LookupFindsExactIdsAndFollowsEveryChangeOfTheList) {
    auto persona = fakePersona(wellspringDescriptor());
    const auto p101 = persona->addParameter(101);
    const auto p103 = persona->addParameter(103);
    CProjectDriveFolder drive;
    drive.setPersona(persona);
    // The list is deliberately out of numeric order, so a lookup that searched it as sorted
    // without sorting it first could miss an entry.
    drive.getParameterList() = {p103, p101};

    EXPECT_EQ(drive.findParameterID(CParameterID(103, "", -1)), p103);
    EXPECT_EQ(what([&] { drive.findParameterID(CParameterID(102, "", -1)); }),
              "CDriveFolder::findParameterID -- Parameter ID not found");
    // Parameter 101 is in the list, but under the default index. Asking for it with index 0 must
    // fail, as an id matches only when all its parts do.
    EXPECT_THROW(drive.findParameterID(CParameterID(101, "", 0)), std::range_error) << "index differs";

    const auto p102 = persona->addParameter(102);
    drive.addParameter(p102);
    EXPECT_EQ(drive.findParameterID(CParameterID(102, "", -1)), p102);

    // A list of the same size with other parameters: the lookup must not
    // answer from the old list.
    const auto q101 = persona->addParameter(101);
    const auto q102 = persona->addParameter(102);
    const auto q103 = persona->addParameter(103);
    // The old list was 103, 101, 102 and this one also has three entries. A lookup that noticed
    // only a change of size would still return p101 here instead of q101.
    drive.getParameterList() = {q101, q102, q103};
    EXPECT_EQ(drive.findParameterID(CParameterID(101, "", -1)), q101);
    EXPECT_EQ(drive.improvedFindParameterID(CParameterID(103, "", -1)), q103);

    // The folder seam: by number, null when unknown.
    EXPECT_EQ(drive.findDriveParameter(102), q102.get());
    EXPECT_EQ(drive.findDriveParameter(104), nullptr);
    // The only parameter numbered 150 has index 2, so findDriveParameter() must go by the number
    // alone, unlike findParameterID(), which also compares the index.
    const auto element = persona->addParameter(150, 2);
    drive.addParameter(element);
    EXPECT_EQ(drive.findDriveParameter(150), element.get()) << "an array's first element";
    EXPECT_EQ(drive.getDrivePersona(), persona.get());
}

TEST(DriveFolder, PersonaAccessAndConnection) {
    CProjectDriveFolder drive;
    EXPECT_EQ(what([&] { drive.getPersona(); }), "CDriveFolder::getPersona() -- NULL persona");
    EXPECT_EQ(what([&] { drive.createAllParameters(3, ""); }),
              "CDriveFolder::createAllParameters() -- Invalid Persona.");
    EXPECT_EQ(drive.getAddress(), "0");
    EXPECT_EQ(drive.getConnectionType(), 3);
    // With no persona set, this accessor returns null where getPersona() throws. Callers that may
    // meet a drive without a persona need this one.
    EXPECT_EQ(drive.getDrivePersona(), nullptr);

    auto persona = fakePersona(wellspringDescriptor());
    drive.setPersona(persona);
    // The getters return references, so these assignments change the folder's own values.
    // pushConnectionToPersona() is what carries them over to the persona.
    drive.getAddress() = "12";
    drive.getBusName() = "Line A";
    drive.pushConnectionToPersona();
    EXPECT_EQ(persona->getAddress(), "12");
    EXPECT_EQ(persona->getBusName(), "Line A");

    // Connection codes of old files.
    const std::tuple<int, std::string, int> codes[] = {{0, "SerialCom", 3}, {1, "DP-V1", 3}, {2, "USB 1", 3},
                                                       {7, "USB 1", 7}};
    for (const auto& [code, bus, type] : codes) {
        drive.applyConnectionCode(code);
        EXPECT_EQ(drive.getBusName(), bus) << code;
        EXPECT_EQ(drive.getConnectionType(), type) << code;
    }
    // "No ini-file" and an empty version open no option description.
    drive.setPLX807softwareVersion("No ini-file");
    EXPECT_EQ(drive.getPLX807softwareVersion(), "No ini-file");
    drive.setPLX807softwareVersion("");
    EXPECT_EQ(drive.getPLX807softwareVersion(), "");
}

TEST(DriveFolder, StandardColumnsNameTheSetupsAndFillTheSetupMap) {
    // Setup names are kept as indexes into a registry shared by the whole process. It is reset
    // here and again at the end, so that names from this test and from others do not mix.
    CEnumeratedString::resetRegistry();
    auto persona = fakePersona(wellspringDescriptor());
    // The highest setup number decides how many setup columns appear: 4 gives "Setup 1" to "Setup
    // 4" and the map keys 1 to 4.
    persona->lastSetup = 4;
    Project project(persona);
    auto* list = addChild<CProjectParameterFolder>(*project.drive, "All");
    project.drive->setUpParameterColumns(list);
    EXPECT_EQ(columnsOf(*list), (std::vector<std::string>{"ID/ID/60", "Name/Name/130", "Setup 1/Setup 1/120",
                                                          "Setup 2/Setup 2/120", "Setup 3/Setup 3/120",
                                                          "Setup 4/Setup 4/120", "Factory Setup/Factory Setup/120",
                                                          "Unit/Unit/50"}));
    // Nothing fills the map directly; its entries are a side effect of setUpParameterColumns().
    ASSERT_EQ(project.drive->getSetupMap().size(), 4u);
    for (int setup = 1; setup <= 4; ++setup) {
        const SetupName& entry = project.drive->getSetupMap().at(setup);
        EXPECT_TRUE(entry.named);
        EXPECT_EQ(CEnumeratedString::lookupString(entry.nameIndex), "Setup " + std::to_string(setup));
    }

    // A named setup keeps its name; an empty name is not merged.
    project.drive->mergeSetupMap({{2, SetupName{CEnumeratedString::lookupIndex("Fast"), true}},
                                  {3, SetupName{CEnumeratedString::lookupIndex("Slow"), false}}});
    // A merged entry counts only if its flag is set and its text is not empty. Setup 2 took "Fast"
    // from the first merge and keeps it now, since the new text is empty. Setup 3 stays "Setup 3"
    // because "Slow" came with the flag off.
    project.drive->mergeSetupMap({{2, SetupName{CEnumeratedString::lookupIndex(""), true}}});
    EXPECT_EQ(CEnumeratedString::lookupString(project.drive->getSetupMap().at(2).nameIndex), "Fast");
    EXPECT_EQ(CEnumeratedString::lookupString(project.drive->getSetupMap().at(3).nameIndex), "Setup 3");
    auto* personal = addChild<CMyPersonalFolder>(*project.drive, "Mine");
    project.drive->setUpParameterColumns(personal);
    // Only the display name follows the merged map. The international name of the second setup
    // column stays "Setup 2", so a column can still be recognised after a rename.
    EXPECT_EQ(columnsOf(*personal),
              (std::vector<std::string>{"ID/ID/60", "Name/Name/130", "Setup 1/Setup 1/120", "Fast/Setup 2/120",
                                        "Setup 3/Setup 3/120", "Setup 4/Setup 4/120", "Unit/Unit/50"}))
        << "no factory column outside a project parameter folder";

    // An XML drive has no factory column either.
    auto xml = fakePersona(xmlDescriptor());
    Project xmlProject(xml);
    auto* xmlList = addChild<CProjectParameterFolder>(*xmlProject.drive, "All");
    xmlProject.drive->setUpParameterColumns(xmlList);
    // A factory column would stand before "Unit" and raise the count to six, so the count together
    // with the last column shows that it is absent.
    EXPECT_EQ(columnsOf(*xmlList).size(), 5u);
    EXPECT_EQ(columnsOf(*xmlList).back(), "Unit/Unit/50");
    CEnumeratedString::resetRegistry();
}

TEST(DriveFolder, QuickMenuFoldersComeFromTheMenuTreeOfAWellspringPersonaOnly) {
    auto persona = fakePersona(wellspringDescriptor());
    const auto p1 = persona->addParameter(1);
    const auto p2 = persona->addParameter(2);
    // The tree is "Quick Menus" with two children: "My Menu", which holds p1 directly, and
    // "Setup", which holds none itself but has the child "Motor" with p2.
    auto menus = std::make_shared<device::ParameterGroup>("Quick Menus", false, -100, std::vector<CParameterProxy>{},
                                                          true, false, true);
    menus->setSubGroup(group("My Menu", 1, {CParameterProxy(p1)}, true));
    auto setup = group("Setup", 2, {}, true);
    setup->setSubGroup(group("Motor", 21, {CParameterProxy(p2)}, true));
    menus->setSubGroup(setup);
    persona->addRootGroup(menus);
    // A second root group outside the menu tree. It must produce no folder, which is why exactly
    // one top folder is expected below.
    persona->addRootGroup(group("Other", 5, {CParameterProxy(p2)}));

    Project project(persona);
    project.drive->createAllParameters(3, "");
    const auto top = project.drive->getSubfolders();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->getType(), 24) << "a menu group without parameters is a list folder";
    EXPECT_EQ(top[0]->getName(), "Quick Menus");
    const auto below = top[0]->getSubfolders();
    ASSERT_EQ(below.size(), 2u);
    // A group that holds parameters itself becomes type 25, a CMyPersonalFolder attached to that
    // group. "Setup" has only a subgroup and so becomes type 24 like the top.
    EXPECT_EQ(below[0]->getType(), 25);
    EXPECT_EQ(below[0]->getName(), "My Menu");
    auto* personal = dynamic_cast<CMyPersonalFolder*>(below[0]);
    // The checks below dereference the pointer, so a failed cast has to end the test here, which
    // an EXPECT would not do.
    ASSERT_NE(personal, nullptr);
    EXPECT_EQ(personal->getAttachedGroup()->getParameters().size(), 1u);
    // createAllParameters() has already set up the columns of the new folder; no separate call to
    // setUpParameterColumns() is made.
    EXPECT_FALSE(personal->columns().getColumns().empty());
    EXPECT_EQ(below[1]->getType(), 24);
    ASSERT_EQ(below[1]->getSubfolders().size(), 1u);
    EXPECT_EQ(below[1]->getSubfolders()[0]->getName(), "Motor");

    Project xmlProject(fakePersona(xmlDescriptor()));
    xmlProject.drive->createAllParameters(3, "");
    EXPECT_FALSE(xmlProject.drive->hasSubfolders());
}

TEST(DriveFolder, DataRecordWithEmptyCommentAndHistoryReadsBack) {
    auto persona = fakePersona(wellspringDescriptor());
    persona->addParameter(101);
    // Bus name and address are given to the persona and not to the drive, yet the drive that is
    // read back below must report both.
    persona->setBusName("Line A");
    persona->setAddress("7");
    Project project(persona);
    project.drive->setConnectedText(ConnectedText::Series, "KX-807");
    project.drive->setConnectedText(ConnectedText::TypeCode, "KX807-P1K5");
    project.drive->setConnectedText(ConnectedText::OldText1, "old");

    RecordingHandler* handler = nullptr;
    auto handlerPtr = std::make_shared<RecordingHandler>();
    handler = handlerPtr.get();
    const Written written = writeFolder(*project.drive, 88, handlerPtr);
    const auto data = dataOf(written.record);
    EXPECT_EQ(data->getWString(DEVICE_COMMENT), L"");
    EXPECT_EQ(data->getSubArray(DEVICE_HISTORY)->size(), 0u);
    // INSTANCE_ID is a position in the file's device list, not the persona's id. The first drive
    // written gets 0, and the writer's id list holds the real id at that position.
    EXPECT_EQ(data->getUnsigned32(INSTANCE_ID), 0u);
    EXPECT_EQ(data->getWString(CONNECTED_TYPE_CODE), L"KX807-P1K5");
    EXPECT_FALSE(data->contains(CONNECTED_DEVICE_TYPE)) << "empty texts are not written";
    EXPECT_FALSE(data->contains(FOLDER_PASSWORD_RECORD));
    EXPECT_FALSE(data->contains(ALL_PARAMETERS_PASSWORD));
    EXPECT_EQ(written.writer->getDeviceIds(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(persona->getId())});
    EXPECT_EQ(handler->stages, (std::vector<Stage>{Stage::SavingDevice, Stage::DeviceSaved}));
    ASSERT_EQ(handler->entries.size(), 2u);
    EXPECT_EQ(handler->entries[0].event, Event::StartedSavingDevice);
    EXPECT_EQ(handler->entries[0].text, "KX-807 01.20");
    EXPECT_EQ(handler->entries[1].event, Event::FinishedSavingDevice);

    project.drive->setComment("keep");
    const auto back = roundTrip(*project.drive, 88, 88);
    EXPECT_EQ(back->getName(), "Drive 1");
    EXPECT_EQ(back->getComment(), "keep");
    EXPECT_TRUE(back->getHistory().empty());
    // The reader was given only the persona's id, and the drive still ends up with this very
    // object. The persona therefore has to stay alive until the reading is done.
    EXPECT_EQ(back->getPersona(), persona.get());
    EXPECT_EQ(back->getBusName(), "Line A");
    EXPECT_EQ(back->getAddress(), "7");
    // The list is compared with the persona's own parameters: the new folder started without any
    // and must have them all after reading.
    EXPECT_EQ(back->getParameterList(), persona->getParameters());
    EXPECT_EQ(back->getConnectedText(ConnectedText::Series), "KX-807");
    EXPECT_EQ(back->getConnectedText(ConnectedText::TypeCode), "KX807-P1K5");
    EXPECT_EQ(back->getConnectedText(ConnectedText::OldText1), "") << "old-format texts stay out of TLV files";

    // A record of another tag.
    CProjectDriveFolder other;
    testing_support::TempFolder temp;
    // The reader knows no devices, which does not matter here: the wrong tag is reported before
    // any device is needed.
    auto reader = readerFor(temp, {}, 88);
    EXPECT_EQ(what([&] { other.doFolderDataDeserialize(std::make_shared<tlv::Record>(FOLDER_RECORD), *reader); }),
              "Invalid record at CDriveFolder::doFolderDataDeserialize( tlv::RecordConstPtr folderDataRecord, "
              "projectfile::Reader& projectFileReader )");
}

TEST(DriveFolder, HistoryTimesAreLocalAndComeBackInEveryZone) {
    const char* const oldZone = std::getenv("TZ");
    // The text is copied because setenv() may overwrite or release the storage that getenv()
    // pointed to. Afterwards oldZone is used only to tell whether the variable was set.
    const std::string kept = oldZone != nullptr ? oldZone : "";
    // The second zone is one hour ahead of UTC and two in summer, so the July time below falls
    // into daylight saving. A conversion that ignored the zone or the summer hour could still pass
    // with UTC0.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        auto persona = fakePersona(wellspringDescriptor());
        Project project(persona);
        std::tm local{};
        // tm_year counts from 1900 and tm_mon from 0, so 119 and 6 stand for July 2019.
        local.tm_year = 2019 - 1900;
        local.tm_mon = 6;
        local.tm_mday = 15;
        local.tm_hour = 13;
        local.tm_min = 45;
        local.tm_sec = 30;
        // A negative value lets mktime() work out daylight saving itself. With 0 the time would be
        // taken as winter time, and in the second zone the stored text would read 14:45:30.
        local.tm_isdst = -1;
        DeviceHistoryEntry entry;
        entry.time = std::mktime(&local);
        entry.eventType = 5;
        project.drive->getHistory().push_back(entry);
        const Written written = writeFolder(*project.drive, 88);
        const auto item = dataOf(written.record)->getSubArray(DEVICE_HISTORY)->getRecord(0);
        // The file holds local wall-clock text without a zone, so both zones give the same text
        // although entry.time differs between them: 13:45:30 is 11:45:30 UTC in the second one.
        EXPECT_EQ(item->getWString(DEVICE_HISTORY_DATETIME), L"2019-07-15 13:45:30") << zone;
        EXPECT_EQ(item->getUnsigned32(DEVICE_HISTORY_EVENTTYPE), 5u);
        const auto back = roundTrip(*project.drive, 88, 88);
        ASSERT_EQ(back->getHistory().size(), 1u);
        EXPECT_EQ(back->getHistory()[0].time, entry.time) << zone;
        EXPECT_EQ(back->getHistory()[0].eventType, 5);
    }
    // An unset variable and an empty one are different states, so each is put back in its own way.
    // The tzset() call after that makes the C library take up the restored zone.
    if (oldZone != nullptr) {
        ::setenv("TZ", kept.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(DriveFolder, BadHistoryEndsTheReadingAndShortTimesAreNow) {
    auto persona = fakePersona(wellspringDescriptor());
    Project project(persona);
    // Builds a project record around a freshly written drive whose empty history is replaced by a
    // single entry with the given time text. Every call writes the drive anew, so one bad entry
    // cannot leak into the next case.
    const auto withTime = [&](const std::wstring& text) {
        auto record = writeFolder(*project.drive, 88).record;
        auto data = std::const_pointer_cast<tlv::Record>(dataOf(record));
        auto history = std::make_shared<tlv::Array>(DEVICE_HISTORY);
        auto item = std::make_shared<tlv::Record>(DEVICE_HISTORY_RECORD);
        item->setWString(DEVICE_HISTORY_DATETIME, text);
        item->setUnsigned32(DEVICE_HISTORY_EVENTTYPE, 2);
        history->push_back(item);
        data->setArray(history);
        return folderRecord(10, L"Project", {record});
    };
    testing_support::TempFolder temp;
    auto reader = readerFor(temp, {}, 88, {persona->getId()});
    // The first text has the full length but names month 13, which must raise an error. The second
    // has only the ten characters of a date and is accepted.
    CProjectFolder root;
    // Not a runtime error: the parent does not drop the drive and go on.
    EXPECT_THROW(root.deserialize(*reader, withTime(L"2020-13-01 10:00:00")), std::logic_error);

    // The current time cannot be predicted exactly, so it is taken before and after the reading.
    // The entry's time has to lie between the two.
    const std::time_t before = std::time(nullptr);
    CProjectFolder second;
    second.deserialize(*reader, withTime(L"2020-01-01"));
    ASSERT_EQ(second.getSubfolders().size(), 1u);
    const auto* drive = dynamic_cast<CProjectDriveFolder*>(second.getSubfolders()[0]);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->getHistory().size(), 1u);
    EXPECT_GE(drive->getHistory()[0].time, before);
    EXPECT_LE(drive->getHistory()[0].time, std::time(nullptr));
}

TEST(DriveFolder, AnInstanceBeyondTheDevicesDropsOnlyThatDrive) {
    auto persona = fakePersona(wellspringDescriptor());
    Project project(persona, "Good");
    auto* stray = addChild<CProjectDriveFolder>(project.root, "Stray");
    stray->setPersona(persona);
    addChild<CGenericFolder>(project.root, "Notes");
    const Written written = writeFolder(project.root, 88);
    // The stray drive names device position 1, which the file lacks.
    auto array = written.record->getSubArray(FOLDER_ARRAY);
    // Records follow the order in which the children were added: "Good" is 0, "Stray" is 1 and
    // "Notes" is 2.
    auto strayData = std::const_pointer_cast<tlv::Record>(array->getRecord(1)->getSubRecord(FOLDER_DATA_RECORD));
    strayData->setUnsigned32(INSTANCE_ID, 1);

    testing_support::TempFolder temp;
    // One device id means that position 0 is the only valid one, so the position 1 set above
    // cannot be resolved.
    auto reader = readerFor(temp, {}, 88, {persona->getId()});
    CProjectFolder back;
    back.deserialize(*reader, written.record);
    // "Notes" comes after the failing drive in the array, so its presence shows that reading went
    // on and did not merely keep what was already loaded.
    EXPECT_EQ(namesOf(back), (std::vector<std::string>{"Good", "Notes"}));
}

TEST(DriveFolder, PasswordsTravelAsLockTextAndCodeRecord) {
    auto persona = fakePersona(wellspringDescriptor());
    Project project(persona);
    project.drive->lockStatus().setExpandLock();
    project.drive->setPassword("lock text");
    project.drive->folderPassword().setPassword("12-34");
    project.drive->folderPassword().setSerialCode("1234567890");
    // The code is taken after both the password and the serial code are set. It is this code, not
    // the typed "12-34", that goes into the file.
    const std::string code = project.drive->folderPassword().getPasswordCode();

    auto handler = std::make_shared<RecordingHandler>();
    progresstest::CapturedOutput output;
    const Written written = writeFolder(*project.drive, 88, handler);
    const auto data = dataOf(written.record);
    // The same tag serves two purposes: in the data record it holds the lock text, and inside the
    // password record it holds the password code.
    EXPECT_EQ(data->getWString(ALL_PARAMETERS_PASSWORD), L"lock text");
    const auto stored = data->getSubRecord(FOLDER_PASSWORD_RECORD);
    EXPECT_EQ(stored->getWString(ALL_PARAMETERS_PASSWORD), StringToWString(code));
    EXPECT_EQ(stored->getWString(DEVICE_SERIAL_CODE), L"1234567890");

    const auto back = roundTrip(*project.drive, 88, 88);
    EXPECT_TRUE(back->lockStatus().isExpandLocked());
    EXPECT_EQ(back->getPassword(), "lock text");
    // The typed password is not in the file, so after loading getPassword() returns the stored
    // code.
    EXPECT_EQ(back->folderPassword().getPassword(), code);
    EXPECT_EQ(back->folderPassword().getSerialCode(), "1234567890");
    // Opening and saving again keeps the record as it was.
    const auto again = dataOf(writeFolder(*back, 88).record)->getSubRecord(FOLDER_PASSWORD_RECORD);
    // The loaded folder now has the code as its password. Writing must pass it on unchanged,
    // because encoding it a second time would alter the password with each save.
    EXPECT_EQ(again->getWString(ALL_PARAMETERS_PASSWORD), StringToWString(code));
    EXPECT_EQ(again->getWString(DEVICE_SERIAL_CODE), L"1234567890");

    // Nothing of them reaches the output or the progress reports.
    for (const std::string& secret : {std::string("lock text"), std::string("12-34"), code, std::string("1234567890")}) {
        EXPECT_EQ(output.text().find(secret), std::string::npos);
        for (const LogEntry& entry : handler->entries) {
            // npos is the largest value of its unsigned type, so the sum wraps around: three
            // misses add up to exactly 3 * npos. A hit in one of the texts changes the sum; at
            // position 5, for example, the sum is 3.
            EXPECT_EQ(entry.text.find(secret) + entry.secondText.find(secret) + entry.thirdText.find(secret),
                      3 * std::string::npos);
        }
    }

    // A code of "0" writes no record.
    project.drive->folderPassword().setPassword("abc");
    EXPECT_FALSE(dataOf(writeFolder(*project.drive, 88).record)->contains(FOLDER_PASSWORD_RECORD));
}

TEST(DriveFolder, MinimumRevisionsBySeries) {
    // refusedAt is the last revision that cannot hold the series, and the next one must accept it:
    // "KX-407" is refused at 38 and supported at 39.
    struct Row {
        std::unique_ptr<IPersonaDescriptor> descriptor;
        int refusedAt;
    };
    std::vector<Row> rows;
    rows.push_back({wellspringDescriptor("KX-407"), 38});
    rows.push_back({xmlDescriptor("ANY-1"), 41});
    rows.push_back({wellspringDescriptor("RTV600"), 72});
    rows.push_back({wellspringDescriptor("QHV006"), 74});
    // This limit is not the one used when saving. isSupportedInRevision() accepts "KX-890" from
    // 80, while the refusal rows further down still leave it out at 80 and write it from 81.
    rows.push_back({wellspringDescriptor("KX-890"), 79});
    rows.push_back({wellspringDescriptor("KXM409"), 80});
    rows.push_back({wellspringDescriptor("YQR407"), 82});
    rows.push_back({wellspringDescriptor("GNR308"), 84});
    rows.push_back({wellspringDescriptor("WL-410"), 87});
    for (Row& row : rows) {
        // Copied for the failure messages, because the descriptor is moved into the persona two
        // lines later.
        const std::string series = row.descriptor->getSeries();
        CProjectDriveFolder drive;
        drive.setPersona(fakePersona(std::move(row.descriptor)));
        EXPECT_FALSE(drive.isSupportedInRevision(10)) << series;
        EXPECT_FALSE(drive.isSupportedInRevision(row.refusedAt)) << series;
        EXPECT_TRUE(drive.isSupportedInRevision(row.refusedAt + 1)) << series;
    }
    CProjectDriveFolder lower;
    // The series is compared with regard to case. In lower case the name matches no limit, so
    // every revision from 10 to 88 is accepted.
    lower.setPersona(fakePersona(wellspringDescriptor("kx-407")));
    for (int revision = 10; revision <= 88; ++revision) {
        EXPECT_TRUE(lower.isSupportedInRevision(revision)) << revision;
    }
    CProjectDriveFolder none;
    EXPECT_THROW(none.isSupportedInRevision(88), std::logic_error);
    // Type and flags do not depend on the persona, so they can be asked even where
    // isSupportedInRevision() throws.
    EXPECT_EQ(none.getType(), 9);
    EXPECT_TRUE(none.isProjectDriveFolder());
    EXPECT_FALSE(none.getDriveFlag());
}

// ---------------------------------------------------------------------------
// Refusal rules.

namespace {

struct RefusalRow {
    const char* name;
    // A factory and not a finished persona, so each row creates its own only when its turn comes.
    std::function<PersonaPtr()> persona;
    bool locked;
    // The drive must be left out at refusedAt and written at writtenAt. Where the two are
    // neighbours, they pin the exact edge of a rule.
    int refusedAt;
    int writtenAt;
    // Empty when the revision has no program version and no log line is
    // printed.
    const char* event;
    const char* thirdText;
};

// Writes a project holding the drive and a plain folder at the revision.
struct SaveResult {
    bool driveWritten;
    std::size_t devices;
    std::string output;
    std::vector<LogEntry> entries;
};
// Saves through the project folder and not the drive alone, because it is the parent that leaves
// out a refused drive and carries on with its other children.
SaveResult save(const PersonaPtr& persona, bool locked, int revision) {
    Project project(persona);
    if (locked) {
        project.drive->lockStatus().setExpandLock();
    }
    addChild<CGenericFolder>(project.root, "Notes");
    auto handler = std::make_shared<RecordingHandler>();
    // Set up before the writing starts, since the lines about a refused drive are printed during
    // the save. The text is copied into the result while the capture still exists.
    progresstest::CapturedOutput output;
    const Written written = writeFolder(project.root, static_cast<std::uint32_t>(revision), handler);
    const auto array = written.record->getSubArray(FOLDER_ARRAY);
    SaveResult result;
    // The project has two children, so two records mean that the drive was written and one means
    // that only "Notes" was.
    result.driveWritten = array->size() == 2;
    // The last record is "Notes" in both cases, at index 1 with the drive and at index 0 without
    // it. EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(array->getRecord(array->size() - 1)->getWString(FOLDER_NAME), L"Notes") << "the other folders stay";
    result.devices = written.writer->getDeviceIds().size();
    result.output = output.text();
    result.entries = handler->entries;
    return result;
}

PersonaPtr safety(const std::string& version) {
    auto persona = fakePersona(wellspringDescriptor());
    // The safety file version is carried as the value of parameter 4289. With "1.01" the drive is
    // refused at revision 84, with "1.00" it is written there.
    persona->addParameter(4289, -1, version);
    return persona;
}

}  // namespace

TEST(DriveFolderRefusal, RulesAtTheirRevisionEdges) {
    // The returned lambda keeps only the pointer to the name, which is fine for string literals,
    // as they live as long as the program.
    const auto series = [](const char* name) {
        return [name] { return PersonaPtr(fakePersona(wellspringDescriptor(name))); };
    };
    // One of the rows captures this text by reference and reads it when its persona is created, so
    // it has to outlive the loop over the rows.
    const std::string voltage14 = WStringToString(voltageTextFromCode(14));
    // Where several rules apply, the order of checking decides what is reported. A locked "WL-460"
    // at 80 breaks both the password rule, which refuses up to 83, and its series rule, which
    // refuses up to 82; the password text is expected.
    const RefusalRow rows[] = {
        {"safety file 1.01", [] { return safety("1.01"); }, false, 84, 85,
         "Safety customization file version not supported", "1.01"},
        {"locked", series("KX-807"), true, 83, 84, "Password protection not supported", ""},
        {"locked WL-460 (rule 3 first)", series("WL-460"), true, 80, 84, "Password protection not supported", ""},
        {"KX-404 at 550-600V", [&] { return PersonaPtr(fakePersona(xmlDescriptor("KX-404", voltage14))); }, false,
         76, 77, "Skipping Device", ""},
        {"KXP409", series("KXP409"), false, 81, 82, "Skipping Device", ""},
        {"KX-890", series("KX-890"), false, 80, 81, "Skipping Device", ""},
        {"YQR407", series("YQR407"), false, 82, 83, "Skipping Device", ""},
        {"WL-460", series("WL-460"), false, 82, 83, "Skipping Device", ""},
        {"XML options", [] { return PersonaPtr(fakePersona(xmlDescriptor("KX-404", "380-500V", "2"))); }, false, 82,
         83, "Options not supported for J900 devices.", ""},
        {"GNR308", series("GNR308"), false, 84, 85, "Skipping Device", ""},
        {"QHV009", series("QHV009"), false, 79, 80, "Skipping Device", ""},
        {"KX-408", series("KX-408"), false, 79, 80, "Skipping Device", ""},
        {"WL-410", series("WL-410"), false, 87, 88, "Skipping Device", ""},
        // 78 has no program version: the stage line, no log line.
        {"KX-890 at 78", series("KX-890"), false, 78, 81, "", ""},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Both saves of a row use the same persona, so the revision is the only difference between
        // the refused and the written case.
        const PersonaPtr persona = row.persona();
        const SaveResult refused = save(persona, row.locked, row.refusedAt);
        EXPECT_FALSE(refused.driveWritten);
        // A refused drive must leave no device behind either, or the file would list a device that
        // no folder refers to.
        EXPECT_EQ(refused.devices, 0u);
        const std::string id = std::to_string(persona->getId());
        EXPECT_NE(refused.output.find("Device Not Saved"), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find(id), std::string::npos);
        if (*row.event != '\0') {
            EXPECT_NE(refused.output.find(row.event), std::string::npos) << refused.output;
            EXPECT_NE(refused.output.find(persona->getSeries() + " "), std::string::npos);
            if (*row.thirdText != '\0') {
                EXPECT_NE(refused.output.find(row.thirdText), std::string::npos) << refused.output;
            }
        } else {
            EXPECT_EQ(refused.output.find("Log Info"), std::string::npos) << refused.output;
        }
        // Left out as its lines say, not failed.
        for (const auto& entry : refused.entries) {
            EXPECT_NE(entry.event, Event::FailedToSaveFolder) << entry.secondText;
        }

        const SaveResult written = save(persona, row.locked, row.writtenAt);
        EXPECT_TRUE(written.driveWritten);
        EXPECT_EQ(written.devices, 1u);
        EXPECT_EQ(written.output.find("Device Not Saved"), std::string::npos);
    }
    EXPECT_TRUE(save(safety("1.00"), false, 84).driveWritten);
}

// A drive left out at a revision without a program version is named by its
// stage line alone, and the save goes on; with a version the log line
// follows.
TEST(DriveFolderRefusal, ARevisionWithoutAVersionNamesTheDriveByItsStageLine) {
    Project project(fakePersona(wellspringDescriptor("KX-890")));
    const std::string stage = "(*): Device Not Saved : " + std::to_string(project.drive->getPersona()->getId()) + " . ";
    // Each pass has its own capture, which ends with the pass. The comparison is exact, so a
    // single additional character of output fails it.
    for (int revision : {10, 32, 34, 69, 78}) {
        SCOPED_TRACE(revision);
        progresstest::CapturedOutput output;
        EXPECT_NO_THROW(project.drive->reportDeviceSkipped(revision, 4));
        EXPECT_EQ(output.text(), stage + "\n");
    }
    progresstest::CapturedOutput output;
    project.drive->reportDeviceSkipped(75, 4);
    // Position 0 means that the stage line is printed first. Revision 75 does have a program
    // version, 3.14, so the log line follows with the series and that version.
    EXPECT_EQ(output.text().find(stage + "\n"), 0u) << output.text();
    EXPECT_NE(output.text().find("(#): Log Info : Skipping Device : KX-890"), std::string::npos) << output.text();
    EXPECT_NE(output.text().find(" : 3.14 :  . "), std::string::npos) << output.text();
}

TEST(DriveFolderRefusal, ExceptionTextsNameTheRule) {
    Project project(safety("1.01"));
    // Writing the drive directly, without its parent folder, lets the exception reach the test. In
    // save() the parent deals with it and only the missing drive is seen.
    Writer writer(84, nullptr);
    progresstest::CapturedOutput output;
    EXPECT_EQ(what([&] { project.drive->doFolderDataSerialize(writer); }),
              "Safe Option customization file version is not supported");
    Project plain(fakePersona(wellspringDescriptor("WL-410")));
    // Revision 84 is below 88, the first that takes "WL-410", so the same writer serves for this
    // case. A series rule gives this general text, while the safety rule names its cause.
    EXPECT_EQ(what([&] { plain.drive->doFolderDataSerialize(writer); }), "Not saving this folder");
    // Without persona the save ends.
    CProjectDriveFolder none;
    EXPECT_THROW(none.doFolderDataSerialize(writer), std::logic_error);
}

// ---------------------------------------------------------------------------
// With personas of the Wellspring kind.

TEST_F(WellspringDriveFixture, ConnectedDriveTypeByRevisionAndKind) {
    auto wellspring = make();
    Project project(wellspring);
    // The text holds a readable power and a type code in brackets. Revision 88 stores just the
    // code "P1K5" under its own tag, whereas 78 stores the readable part as "1.50KW" under the
    // older tag.
    project.drive->setConnectedText(ConnectedText::DriveType, "1.50kW (P1K5)");
    const auto at88 = dataOf(writeFolder(*project.drive, 88).record);
    EXPECT_EQ(at88->getWString(CONNECTED_DRIVE_POWER_TYPE_CODE), L"P1K5");
    EXPECT_FALSE(at88->contains(CONNECTED_DRIVE_TYPE));
    EXPECT_EQ(roundTrip(*project.drive, 88, 88)->getConnectedText(ConnectedText::DriveType),
              powerToDescription(powerFromTypeCode("P1K5")));

    const auto at78 = dataOf(writeFolder(*project.drive, 78).record);
    const std::string human = WStringToString(at78->getWString(CONNECTED_DRIVE_TYPE));
    EXPECT_EQ(human, "1.50KW");
    // Read at 78, the stored text is taken over as it stands. Read at 77, the same text is turned
    // into a power and then into that power's description, so the reading revision decides the
    // result.
    EXPECT_EQ(roundTrip(*project.drive, 78, 78)->getConnectedText(ConnectedText::DriveType), human);
    EXPECT_EQ(roundTrip(*project.drive, 78, 77)->getConnectedText(ConnectedText::DriveType),
              powerToDescription(powerFromHumanReadable(human)));

    // Not a Wellspring persona: the first upper-case K only, from 84.
    Project xml(fakePersona(xmlDescriptor()));
    xml.drive->setConnectedText(ConnectedText::DriveType, "p15K-K");
    EXPECT_EQ(dataOf(writeFolder(*xml.drive, 88).record)->getWString(CONNECTED_DRIVE_TYPE), L"p15k-K");
    // Revision 83 is the last one before the change and keeps the text as it was. At 88, "p15K-K"
    // becomes "p15k-K", and the second K is left alone.
    EXPECT_EQ(dataOf(writeFolder(*xml.drive, 83).record)->getWString(CONNECTED_DRIVE_TYPE), L"p15K-K");
    EXPECT_EQ(dataOf(writeFolder(*xml.drive, 78).record)->getWString(CONNECTED_DRIVE_TYPE), L"p15K-K");
}

TEST_F(WellspringDriveFixture, RulesOfTheWellspringKind) {
    // make() builds the persona from m_descriptor, so each case changes the descriptor first and
    // then makes a new persona.
    m_descriptor.setPower("1.50kW (N1K5)");
    const PersonaPtr nFlag = make();
    const SaveResult refused = save(nFlag, false, 77);
    EXPECT_FALSE(refused.driveWritten);
    EXPECT_NE(refused.output.find("Power typecode not supported"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("N1K5"), std::string::npos);
    EXPECT_TRUE(save(nFlag, false, 78).driveWritten);

    // The power goes back to "P1K5", so that the N code cannot be what gets the drive refused and
    // only the voltage is under test.
    m_descriptor.setPower("1.50kW (P1K5)");
    m_descriptor.setVoltage(WStringToString(voltageTextFromCode(16)));
    const PersonaPtr voltage = make();
    const SaveResult low = save(voltage, false, 80);
    EXPECT_FALSE(low.driveWritten);
    EXPECT_NE(low.output.find("Voltage typecode not supported"), std::string::npos) << low.output;
    EXPECT_TRUE(save(voltage, false, 81).driveWritten);
}

TEST_F(WellspringDriveFixture, Plx804DrivesWaitForRevision88) {
    addPlx804Database();
    const PersonaPtr persona = make();
    CProjectDriveFolder drive;
    drive.setPersona(persona);
    EXPECT_TRUE(drive.hasPlx804Option());
    EXPECT_FALSE(drive.hasPlx806Option());
    const SaveResult refused = save(persona, false, 87);
    EXPECT_FALSE(refused.driveWritten);
    EXPECT_NE(refused.output.find("PLX804 not supported"), std::string::npos) << refused.output;
    Project project(persona);
    // The log line seen by save() and the exception text are worded differently, so the drive is
    // also written directly to catch the latter.
    Writer writer(87, nullptr);
    progresstest::CapturedOutput output;
    EXPECT_EQ(what([&] { project.drive->doFolderDataSerialize(writer); }), "PLX804 Is Not Supported");
    EXPECT_TRUE(save(persona, false, 88).driveWritten);
}

TEST_F(WellspringDriveFixture, Plx806OptionByTheNameAtLocation5) {
    m_descriptor.setOption(CDriveOption("PLX 806", "1.00", "1.00", 5));
    CProjectDriveFolder drive;
    drive.setPersona(make());
    EXPECT_TRUE(drive.hasPlx806Option());
    EXPECT_FALSE(drive.hasPlx804Option());
    CProjectDriveFolder fake;
    // The fake has a Wellspring descriptor but is not a persona of that class. Both option checks
    // must answer false for it and not fail.
    fake.setPersona(fakePersona(wellspringDescriptor()));
    EXPECT_FALSE(fake.hasPlx806Option()) << "not a Wellspring persona";
    EXPECT_FALSE(fake.hasPlx804Option());
}

namespace {

// Stands in for a scope folder: records the path moves it is told of.
class PathListener : public CGenericFolder {
public:
    // Only records the move and does not pass it on to subfolders. That "Below" hears of it as
    // well shows that the walk through the tree does not depend on this method.
    void replaceDrivePath(const std::string& oldPath, const std::string& newPath) override {
        moves.push_back(oldPath + " -> " + newPath);
    }
    std::vector<std::string> moves;
};

}  // namespace

TEST(DriveFolder, PathRefreshTellsTheTreeOnlyWhenThePathChanged) {
    TestContext context;
    CFolderTree tree;
    context.tree = &tree;
    // The root needs its name before the next line, which addresses it by the path "\\root".
    tree.getRootFolder()->setName("root");
    tree.createFolder("\\root", 10, "Project");
    IFolder& project = *tree.findProjectFolder();
    auto* drive = addChild<CProjectDriveFolder>(project, "Drive");
    auto* scope = addChild<PathListener>(project, "Scope");
    auto* below = addChild<PathListener>(*scope, "Below");

    // The stored path is what the drive was last known by. A refresh compares it with the drive's
    // present place in the tree, and here the two are equal.
    drive->setStoredPath("\\root\\Project\\Drive");
    tree.getRootFolder()->refreshDrivePaths();
    EXPECT_TRUE(scope->moves.empty());

    drive->setStoredPath("\\root\\Project\\Old");
    tree.getRootFolder()->refreshDrivePaths();
    const std::vector<std::string> expected{"\\root\\Project\\Old -> \\root\\Project\\Drive"};
    EXPECT_EQ(scope->moves, expected);
    EXPECT_EQ(below->moves, expected);
    // The stored path follows, so a second refresh moves nothing more.
    EXPECT_EQ(drive->getStoredPath(), "\\root\\Project\\Drive");
    tree.getRootFolder()->refreshDrivePaths();
    EXPECT_EQ(scope->moves, expected);
    drive->setName("Renamed");
    // The count is still the one move from before. The listeners hear of a new path through
    // refreshDrivePaths(), not through setName().
    EXPECT_EQ(scope->moves.size(), 1u) << "renaming a drive starts no refresh";
}

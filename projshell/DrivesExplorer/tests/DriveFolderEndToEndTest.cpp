/*
 * Builds project trees with a Wellspring, an XML and a legacy drive on fixture databases, servers
 * and tables, saves them, reads them into a second tree and compares the two. addDrive,
 * addEveryFolder, changeValues and giveAlarmLog fill a tree; describe, everyValue and alarmLog
 * turn it into lines of text. For the old project file, heldDrives, heldFolders and holdsWord work
 * out what a given revision can keep, so the expectation shrinks with the revision. Persona kinds
 * and several caches are shared by the whole process, so the fixture sets them up before each test
 * and clears them afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "common/tests/ProgressTestUtil.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyValue.h"
#include "platform/Folders.h"
#include "projshell/DrivesExplorer/AlarmFolder.h"
#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/ChannelData.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/FlashFiles.h"
#include "projshell/DrivesExplorer/MotiqFolders.h"
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/DrivesExplorer/SmallFolders.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDialogPersona.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/XMLPersona.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"

using namespace drivetest;
using namespace foldertest;
using namespace projectfile;
using pdll::Variant;
using pdll::testserver::ParameterSpec;
using pdll::testserver::ScopedServer;
namespace op = pdll::testserver::op;

namespace {

// A drive of each kind: a Wellspring drive of the installed databases, an
// XML drive of the built-in servers and a legacy drive of the drive tables,
// all sharing one drive information file in the current folder.
class ThreeKinds : public ::testing::Test {
protected:
    ThreeKinds() : kx64(Kx64ServerProgId) {
        // The drive information file of both the Wellspring and the legacy
        // drives.
        std::string info = personatest::FixtureInstallation::driveInfoWithLegacyDrives();
        // The Wellspring drive's warning word is one that an old file below
        // 40 keeps, its alarm word one that it does not.
        info.replace(info.find("parameternumber=\"201\""), 21, "parameternumber=\"1692\"");
        m_install.writeDriveInfo(info);

        auto database = personatest::FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
        // The drive information file now names 1692 as the warning word, so the database must know
        // it: this lists it beside 101, and the next statement adds its definition. The 7 is the
        // length of the searched text with its newline. If the text were not found, replace would
        // throw std::out_of_range.
        database.tables.replace(database.tables.find("i4:101\n"), 7, "i4:101 | i4:1692\n");
        database.tables += personatest::FixtureInstallation::serverParameter(1692);
        m_install.addWellspringDatabase(database);
        m_wellspring.setSeries("KX-807");
        m_wellspring.setVersion("01.20");
        m_wellspring.setPower("1.50kW (P1K5)");
        m_wellspring.setVoltage("380V-500V");
        // Option locations 3 to 6 are filled with an explicit "No Option", so the descriptor has
        // an entry for each of them.
        for (OptionLocation location = 3; location <= 6; ++location) {
            m_wellspring.setOption(CDriveOption("No Option", location));
        }

        // The XML drive's tables and server.
        namespace reg = platform::registry;
        // The table folder is found through the registry, so the settings key must point to this
        // test's temporary folder before a drive's tables are looked up.
        reg::Key key;
        EXPECT_EQ(reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
                  reg::Status::Ok);
        EXPECT_EQ(reg::setString(key, "DriveTablePath", m_tables.path().string()), reg::Status::Ok);
        xmldrivetest::writeFile(m_tables.path() / "DriveTable_1.xml", xmldrivetest::driveTable({{}}));
        xmldrivetest::writeFile(m_tables.path() / "KX404_Alarms.xml", xmldrivetest::AlarmsXml);
        // Both resets are repeated in the destructor, so that a test does not work with documents
        // from another test's temporary folder.
        resetAlarmsDocumentsForTests();
        resetKnownXmlDrivesForTests();
        auto& spec = kx64.spec();
        spec.applicationValues = {Variant::bstr("APP_ARRAAY_START_INDEX;1"), Variant::bstr("APP_EDIT_SETUP_PNO;5"),
                                  Variant::bstr("APP_SETUP_COPY_PNO;6"), Variant::bstr("APP_SETUP_LINK_PNO;7")};
        spec.allowedSetups = {Variant::i4(1), Variant::i4(2)};
        spec.setupRange = {Variant::i4(1), Variant::i4(2)};
        // The order 1690, 1692, 1691 differs from the ascending order of numberList below, so a
        // list in group order can be told from one in number order.
        spec.groups.emplace_back().numbers = {Variant::i4(1690), Variant::i4(1692), Variant::i4(1691)};
        spec.groups.emplace_back().numbers = {Variant::i4(1234), Variant::i4(1520)};
        spec.groups.emplace_back().numbers = {Variant::i4(100)};
        // Group ids start at 1 because addDrive passes over subgroups with id 0 when it looks for
        // one to show.
        for (std::size_t i = 0; i < spec.groups.size(); ++i) {
            spec.groups[i].id = static_cast<int>(i) + 1;
            spec.groups[i].names[0] = Variant::bstr("Group " + std::to_string(i + 1));
            spec.groups[i].helps[0] = Variant::bstr("");
        }
        addXmlParameter(1692);
        addXmlParameter(1690);
        addXmlParameter(1691).set(op::IsArray, 1).set(op::ArraySize, 3);
        addXmlParameter(1234);
        addXmlParameter(1520).set(op::IsArray, 1).set(op::ArraySize, 3);
        addXmlParameter(100);
        spec.numberList = {Variant::i4(100), Variant::i4(1234), Variant::i4(1690), Variant::i4(1691),
                           Variant::i4(1692)};

        // The legacy drive's tables; 610 and 625 are internal numbers an old
        // file leaves out; 620 is not. 1690 and 1692 are the alarm and warning
        // words of the drive information file.
        personatest::FixtureInstallation::addOrrinDlls(m_orrin.dlls().parent_path());
        m_legacy.setSeries("Orrin 7300");
        m_legacy.setVersion("4.0");
        m_legacy.setDriveType("7302");
        m_legacy.setVoltage("380V-480V");
        m_legacy.setApplicationOption("None");
        m_legacy.setApplicationOptionVersion("");
        m_legacy.setCommunicationOption("None");
        m_legacy.setCommunicationOptionVersion("");

        // The kinds are registered for the whole process, so that reading a file can create
        // personas of each. The destructor must unregister the families 1, 2 and 3 again.
        CWellspringPersona::registerKind();
        CXMLPersona::registerKind();
        COrrinDialogPersona::registerKind();
    }
    ~ThreeKinds() override {
        // This body runs before the members are destroyed, so the personas are released and the
        // handlers reset while the installations, tables and server still exist. The kinds are
        // unregistered only after the unclaimed personas are gone.
        IPersona::releaseUnclaimed();
        for (int family : {1, 2, 3}) {
            IPersona::unregisterKind(family);
        }
        OrrinDatabaseHandler::resetForTests();
        XmlDriveHandler::resetInstanceForTests();
        resetAlarmsDocumentsForTests();
        resetKnownXmlDrivesForTests();
        personatest::FixtureInstallation::resetCaches();
    }

    ParameterSpec& addXmlParameter(int number) { return xmldrivetest::addIntegerParameter(kx64.spec(), number); }

    std::vector<PersonaPtr> personas() {
        // Tests pick drives by position: 0 is Wellspring, 1 is XML and 2 is legacy. Each call
        // makes new personas with new device ids, so two calls never share one.
        std::vector<PersonaPtr> list;
        list.push_back(std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), m_wellspring));
        list.push_back(std::make_shared<CXMLPersona>(CXMLPersonaDescriptor(xmldrivetest::ratingTokens()),
                                                     IPersona::nextDeviceId()));
        list.push_back(std::make_shared<COrrinDialogPersona>(IPersona::nextDeviceId(), m_legacy));
        return list;
    }

    personatest::FixtureInstallation m_install;
    testing_support::TempFolder m_tables;
    ScopedServer kx64;
    orrin_fixture::Installation m_orrin;
    CWellspringPersonaDescriptor m_wellspring;
    COrrinDialogPersonaDescriptor m_legacy;
};

// The project tree of a document: a network root and the project folder.
struct Document {
    // The names matter, since scope aliases and stored paths spell out \root\Project and
    // \root\IDS_NETWORK. The context keeps a pointer to this object's tree, so a Document must
    // stay where it was built and not be copied or moved.
    Document() {
        tree.getRootFolder()->setName("root");
        tree.createFolder("\\root", 11, "IDS_NETWORK");
        tree.createFolder("\\root", 10, "Project");
        context.tree = &tree;
    }
    IFolder& project() { return *tree.findProjectFolder(); }
    TestContext context;
    // Declared after the context and therefore destroyed first, so the context outlives the tree
    // it points to.
    CFolderTree tree;
};

// A drive with its all-parameters folder, a group folder, a custom folder
// and a personal folder.
void addDrive(IFolder& project, const PersonaPtr& persona, const std::string& name) {
    auto* drive = addChild<CProjectDriveFolder>(project, name);
    drive->setPersona(persona);
    drive->getParameterList() = persona->getParameters();
    drive->setComment("comment of " + name);
    drive->setConnectedText(ConnectedText::Series, persona->getSeries());
    DeviceHistoryEntry entry;
    entry.time = 1600000000;
    entry.eventType = 3;
    drive->getHistory().push_back(entry);

    // Looks for the root group of all parameters and, below it, the first subgroup that has a
    // nonzero id and at least one parameter. An empty one would make the group folder's comparison
    // say nothing.
    IPersona::GroupPtr all;
    IPersona::GroupPtr some;
    for (const auto& root : persona->getRootGroups()) {
        if (root->isAllParameters()) {
            all = root;
            for (const auto& sub : root->getSubGroups()) {
                if (!some && sub->getId() != 0 && !sub->getParameters().empty()) {
                    some = sub;
                }
            }
        }
    }
    // A failed ASSERT only leaves this function, so callers check HasFatalFailure before they go
    // on with a half-built drive.
    ASSERT_TRUE(all) << name;
    ASSERT_TRUE(some) << name;
    auto* allFolder = addChild<CProjectParameterFolder>(*drive, "All Parameters");
    allFolder->assignParameterGroup(all);
    // The columns are set up only after the group has been assigned, here and for the group and
    // personal folders below.
    drive->setUpParameterColumns(allFolder);
    auto* groupFolder = addChild<CProjectParameterFolder>(*drive, some->getName());
    groupFolder->assignParameterGroup(some);
    groupFolder->groupFilter()[some->getId()] = false;
    drive->setUpParameterColumns(groupFolder);
    auto* custom = addChild<CCustomParameterFolder>(*drive, "Mine");
    // The last parameter goes in before the first, so the custom list is not in the drive's own
    // order, and a reader that sorted it would be caught.
    custom->getAttachedGroup()->addParameter(persona->getProxies().back());
    custom->getAttachedGroup()->addParameter(persona->getProxies().front());
    auto* personal = addChild<CMyPersonalFolder>(*drive, "Personal");
    personal->assignParameterGroup(some);
    drive->setUpParameterColumns(personal);
}

// The Wellspring, XML and legacy drives of personas(), in that order.
void addDrives(Document& document, const std::vector<PersonaPtr>& made) {
    addDrive(document.project(), made[0], "Wellspring");
    addDrive(document.project(), made[1], "Xml");
    addDrive(document.project(), made[2], "Legacy");
}

// What a folder shows, one line per folder, depth first.
void describe(const IFolder& folder, const std::string& indent, std::vector<std::string>& lines) {
    std::string line = indent + folder.getName() + " type " + std::to_string(folder.getType());
    // The details are added by dynamic_cast, so a folder that came back as another class yields a
    // different line even if its name and type match.
    if (const auto* drive = dynamic_cast<const CDriveFolder*>(&folder)) {
        line += " series " + drive->getPersona()->getSeries() + " comment " + drive->getComment() + " history " +
                std::to_string(drive->getHistory().size()) + " parameters " +
                std::to_string(drive->getParameterList().size());
    }
    if (const auto* list = dynamic_cast<const CParameterFolder*>(&folder)) {
        line += " group " + list->getAttachedGroup()->getName() + " filter " +
                std::to_string(list->getParameterFilter()) + " columns " +
                std::to_string(list->columns().getColumns().size()) + " ids";
        // The ids stand in list order, so a changed order of parameters counts as a difference.
        for (const auto& proxy : list->getAttachedGroup()->getParameters()) {
            line += " " + proxy.getID().toString();
        }
    }
    lines.push_back(line);
    for (const IFolder* child : folder.getSubfolders()) {
        // Two blanks per level: heldDrives relies on this indent, and on the wording of the drive
        // line above, to tell drives from the folders below them.
        describe(*child, indent + "  ", lines);
    }
}

std::vector<std::string> describe(const IFolder& folder) {
    std::vector<std::string> lines;
    describe(folder, "", lines);
    return lines;
}

// The tree saved at the revision into the file.
void save(const CFolderTree& tree, std::uint32_t revision, const std::filesystem::path& file) {
    Writer writer(revision, nullptr);
    // Serializing the tree also hands the writer what the folders refer to, so it has to be
    // finished before the writer saves.
    writer.insert(tree.serialize(writer));
    writer.save(file.wstring());
}

}  // namespace

// Two checks at each revision: the tree read back looks the same and its personas serialize to the
// same values, and saving it again gives a byte-identical file. The second catches data that
// describe does not show.
TEST_F(ThreeKinds, ProjectsOfEveryKindReadBackEqualAndWriteTheSameBytes) {
    for (std::uint32_t revision : {76u, 80u, 88u}) {
        SCOPED_TRACE(revision);
        testing_support::TempFolder folder;
        const auto first = folder.path() / "first.tsl";
        const auto second = folder.path() / "second.tsl";
        std::vector<std::string> before;
        std::vector<std::string> valuesBefore;
        {
            // The first document and its personas end with this block, so what is compared later
            // can come only from the file.
            Document document;
            const auto made = personas();
            addDrives(document, made);
            ASSERT_FALSE(HasFatalFailure());
            save(document.tree, revision, first);
            before = describe(document.project());
            // The persona values are taken as hex text now, because the personas do not outlive
            // the block.
            for (const auto& persona : made) {
                valuesBefore.push_back(paramtest::hexOf(*persona->serialize(static_cast<int>(revision))));
            }
        }
        Document document;
        Reader reader(first.wstring(), nullptr);
        // The devices are read before the tree, so that the drive folders find their personas when
        // the tree is built.
        IPersona::deserializeAllDevices(reader);
        document.tree.deserialize(reader);
        EXPECT_EQ(describe(document.project()), before);
        std::vector<std::string> valuesAfter;
        for (const IFolder* child : document.project().getSubfolders()) {
            const auto* drive = dynamic_cast<const CDriveFolder*>(child);
            ASSERT_NE(drive, nullptr);
            valuesAfter.push_back(paramtest::hexOf(*drive->getPersona()->serialize(static_cast<int>(revision))));
        }
        EXPECT_EQ(valuesAfter, valuesBefore);
        save(document.tree, revision, second);
        EXPECT_EQ(testing_support::readBytes(first), testing_support::readBytes(second));
    }
}

namespace {

std::string oldState(const CProjectDriveFolder& drive, int revision) {
    CState state;
    // Takes in the progress messages that getState prints, so they do not clutter the test output.
    progresstest::CapturedOutput quiet;
    drive.getState(state, std::locale::classic(), revision, nullptr);
    return state.str();
}

// The numbers a legacy drive keeps for itself, which an old file leaves out.
bool isInternalLegacyNumber(int n) { return (n >= 606 && n <= 617) || (n >= 621 && n <= 631); }

// Every parameter's number and value in setup 1, without the legacy
// drives' internal numbers when asked.
std::vector<std::string> values(const CDriveFolder& drive, bool withoutInternal = false) {
    std::vector<std::string> list;
    for (const auto& parameter : drive.getParameterList()) {
        const int n = parameter->getID().getNumber();
        if (withoutInternal && isInternalLegacyNumber(n)) {
            continue;
        }
        list.push_back(parameter->getID().toString() + "=" +
                       parameter->getProperty(CEnumeratedString(1)).getValue()->toString());
    }
    // Sorting takes list order out of the comparison; everyValue is the variant that checks the
    // order too.
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

TEST_F(ThreeKinds, XmlAndLegacyDrivesKeepTheirOldStateAtEveryFormatStep) {
    const auto made = personas();
    struct Kind {
        PersonaPtr persona;
        std::string type;
        std::string written;
    };
    // Reading turns the first small k of the drive type into a capital and leaves the rest: p15k
    // becomes p15K, but 1k5k becomes 1K5k, with its second k untouched.
    const Kind kinds[] = {{made[1], "p15k", "p15K"}, {made[2], "1k5k", "1K5k"}};
    for (const Kind& kind : kinds) {
        // The revisions lie on both sides of the steps tested below: the type code is kept from
        // 23, the stored path from 29, the history from 42 and the bus name from 66.
        for (int revision : {17, 23, 29, 35, 42, 55, 66, 70, 75}) {
            SCOPED_TRACE(kind.persona->getSeries() + " at " + std::to_string(revision));
            Document document;
            auto* drive = addChild<CProjectDriveFolder>(document.project(), "Drive");
            drive->setPersona(kind.persona);
            drive->getParameterList() = kind.persona->getParameters();
            drive->getAddress() = "3";
            drive->getBusName() = "Line A";
            drive->setComment("note");
            drive->setConnectedText(ConnectedText::Series, kind.persona->getSeries());
            drive->setConnectedText(ConnectedText::DriveType, kind.type);
            drive->setConnectedText(ConnectedText::TypeCode, "T-807");
            drive->setStoredPath("\\root\\Project\\Drive");
            DeviceHistoryEntry entry;
            entry.time = 1600000000;
            entry.eventType = 4;
            drive->getHistory().push_back(entry);
            drive->pushConnectionToPersona();
            const std::string written = oldState(*drive, revision);

            auto* read = addChild<CProjectDriveFolder>(document.project(), "");
            CState state(written);
            {
                progresstest::CapturedOutput output;
                read->setState(state, std::locale::classic(), revision, nullptr);
                EXPECT_NE(output.text().find("Device Loaded"), std::string::npos) << output.text();
            }
            EXPECT_EQ(read->getName(), "Drive");
            EXPECT_EQ(read->getAddress(), "3");
            // Below 66 the file holds no bus name, and the reader gives SerialCom instead of Line
            // A.
            EXPECT_EQ(read->getBusName(), revision >= 66 ? "Line A" : "SerialCom");
            ASSERT_EQ(read->getHistory().size(), revision >= 42 ? 1u : 0u);
            if (revision >= 42) {
                EXPECT_EQ(read->getHistory()[0].time, entry.time);
            }
            EXPECT_EQ(read->getComment(), "note");
            EXPECT_EQ(read->getConnectedText(ConnectedText::DriveType), kind.written);
            EXPECT_EQ(read->getConnectedText(ConnectedText::TypeCode), revision >= 23 ? "T-807" : "");
            EXPECT_EQ(read->getStoredPath(), revision >= 29 ? "\\root\\Project\\Drive" : "");
            ASSERT_TRUE(read->getPersonaPtr());
            // The reader must build a persona of its own. If it found and reused the original, the
            // value comparison below would compare an object with itself.
            EXPECT_NE(read->getPersonaPtr(), kind.persona);
            EXPECT_EQ(read->getPersona()->getSeries(), kind.persona->getSeries());
            EXPECT_EQ(read->getPersona()->isLegacyDrive(), kind.persona->isLegacyDrive());
            const bool legacy = kind.persona->isLegacyDrive();
            // For the legacy drive the expected list leaves out the internal numbers, while the
            // list read back is taken whole, so an internal number that slipped into the file
            // would show here.
            EXPECT_EQ(values(*read), values(*drive, legacy));
            if (legacy) {
                // The internal numbers were left out of the file; 620 was not.
                EXPECT_EQ(values(*drive).size(), values(*read).size() + 2);
                // 620 lies in the gap between the internal ranges 606 to 617 and 621 to 631, so it
                // is kept, while 610 and 625 are the two that make up the difference above.
                EXPECT_TRUE(read->findDriveParameter(620));
                EXPECT_FALSE(read->findDriveParameter(610));
                EXPECT_FALSE(read->findDriveParameter(625));
            }
            // Written again, the same text (descriptor, setup map and values);
            // the type read back would have its next 'k' raised.
            read->setConnectedText(ConnectedText::DriveType, kind.type);
            EXPECT_EQ(oldState(*read, revision), written);
        }
    }
}

TEST_F(ThreeKinds, RenamingANetworkFolderMovesTheScopeAliasesThatNameTheDrive) {
    Document document;
    // Document creates the network folder before the project folder, so index 0 is the network.
    IFolder* network = document.tree.getRootFolder()->getSubfolders().at(0);
    auto* plant = addChild(*network, "Plant");
    auto* drive = addChild<CProjectDriveFolder>(*plant, "Drive");
    drive->setPersona(personas()[1]);
    // As after the tree is built.
    document.tree.getRootFolder()->refreshDrivePaths();
    // One scope lies beside the drive in the project and one below the renamed folders, so aliases
    // must be updated wherever the scope stands in the tree.
    auto* scope = addChild(document.project(), "Scope", new CScopeFolder());
    auto* nested = addChild(*drive, "Scope below", new CScopeFolder());
    const auto channel = [](const std::string& alias) {
        CChannelData data;
        data.setName("n");
        data.setAlias(alias);
        return data;
    };
    for (CScopeFolder* s : {scope, nested}) {
        // Channel 1 names the real drive and must follow both renames. Channel 2 has the same
        // shape but a path where no drive lies, so it must stay as it is, even though it begins
        // with the renamed network's name.
        s->channels().emplace(1, channel("\\root\\IDS_NETWORK\\Plant\\Drive\\1690 Speed"));
        s->channels().emplace(2, channel("\\root\\IDS_NETWORK\\Other\\1690 Speed"));
    }

    // Twice: the second rename starts from the path the first one left.
    plant->setName("Hall");
    // The alias goes from \root\IDS_NETWORK\Plant\Drive to \root\IDS_NETWORK\Hall\Drive and then
    // to \root\Net\Hall\Drive. A rename that still looked for the path from before the first one
    // would miss it here.
    network->setName("Net");
    for (CScopeFolder* s : {scope, nested}) {
        EXPECT_EQ(s->channels().at(1).getAlias(), "\\root\\Net\\Hall\\Drive\\1690 Speed");
        EXPECT_EQ(s->channels().at(2).getAlias(), "\\root\\IDS_NETWORK\\Other\\1690 Speed");
    }
}

TEST_F(ThreeKinds, AScopeAliasOfDrivePathIdAndBlankNamesTheParameterOfARealDrive) {
    Document document;
    auto* drive = addChild<CProjectDriveFolder>(document.project(), "Drive");
    drive->setPersona(personas()[1]);
    drive->getParameterList() = drive->getPersonaPtr()->getParameters();
    // Only the first alias resolves: it has the drive's path, the parameter number and a blank
    // after it. The second lacks the blank and the third the path. A number of -1 means that no
    // source parameter is expected.
    const struct {
        const char* alias;
        int number;
    } cases[] = {
        {"\\root\\Project\\Drive\\1690 x", 1690},
        {"\\root\\Project\\Drive\\1690", -1},
        {"1690 x", -1},
    };
    for (const auto& c : cases) {
        CChannelData channel;
        channel.setName("n");
        channel.setAlias(c.alias);
        CState state;
        channel.getState(state, std::locale::classic(), 35, nullptr);
        CChannelData back;
        CState text(state.str());
        // The alias is looked up while it is read, so the drive must already be in the tree with
        // its persona and parameter list.
        back.setState(text, std::locale::classic(), 35, nullptr);
        if (c.number == -1) {
            EXPECT_EQ(back.getSourceParameter(), nullptr) << c.alias;
        } else {
            ASSERT_NE(back.getSourceParameter(), nullptr) << c.alias;
            EXPECT_EQ(back.getSourceParameter()->getID().getNumber(), c.number);
            // Compares pointers: the channel must share the persona's own parameter, not hold a
            // copy with the same number.
            EXPECT_EQ(back.getSourceParameter().get(), drive->getPersona()->findParameter(CParameterID(1690, "", -1)).get());
        }
    }
}

namespace {
// The work folder lies in a temporary folder while a test runs.
struct TempWorkFolder {
    // The member folder is built before this body runs and removed after the destructor's body, so
    // the override points to an existing folder for as long as it is set. Tests declare this
    // struct ahead of their Document for the same reason.
    TempWorkFolder() { platform::setTempDirectoryOverride(folder.path()); }
    ~TempWorkFolder() { platform::setTempDirectoryOverride(std::nullopt); }
    testing_support::TempFolder folder;
};
}  // namespace

// The drives of a described project as an old file of the revision holds
// them, by drive name: no XML drive below 42, no history below 42; personal
// folders are the drive's quick menus, rebuilt after reading, and the reader
// adds the alarm folder, so neither is compared.
namespace {
// Works on the lines of describe. Keying by drive name makes the order of the project's children
// irrelevant, since the reader sorts them.
std::map<std::string, std::vector<std::string>> heldDrives(const std::vector<std::string>& lines, int revision) {
    std::map<std::string, std::vector<std::string>> drives;
    std::vector<std::string>* current = nullptr;
    for (std::string line : lines) {
        // No indent is the project itself, two blanks are its direct children, and four or more
        // are folders below one of those.
        if (line.rfind("  ", 0) != 0) {
            continue;
        }
        if (line.rfind("    ", 0) != 0) {
            // Clearing current drops the lines below as well, so the folders under a skipped child
            // do not end up with the drive before it. KX-404 is the series of the XML drive.
            if (line.find(" type 9 series ") == std::string::npos ||
                (revision < 42 && line.find(" series KX-404 ") != std::string::npos)) {
                current = nullptr;
                continue;
            }
            if (revision < 42) {
                // " history " has 9 characters, so this overwrites the single digit behind it. It
                // holds for counts below 10; addDrive gives each drive one entry.
                line.replace(line.find(" history ") + 9, 1, "0");
            }
            // The name runs from the third character to the next blank, so drive names in these
            // tests must not contain a blank.
            current = &drives[line.substr(2, line.find(' ', 2) - 2)];
        }
        if (current != nullptr && line.find(" type 25 ") == std::string::npos &&
            line.find(" type 15") == std::string::npos) {
            current->push_back(line);
        }
    }
    return drives;
}
}  // namespace

namespace {

// Every parameter's value in every setup as the drive shows it (an
// enumerated value with the server's current choices), in list order or
// ordered by number and index.
std::vector<std::string> everyValue(const CDriveFolder& drive, bool byId = false) {
    // A copy, so that sorting for the comparison leaves the drive's own list as it is.
    auto parameters = drive.getParameterList();
    if (byId) {
        std::stable_sort(parameters.begin(), parameters.end(),
                         [](const auto& a, const auto& b) { return a->getID() < b->getID(); });
    }
    std::vector<std::string> list;
    for (const auto& parameter : parameters) {
        std::string line = parameter->getID().toString();
        // Property names are printed as numbers in front of their values, so a value that moved to
        // another setup is seen.
        for (const auto& [name, attribute] : parameter->getProperties()) {
            line += " " + std::to_string(name) + "=" + parameter->getPropertyValue(CEnumeratedString(name))->toString();
        }
        list.push_back(line);
    }
    return list;
}

// Gives the drive's parameters other values in setups 1 and 2 (only in
// setup 2 for the alarm log's parameters, whose setup 1 the log shows),
// leaving out a legacy drive's internal numbers, which an old file does not
// hold; how many values changed.
int changeValues(CDriveFolder& drive) {
    // giveAlarmLog later takes times and fault values from what these parameters show in setup 1,
    // so that setup is left alone; setup 2 may still change.
    std::set<int> logParameters;
    const IPersona& persona = *drive.getPersona();
    for (const auto& proxy : persona.getAlarmRelatedParameters()) {
        logParameters.insert(proxy.getID().getNumber());
    }
    logParameters.insert(persona.getDriveTimeParameter().getID().getNumber());
    int changed = 0;
    for (const auto& parameter : drive.getParameterList()) {
        const int n = parameter->getID().getNumber();
        if (persona.isLegacyDrive() && isInternalLegacyNumber(n)) {
            continue;
        }
        for (int setup : {1, 2}) {
            if (setup == 1 && logParameters.count(n) != 0) {
                continue;
            }
            // Null means that the parameter has no value for this setup, which is no failure.
            IPropertyValue* value = parameter->getPropertyValue(CEnumeratedString(setup));
            if (value == nullptr) {
                continue;
            }
            const auto* choices = dynamic_cast<const CPropertyEnumeratedStringValue*>(value);
            // An enumerated value takes its last choice, because free text might not be one of
            // them. Other values become setup * 10 + 1 to 7: the first change in setup 1 gives 11,
            // and one in setup 2 after it gives 22. The setups thus never share a number and
            // neighbouring parameters mostly differ.
            const std::string text = choices != nullptr && !choices->getItems().empty()
                                         ? choices->getItems().back().second
                                         : std::to_string(setup * 10 + changed % 7 + 1);
            const std::string was = value->toString();
            // Counts only values that really differ and that the parameter accepted, so the caller
            // can insist that the test changed something.
            if (text != was && parameter->setValue(CEnumeratedString(setup), text)) {
                ++changed;
            }
        }
    }
    return changed;
}

date_time::DateTime logTime(std::uint16_t day, std::uint16_t hour, std::uint16_t milliseconds) {
    platform::FileTime value;
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds, so
    // entries differ by the day, hour and milliseconds passed in.
    EXPECT_TRUE(platform::systemTimeToFileTime({2024, 3, 0, day, hour, 42, 7, milliseconds}, value));
    return date_time::DateTime(value);
}

// An alarm log as a drive gives it: every alarm and warning word shows the
// bits 0 and 2 logged, and the first two fault records hold the values their
// parameters show. Below the drive its alarm folder, which keeps the log in
// an old file.
void giveAlarmLog(CDriveFolder& drive) {
    IPersona& persona = *drive.getPersona();
    // Works on a clone, so giving an entry its drive time does not change the drive's own time
    // parameter.
    const auto driveTime = [&](const std::string& text) {
        auto value = persona.getDriveTimeParameter().getProperty(property_name::Setup1)->getValue()->clone();
        EXPECT_TRUE(*value = text);
        return std::shared_ptr<IPropertyValue>(std::move(value));
    };
    // Goes up by one for each word, across alarms and warnings, so entries of different words
    // never share a time, while the two bits of one word do.
    std::uint16_t hour = 1;
    const auto logWord = [&](const CParameterProxy& word, std::vector<device::AlarmWarning>& list) {
        // 5 is binary 101, so the word itself shows the bits 0 and 2 that are logged next. The
        // ASSERT leaves only this lambda; the test checks HasFatalFailure afterwards.
        ASSERT_TRUE(persona.findParameter(word.getID())->setValue(property_name::Setup1, 5));
        for (std::uint32_t bit : {0u, 2u}) {
            list.emplace_back(logTime(12, hour, 250), word, driveTime(std::to_string(hour)), bit);
        }
        ++hour;
    };
    for (const auto& word : persona.getAlarmWordParameters()) {
        logWord(word, persona.getAlarms());
    }
    for (const auto& word : persona.getWarningWordParameters()) {
        logWord(word, persona.getWarnings());
    }
    const auto& definitions = persona.getFaultDefinitions();
    // At most two records, and fewer if the persona defines fewer. Each keeps clones of its three
    // values, so later changes to the parameters do not alter the log.
    for (std::size_t k = 0; k < definitions.size() && k < 2; ++k) {
        const FaultParameterProxies& parameters = definitions[k];
        std::shared_ptr<IPropertyValue> values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            values[i] = parameters[i].getProperty(property_name::Setup1)->getValue()->clone();
        }
        persona.getFaults().emplace_back(logTime(10, static_cast<std::uint16_t>(k), 0), driveTime("14"),
                                         persona.getFaultText(values[0]->toDword()), parameters, values[0],
                                         values[1], values[2]);
    }
    // An old file stores the log through this folder; without it the entries would not be written.
    drive.ensureAlarmFolder();
}

// Whether an old file of the revision keeps the alarm or warning word: below
// 40 it keeps only the words its numeric layout names for the persona's kind
// and series.
bool holdsWord(const IPersona& persona, bool alarm, int number, int revision) {
    // From this version on each entry is kept whatever its word. The default revision 88 of
    // alarmLog therefore filters nothing.
    if (revision >= CAlarmFolder::RecordLayoutVersion) {
        return true;
    }
    if (persona.isLegacyDrive()) {
        const std::string series = persona.getDescriptor().getSeries();
        const bool large = series.find("6000") != std::string::npos || series.find("7300") != std::string::npos ||
                           series.find("KXD") != std::string::npos || series.find("KXM") != std::string::npos;
        // The fixture's Orrin 7300 counts as large, so its words would have to be 538 and 540. It
        // uses 1690 and 1692, so below 40 none of its alarms and warnings are held, only its
        // faults.
        return number == (large ? (alarm ? 538 : 540) : (alarm ? 529 : 531));
    }
    // Of the Wellspring drive's words, the warning word 1692 is in its list and stays, while its
    // alarm word is not among 1690 and 1691 and is dropped below 40.
    const std::set<int> words = alarm ? std::set<int>{1690, 1691} : std::set<int>{1692, 1693, 1694, 1695, 3470, 3471};
    return words.count(number) != 0;
}

// The alarm log of a persona as an old file of the revision holds it, entry
// by entry, in an order of its own (the file keeps it in sets).
std::vector<std::string> alarmLog(const IPersona& persona, int revision = 88) {
    std::vector<std::string> lines;
    const auto stamp = [](const date_time::DateTime& time, const std::shared_ptr<IPropertyValue>& driveTime) {
        return std::to_string(time.fileTime().ticks()) + " at " + driveTime->toString();
    };
    // The loop goes over pointers to the two lists, so comparing the address tells which kind an
    // entry is; a word counts as held for alarms or for warnings, not for both.
    for (const auto* list : {&persona.getAlarms(), &persona.getWarnings()}) {
        const char* kind = list == &persona.getAlarms() ? "alarm " : "warning ";
        for (const auto& entry : *list) {
            if (!holdsWord(persona, list == &persona.getAlarms(), entry.getParameter().getID().getNumber(), revision)) {
                continue;
            }
            lines.push_back(kind + stamp(entry.getLogTime(), entry.getDriveTime()) + " " +
                            entry.getParameter().getID().toString() + " code " +
                            std::to_string(entry.getCode()) + " " + WStringToString(entry.getDescription()));
        }
    }
    for (const auto& entry : persona.getFaults()) {
        std::string line = "fault " + stamp(entry.getLogTime(), entry.getDriveTime());
        // Ids and values are both printed, so a record that came back with the right numbers on
        // the wrong parameters is found.
        for (std::size_t k = 0; k < 3; ++k) {
            line += " " + entry.getParameters()[k].getID().toString() + "=" + entry.getValue(k)->toString();
        }
        lines.push_back(line + " " + WStringToString(entry.getDescription()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// A folder of every other type beside the drives, and a drive's file system
// and motion option below the drive, each holding data of its own.
void addEveryFolder(IFolder& project, CDriveFolder& drive, const PersonaPtr& sealedDrive,
                    const testing_support::TempFolder& folder) {
    auto* files = addChild<CFlashFileFolder>(drive, "Drive File System");
    CFlashFile file;
    file.setName("dump.bin");
    // A drive file begins with its type.
    file.setType(3);
    // The data starts with 3 to match the type set above, since reading the old text takes the
    // type from the first byte. Otherwise the folder read back would not equal this one.
    file.setData({3, 1, 2, 250});
    files->files().push_back(file);
    auto* motion = addChild<CProjectMotiqFolder>(drive, "Motion");
    auto* programs = addChild<CMotiqProgramFolder>(*motion, "Programs");
    CMotiqProgramStorage program;
    program.setFileName("lift", ".prg");
    program.setData({'G', '1'});
    program.setProgramNumber(4);
    program.setAutoStart(true);
    programs->programs().insert(program);

    auto* plant = addChild(project, "Plant");
    addChild(*plant, "Line 1");
    addChild<CRflptFolder>(*plant, "Ruleflow");
    addChild<CCascadeControllerFolder>(*plant, "Cascade Controller");
    // The linked document is a real file in the test's temporary folder, so the link points to
    // something that exists while the test runs.
    const std::string report = (folder.path() / "report.txt").string();
    testing_support::writeText(report, "report");
    auto* documents = addChild<CFileFolder>(*plant, "Documents");
    // The link is added by reading a hand-made old state: class name, folder name, expanded flag
    // 0, link count 1, then the length of the path and the path. The length has to be that of the
    // same string, or the reader would cut the path wrongly.
    CState links;
    links << "CFileFolder\t";
    links.writeCString("Documents");
    links << 0 << '\t' << 1 << '\t' << report.size() << '\t' << report << '\t';
    CState linksText(links.str());
    documents->setState(linksText, std::locale::classic(), 75, nullptr);
    auto* clock = addChild<CCFFolder>(project, "Clock Functions");
    addChild<CDTFolder>(*clock, "Date and Time");
    addChild<CWDFolder>(*clock, "Working days");
    addChild<CPMFolder>(*clock, "Preventive Maintenance");
    addChild<CTBFolder>(*clock, "Timed Actions");
    addChild<CListFolder>(project, "List");
    auto* scope = addChild<CScopeFolder>(project, "Scope");
    scope->settings().pollingRate = 250;
    CChannelData channel;
    channel.setName("Speed");
    // Names the first drive by its tree path, parameter id and a blank, the form in which an alias
    // resolves to a parameter.
    channel.setAlias("\\root\\Project\\Wellspring\\200 P200");
    scope->channels().emplace(1, channel);
    addChild<CScopeNoteFolder>(*scope, "Note");
    auto* sealed = addChild<CPasswordProtectedFolder>(project, "Sealed");
    // Gets a persona made for it alone, not one of the three that the drive folders show.
    sealed->setPersona(sealedDrive);
    sealed->setText(0, "sealed drive");
    auto* sensorless = addChild<CSensorlessFolder>(project, "Sensorless");
    sensorless->setData({9, 8, 7});
    addChild<CSafeFolder>(project, "IDS_SAFETY_MODULE_NAME");
    addChild<DSUFolder>(project, "Timed Actions");
    auto* vkn = addChild<CVKNFolder>(project, "VKN");
    // Below 76 this parent is not kept and its children move up to the project, so it needs
    // children for that case.
    addChild(*vkn, "x");
    addChild(*vkn, "y");
}

// The folders below the project that are not drives, as an old file of the
// revision holds them: each with its old state at the revision, by top folder
// name (the reader sorts the project's children). Drives and their parameter
// and alarm folders are compared on their own. The sensorless folder's state
// holds no name, and nothing at all below 71, and the cascade controller's
// nothing below 41: the reader drops a folder of an empty state.
void heldFolders(IFolder& folder, int revision, const std::string& indent, const std::string& prefix,
                 std::vector<std::string>& lines) {
    // A folder that returns here takes its whole subtree with it. Each number stands beside the
    // last or first revision at which that type is dropped or kept, so a new revision in the test
    // needs a look at this list.
    const int type = folder.getType();
    if (type == 9 || type == 32 || (type == 29 && revision < 77) || (type == 30 && revision <= 75) ||
        (type == 27 && revision < 44) || (type == 18 && revision <= 35) || (type == 28 && revision < 71) ||
        (type == 26 && revision < 41)) {
        return;
    }
    // Type 31 is replaced by its children below 76: they appear at its own level with its name in
    // front, so x below VKN is expected as VKN/x.
    if (type == 31 && revision < 76) {
        for (IFolder* child : folder.getSubfolders()) {
            heldFolders(*child, revision, indent, prefix + folder.getName() + "/", lines);
        }
        return;
    }
    const std::string name = folder.getName();
    // The state contains the folder's name, so the folder carries the prefixed name while the
    // state is made and gets its own back right after. Returning between the two would leave the
    // tree renamed.
    folder.setName(prefix + name);
    CState state;
    folder.getState(state, std::locale::classic(), revision, nullptr);
    folder.setName(name);
    lines.push_back(indent + (type == 28 ? "" : prefix + name) + " type " + std::to_string(type) + ": " + state.str());
    for (IFolder* child : folder.getSubfolders()) {
        // Only a folder that moved up carries the prefix; what lies below it keeps its own name.
        heldFolders(*child, revision, indent + "  ", "", lines);
    }
}

std::map<std::string, std::vector<std::string>> heldFolders(IFolder& project, int revision) {
    std::map<std::string, std::vector<std::string>> folders;
    std::vector<std::string> lines;
    for (IFolder* child : project.getSubfolders()) {
        if (child->getType() != 9) {
            heldFolders(*child, revision, "", "", lines);
            continue;
        }
        for (IFolder* below : child->getSubfolders()) {
            const int type = below->getType();
            // Drops the drive's parameter, personal and alarm folders, which heldDrives and
            // alarmLog deal with, and leaves the drive's file system and motion option.
            if (type != 3 && type != 12 && type != 15 && type != 25) {
                const std::size_t first = lines.size();
                heldFolders(*below, revision, "", "", lines);
                // Nothing may have been added if the revision does not hold the folder. Otherwise
                // the top line gets the drive's name, so equal folders of different drives stay
                // apart.
                if (first < lines.size()) {
                    lines[first] = child->getName() + ": " + lines[first];
                }
            }
        }
    }
    std::string top;
    for (const std::string& line : lines) {
        // An indented line belongs to the last top line before it. The sensorless folder's line
        // has no name and starts with a single blank, so it still counts as a top line, under an
        // empty key.
        if (line.rfind("  ", 0) != 0) {
            top = line.substr(0, line.find(" type "));
        }
        folders[top].push_back(line);
    }
    return folders;
}

// The old compound project file keeps the drives of each kind, their
// folders, parameter values of every setup and alarm logs as far as each
// revision holds them. Reading adds a legacy drive's internal numbers, which
// the file leaves out, and a drive that gets parameters its file did not hold
// has its list ordered by number and index.
TEST_F(ThreeKinds, OldProjectFilesOfEveryRevisionReadBackTheDrives) {
    TempWorkFolder work;
    const testing_support::TempFolder& folder = work.folder;
    Document document;
    const auto made = personas();
    addDrives(document, made);
    ASSERT_FALSE(HasFatalFailure());
    // Index 0 is the Wellspring drive, added first. personas() is called again here to give the
    // sealed folder a persona of its own.
    addEveryFolder(document.project(), *dynamic_cast<CDriveFolder*>(document.project().getSubfolders()[0]),
                   personas()[0], folder);
    std::map<std::string, const CDriveFolder*> drives;
    for (IFolder* child : document.project().getSubfolders()) {
        if (child->getType() != 9) {
            continue;
        }
        auto* drive = dynamic_cast<CDriveFolder*>(child);
        // At least four changed values show that the comparison below is not made on default
        // values alone. This runs before the alarm log is given, which sets words in setup 1.
        EXPECT_GE(changeValues(*drive), 4) << drive->getName();
        giveAlarmLog(*drive);
        ASSERT_FALSE(HasFatalFailure());
        drives[drive->getName()] = drive;
    }
    // Each logged word counts two entries and a drive has at most two faults. Checking the sizes
    // here rules out that empty logs are compared later.
    EXPECT_EQ(alarmLog(*made[0]).size(), 6u);
    EXPECT_EQ(alarmLog(*made[1]).size(), 8u);
    EXPECT_EQ(alarmLog(*made[2]).size(), 6u);
    // Taken once, after all changes to the tree; each pass reduces it to what its revision holds.
    const std::vector<std::string> before = describe(document.project());
    // Only 39 lies below 40, 41 and 42, so it alone covers the narrow alarm layout, the dropped
    // cascade controller and the missing XML drive and history. 55 and 44 lie below 71, where the
    // sensorless folder is dropped too, as does 70.
    for (int revision : {75, 70, 55, 44, 39}) {
        SCOPED_TRACE(revision);
        // Each pass creates another Document later on, so the context of the source document is
        // put back in force before it is saved.
        setDocumentContext(&document.context);
        const std::string file = (folder.path() / ("project" + std::to_string(revision) + ".tsp")).string();
        document.context.revision = revision;
        ASSERT_EQ(document.tree.saveOldFormatTo(file), 0) << document.tree.getErrorText();

        Document back;
        back.context.revision = revision;
        back.tree.loadOldFormatFrom(file);
        EXPECT_EQ(back.tree.getStatus(), 0) << back.tree.getErrorText();
        // The tree read back is filtered as for 88, which takes nothing away for its age. A drive
        // or history that the revision should not have held would therefore show up as a
        // difference.
        EXPECT_EQ(heldDrives(describe(back.project()), 88), heldDrives(before, revision));
        EXPECT_EQ(heldFolders(back.project(), revision), heldFolders(document.project(), revision));
        std::set<std::string> read;
        for (const IFolder* child : back.project().getSubfolders()) {
            if (child->getType() != 9) {
                continue;
            }
            const auto* drive = dynamic_cast<const CDriveFolder*>(child);
            ASSERT_EQ(drives.count(drive->getName()), 1u) << drive->getName();
            read.insert(drive->getName());
            const CDriveFolder& original = *drives[drive->getName()];
            const bool legacy = drive->getPersona()->isLegacyDrive();
            // Only the original of the legacy drive is sorted by id, because reading added its
            // internal parameters and sorted that list. The others must come back in their own
            // order.
            EXPECT_EQ(everyValue(*drive), everyValue(original, legacy)) << drive->getName();
            EXPECT_EQ(alarmLog(*drive->getPersona()), alarmLog(*original.getPersona(), revision)) << drive->getName();
        }
        // At 39 the XML drive is missing. Without this count, a drive that was not read at all
        // would pass, as the loop looks only at those that were.
        EXPECT_EQ(read.size(), revision >= 42 ? 3u : 2u);
    }
}

// Why the old file leaves a real drive out: an XML drive below 42, and an
// expand-locked drive below 84, which reports itself not saved.
TEST_F(ThreeKinds, OldProjectFileSaveReasonsOfRealDrives) {
    TempWorkFolder work;
    const testing_support::TempFolder& folder = work.folder;
    Document document;
    const auto made = personas();
    addDrives(document, made);
    ASSERT_FALSE(HasFatalFailure());
    const auto drives = document.project().getSubfolders();
    // -1 means that nothing keeps the drive out of the file; other values are reasons for leaving
    // it out. The XML drive changes exactly between 41 and 42, and the Wellspring drive is kept at
    // 41.
    EXPECT_EQ(CFolderTree::getSaveReason(drives[1], 41), 4);
    EXPECT_EQ(CFolderTree::getSaveReason(drives[1], 42), -1);
    EXPECT_EQ(CFolderTree::getSaveReason(drives[0], 41), -1);

    drives[2]->lockStatus().setExpandLock();
    EXPECT_EQ(CFolderTree::getSaveReason(drives[2], 83), 6);
    EXPECT_EQ(CFolderTree::getSaveReason(drives[2], 84), -1);
    // 75 is above the XML drive's limit and below 84, so the locked legacy drive is the only one
    // left out.
    document.context.revision = 75;
    const std::string file = (folder.path() / "locked.tsp").string();
    std::string out;
    {
        progresstest::CapturedOutput captured;
        // Leaving a drive out is no error: the save still returns 0, and only the messages tell of
        // it.
        ASSERT_EQ(document.tree.saveOldFormatTo(file), 0) << document.tree.getErrorText();
        out = captured.text();
    }
    EXPECT_NE(out.find("Device Not Saved"), std::string::npos) << out;
    EXPECT_NE(out.find("Password protection not supported"), std::string::npos) << out;
    Document back;
    back.context.revision = 75;
    back.tree.loadOldFormatFrom(file);
    std::vector<std::string> names;
    for (const IFolder* child : back.project().getSubfolders()) {
        names.push_back(child->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Wellspring", "Xml"}));

    auto* kx407 = addChild<CProjectDriveFolder>(document.project(), "KX-407");
    // The series alone matters here, so a fake persona is enough; the limit for this series lies
    // between 38 and 39.
    kx407->setPersona(fakePersona(wellspringDescriptor("KX-407")));
    EXPECT_EQ(CFolderTree::getSaveReason(kx407, 38), 4);
    EXPECT_EQ(CFolderTree::getSaveReason(kx407, 39), -1);
}

// A parameter folder nested in another whose group the drive no longer has
// is dropped on reading, and the siblings after it are not read.
TEST_F(ThreeKinds, OldProjectFileDropsANestedParameterFolderWithoutGroup) {
    TempWorkFolder work;
    const testing_support::TempFolder& folder = work.folder;
    Document document;
    addDrive(document.project(), personas()[0], "Wellspring");
    ASSERT_FALSE(HasFatalFailure());
    auto* drive = document.project().getSubfolders().front();
    // Index 1 is the group folder, which addDrive creates second, after All Parameters.
    auto* outer = dynamic_cast<CProjectParameterFolder*>(drive->getSubfolders()[1]);
    ASSERT_NE(outer, nullptr);
    auto* ghost = addChild<CProjectParameterFolder>(*outer, "Ghost");
    // The group has an id, 4242, that the drive does not define, so the reader cannot find it
    // again and has to drop the folder.
    ghost->assignParameterGroup(
        std::make_shared<device::ParameterGroup>("Ghost", false, 4242, std::vector<CParameterProxy>{}, false, false,
                                                 false));
    auto* later = addChild<CProjectParameterFolder>(*outer, "Later");
    // Later gets a group that the drive does have, so it could be read on its own. That it is
    // missing afterwards comes from the folder before it.
    later->assignParameterGroup(outer->getAttachedGroup());
    const std::string outerName = outer->getName();

    document.context.revision = 75;
    const std::string file = (folder.path() / "nested.tsp").string();
    ASSERT_EQ(document.tree.saveOldFormatTo(file), 0) << document.tree.getErrorText();
    Document back;
    back.context.revision = 75;
    back.tree.loadOldFormatFrom(file);
    ASSERT_EQ(back.project().getSubfolders().size(), 1u);
    const IFolder* readDrive = back.project().getSubfolders().front();
    std::vector<std::string> names;
    for (const IFolder* child : readDrive->getSubfolders()) {
        names.push_back(child->getName());
        if (child->getName() == outerName) {
            EXPECT_FALSE(child->hasSubfolders()) << "Ghost dropped, Later not read";
        }
    }
    // The loss stays inside the outer folder: its own siblings are still read, in order, and
    // Alarms comes last because the reader adds it.
    EXPECT_EQ(names, (std::vector<std::string>{"All Parameters", outerName, "Mine", "Personal", "Alarms"}));
}

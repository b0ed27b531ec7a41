/*
 * Checks a drive persona built against a throwaway fixture installation: the order of its
 * parameters, alarm definitions, language choice, group tree, parameters that options add, and the
 * device record. A test first adjusts the database text and the descriptor, then make() installs
 * the database and constructs the persona, and the assertions read the result. The database is
 * installed once per test, so its text has to be final before the first make(); option settings
 * and files written into the installation still reach the personas made later. Process-wide caches
 * and registries outlive a test, which is why fixtures and some test bodies clean up after
 * themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "parameters/Attribute.h"
#include "parameters/DriveConfiguration.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PersonaServices.h"
#include "parameters/PropertyValue.h"
#include "platform/Profile.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

// Keeps the order of the list, so one vector comparison checks content and order together. Array
// elements read as number.index, for instance 100.3, while a plain parameter such as 1 reads as
// 001.
std::vector<std::string> idsOf(const std::vector<std::shared_ptr<CParameter>>& parameters) {
    std::vector<std::string> ids;
    for (const auto& parameter : parameters) {
        ids.push_back(parameter->getID().toString());
    }
    return ids;
}

// Same text form for proxies, which makes the two lists directly comparable; the vector holds
// proxies by value, not through pointers.
std::vector<std::string> idsOf(const std::vector<CParameterProxy>& proxies) {
    std::vector<std::string> ids;
    for (const auto& proxy : proxies) {
        ids.push_back(proxy.getID().toString());
    }
    return ids;
}

// Names one level of groups and does not descend; QuickMenus::tree walks the levels below.
std::vector<std::string> namesOf(const std::vector<device::ParameterGroup::TPtr>& groups) {
    std::vector<std::string> names;
    for (const auto& group : groups) {
        names.push_back(group->getName());
    }
    return names;
}

// A KX-807 drive of the fixture installation.
class WellspringPersonaTest : public ::testing::Test {
protected:
    // The record fields are series, software version, database version, base series and language
    // series, the last three strings being blank here. Series and software must agree with the
    // descriptor, or the persona would not find this database.
    WellspringPersonaTest()
        : m_db(FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""})),
          m_descriptor(FixtureInstallation::wellspringDescriptor()) {}
    // The body runs before the members are destroyed, so the caches are emptied while the
    // installation folder and the in-process server still exist.
    ~WellspringPersonaTest() override { FixtureInstallation::resetCaches(); }

    // Installs on the first call and merely constructs on later ones, each time with a fresh
    // device id and the descriptor as it stands then. Edits to m_db after the first call therefore
    // have no effect.
    std::shared_ptr<CWellspringPersona> make() {
        if (!m_installed) {
            const std::string progId = m_install.addWellspringDatabase(m_db);
            m_installed = true;
            if (m_inProcess) {
                // The same tables, served from the in-process table, which
                // is asked before the registered library.
                std::istringstream tables(m_install.tables(progId));
                // Kept in a member because later make() calls in the same test skip this block and
                // still need the server. Declared last, m_server is also destroyed first, ahead of
                // the installation whose tables it was filled from.
                m_server = std::make_unique<pdll::testserver::ScopedServer>(progId,
                                                                            pdll::testserver::readTables(tables));
            }
        }
        return std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), m_descriptor);
    }

    // Turns construction into a comparable text: the exception's message, or "<made>" when nothing
    // was thrown, so an unexpected success shows up plainly in the failed comparison. It goes
    // through make(), so the database stays installed for the calls that follow.
    std::string failure() {
        try {
            make();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<made>";
    }

    FixtureInstallation m_install;
    // Read by the first make() alone; tests replace parts of its table text, or the whole record,
    // before that.
    FixtureInstallation::WellspringDatabase m_db;
    CWellspringPersonaDescriptor m_descriptor;
    // A test that installs the database by hand sets this itself, so that make() does not add it a
    // second time.
    bool m_installed = false;
    // Looked at just once, during the first make(), so it has to be set before the test body calls
    // it.
    bool m_inProcess = false;
    std::unique_ptr<pdll::testserver::ScopedServer> m_server;
};

// Language selection, against the loadable server module (false) and the
// in-process server (true).
class WellspringLanguage : public WellspringPersonaTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base constructor has already run with false, and no persona exists yet, so setting the
    // flag here is early enough.
    WellspringLanguage() { m_inProcess = GetParam(); }
};

// The generator gives the two runs readable suffixes, InProcess for true and Module for false,
// instead of numbers.
INSTANTIATE_TEST_SUITE_P(Servers, WellspringLanguage, ::testing::Values(false, true),
                         [](const auto& server) { return server.param ? "InProcess" : "Module"; });

TEST_F(WellspringPersonaTest, ParametersInServerOrder) {
    const auto persona = make();
    EXPECT_EQ(persona->getDeviceFamily(), 1);
    EXPECT_TRUE(persona->isExactly(PersonaKind::Wellspring));
    EXPECT_EQ(persona->getSetupRange(), std::make_pair(1, 2));
    EXPECT_EQ(persona->getFirstSetup(), 1);
    EXPECT_EQ(persona->getLastSetup(), 2);
    // The result is a set, so several slots holding "No Option" collapse into one entry.
    EXPECT_EQ(persona->getOptions(), std::set<std::string>{"No Option"});
    EXPECT_FALSE(persona->hasPlx807Option());
    EXPECT_FALSE(persona->hasPlx804Database()) << "so no application parameters either";
    // The array gives indexes 0 to 4; 102 is not available; the server's
    // positions order the list and 201, placed nowhere, comes last.
    EXPECT_EQ(idsOf(persona->getParameters()),
              (std::vector<std::string>{"001", "200", "100.0", "100.1", "100.2", "100.3", "100.4", "101", "201"}));
    // Proxies are ordered by number and then index, so 200 follows 101 here although the server's
    // position puts it second in the parameter list. Both lists have nine entries: 001, five
    // elements of 100, 101, 200 and 201.
    EXPECT_EQ(idsOf(persona->getProxies()),
              (std::vector<std::string>{"001", "100.0", "100.1", "100.2", "100.3", "100.4", "101", "200", "201"}));
    // The nine list entries carry five distinct numbers, 001, 100, 101, 200 and 201; the elements
    // of array 100 count once.
    EXPECT_EQ(persona->getServerParameters().size(), 5u);
    // The base's look-ups see the same list.
    EXPECT_EQ(persona->getParameterProxyById(CParameterID(101, "", -1)).getID().getNumber(), 101);

    // Descriptions are asked for by the number as text, and an unknown one gives an empty string,
    // not an exception.
    EXPECT_EQ(persona->getDescription("200", std::locale()), "Help of 200");
    EXPECT_EQ(persona->getDescription("abc", std::locale()), "") << "number 0, which the drive lacks";
    EXPECT_EQ(persona->getDescription("102", std::locale()), "") << "unavailable parameters are not kept";
    EXPECT_FALSE(persona->updateDynamicLimits(nullptr));
}

// The alarm parameters are resolved during construction, so a drive information file that does not
// fit shows up as a refused persona. Each rewrite of the file is picked up by the next
// construction without reinstalling the database.
TEST_F(WellspringPersonaTest, AlarmDefinitionsFromTheDriveInformationFile) {
    const auto persona = make();
    EXPECT_EQ(idsOf(persona->getAlarmWordParameters()), std::vector<std::string>{"101"});
    EXPECT_EQ(idsOf(persona->getWarningWordParameters()), std::vector<std::string>{"201"});
    EXPECT_EQ(persona->getDriveTimeParameter().getID().getNumber(), 200);
    // An assertion rather than an expectation, because the next line reads entry 1 and would run
    // past the end of a shorter list.
    ASSERT_EQ(persona->getFaultDefinitions().size(), 2u);
    // The outer index picks the fault definition, the inner one a parameter in it: definition 1
    // leads with element 1 of array 100.
    EXPECT_EQ(persona->getFaultDefinitions()[1][0].getID().toString(), "100.1");

    // A series the file does not know has no fault log: the persona is refused.
    m_install.writeDriveInfo("<driveinfo><keys/></driveinfo>");
    EXPECT_EQ(failure(), "Failed to load alarm parameters");
    // Without the time-stamp parameter, too.
    std::string noTime = FixtureInstallation::driveInfo();
    // The searched text is 15 characters long, 9 for the word, 1 for the equals sign and 5 for the
    // quoted number. If the fixture's text ever changes, find() returns npos and replace() throws,
    // so the test cannot pass on an unmodified file.
    noTime.replace(noTime.find("timestamp=\"200\""), 15, "timestamp=\"999\"");
    m_install.writeDriveInfo(noTime);
    EXPECT_EQ(failure(), "Failed to load alarm parameters");
}

// Both personas are alive at once, so ordering state left over from the first would show as a
// different order in the second.
TEST_F(WellspringPersonaTest, TwoPersonasInARowOrderAsAlone) {
    const auto first = make();
    const auto second = make();
    EXPECT_EQ(idsOf(first->getParameters()), idsOf(second->getParameters()));
    // Compares pointers: each persona owns its own parameter objects, and a value set in one must
    // not appear in the other.
    EXPECT_NE(first->getParameters()[0], second->getParameters()[0]);
}

TEST_P(WellspringLanguage, FallsBackToEnglish) {
    const auto profile = platform::profile::userProfileFile();
    std::filesystem::create_directories(profile.parent_path());
    // The stream is a temporary, closed and flushed at the end of this statement, so the profile
    // is complete on disk before make() reads it.
    std::ofstream(profile) << "[Language]\nApplication Language=Klingon\n";
    EXPECT_EQ(make()->getParameters().size(), 9u);

    const auto persona = make();
    // The English name has no suffix; in Deutsch the same parameter would be called "P200 de".
    EXPECT_EQ(persona->findParameter(CParameterID(200, "", -1))->getName(), "P200");
    // selectLanguage answers 0 on success and -1 for a name the server does not offer, including
    // one that differs in case alone.
    EXPECT_TRUE(persona->selectLanguage("Deutsch") == 0);
    EXPECT_EQ(persona->selectLanguage("deutsch"), -1) << "compared exactly";
    EXPECT_EQ(persona->selectLanguage("Klingon"), -1);
}

TEST_P(WellspringLanguage, NeitherOfferedNoParameters) {
    // The language parameter offers only a language the application lacks.
    const std::string from = "choices = bstr:0:English | bstr:1:Deutsch";
    // Has to happen before make(), which writes these tables into the installation on its first
    // call.
    m_db.tables.replace(m_db.tables.find(from), from.size(), "choices = bstr:1:Deutsch");
    const auto persona = make();
    // Construction succeeds all the same. The persona is simply empty, down to the "All
    // Parameters" root group that is present otherwise.
    EXPECT_TRUE(persona->getParameters().empty());
    EXPECT_TRUE(persona->getProxies().empty());
    EXPECT_TRUE(persona->getRootGroups().empty());
}

TEST_P(WellspringLanguage, DeutschProfileAndLanguageLists) {
    const auto profile = platform::profile::userProfileFile();
    std::filesystem::create_directories(profile.parent_path());
    std::ofstream(profile) << "[Language]\nApplication Language=Deutsch\n";
    const auto persona = make();
    EXPECT_EQ(persona->findParameter(CParameterID(200, "", -1))->getName(), "P200 de");
    EXPECT_EQ(persona->getDescription("200", std::locale()), "Hilfe zu 200");

    // An English list is read in English; the application language is
    // selected again afterwards.
    std::vector<std::shared_ptr<CParameter>> list;
    // The list is read in the requested language into separate parameter objects, while the
    // persona's own parameters keep the names they were loaded with.
    EXPECT_TRUE(persona->getLanguageParameters(list, *platform::namedLocale("english")));
    ASSERT_EQ(list.size(), 9u);
    // Index 1 is 100.0, since these lists run by number; in getParameters() the same index would
    // be 200.
    EXPECT_EQ(list[1]->getName(), "P100");
    // The help text comes in the language the server currently has selected, so German text here
    // shows that the switch to English was undone.
    EXPECT_EQ(persona->getDescription("200", std::locale()), "Hilfe zu 200");
    EXPECT_EQ(persona->findParameter(CParameterID(100, "", 0))->getName(), "P100 de");
}

TEST_F(WellspringPersonaTest, ServerGroupsUnderAllParameters) {
    const auto persona = make();
    ASSERT_EQ(namesOf(persona->getRootGroups()), std::vector<std::string>{"All Parameters"})
        << "KX-807 has no quick menus";
    const auto& all = persona->getRootGroups()[0];
    EXPECT_EQ(all->getId(), -1);
    // The root holds the full flat list in addition to the subgroups that divide it.
    EXPECT_EQ(all->getParameters().size(), 9u);
    // The group of unavailable 102 is dropped; the others by group number.
    std::vector<int> numbers;
    for (const auto& group : all->getSubGroups()) {
        numbers.push_back(group->getGroupNumber());
        EXPECT_NE(group->getId(), -19) << "no motion option";
    }
    // Hiding 200 and 201 brings this down to 2, as HiddenParametersLeaveTheirGroups checks.
    EXPECT_EQ(all->getSubGroups().size(), 3u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

TEST_F(WellspringPersonaTest, Plx806AddsOneHundredUserParameters) {
    // The last argument is the option slot. Setting it before make() matters, because the
    // application parameters are added during construction.
    m_descriptor.setOption(CDriveOption("PLX 806", 5));
    const auto persona = make();
    EXPECT_FALSE(persona->hasPlx807Option());
    EXPECT_TRUE(persona->hasPlx806Option());
    const auto& parameters = persona->getParameters();
    // 9 server parameters plus 100 from the option, numbered 1900 to 1999, make 109. The assertion
    // protects the access to index 9 below.
    ASSERT_EQ(parameters.size(), 109u);
    EXPECT_EQ(persona->getProxies().size(), 109u);
    // The application parameters come after every placed parameter and 201.
    EXPECT_EQ(parameters[9]->getID().toString(), "1900");
    EXPECT_EQ(parameters[9]->getName(), "User par 1900");
    EXPECT_EQ(parameters[9]->getDataType(), 4u);
    // Looks the parameter up by number and returns the flag of its Setup 1 property. It is called
    // for 1989 and 1990, the two neighbours between which the flag changes.
    const auto flagOf = [&](int number) {
        return persona->findParameter(CParameterID(number, "", -1))->getProperty(property_name::Setup1).getFlag();
    };
    EXPECT_TRUE(flagOf(1989));
    EXPECT_FALSE(flagOf(1990));
    const auto user = persona->findParameter(CParameterID(1999, "", -1));
    // The user parameters take over the persona's setup range, so they have a value for "Setup 2"
    // as well.
    EXPECT_EQ(user->getFirstSetup(), 1);
    EXPECT_EQ(user->getLastSetup(), 2);
    EXPECT_EQ(user->findPropertyValue(CEnumeratedString("Setup 2"))->toString(), "0");
    EXPECT_EQ(user->findPropertyValue(property_name::FactoryDefaultRead)->toString(), "1");

    const auto& all = persona->getRootGroups()[0];
    const auto& application = all->findSubGroupById(-19);
    // The look-up gives an empty pointer when there is no such group, so the test has to stop here
    // before reading the name.
    ASSERT_TRUE(application);
    EXPECT_EQ(application->getName(), "19-** Application Parameters") << "named with its hundreds' mask";
    EXPECT_EQ(application->getParameters().size(), 100u);
}

TEST_F(WellspringPersonaTest, OptionNamesAreReadWithoutBlanksAndCase) {
    // The arguments are name, hardware version, software version and slot. The software version
    // 1.05 selects the section [105] in the INI file.
    m_descriptor.setOption(CDriveOption("plx 807 a", "1.00", "1.05", 5));
    // An INI file whose version gives no parameters.
    const auto folder = std::filesystem::path(m_install.wellspringRoot()) / "PLX807";
    std::filesystem::create_directories(folder);
    // The section for 1.05 exists but has no seq entries, so the file loads and yields no
    // parameters. That differs from having no file, which refuses the persona.
    std::ofstream(folder / "PLX807.ini") << "[PLX807]\nversionparam=1900\n[105]\nmultisetup=true\n";
    const auto persona = make();
    EXPECT_TRUE(persona->isPlx807IniEmpty());
    EXPECT_TRUE(persona->hasPlx807Option());
    EXPECT_FALSE(persona->hasPlx806Option()) << "never the PLX806 parameters";
    EXPECT_EQ(persona->getParameters().size(), 9u);
}

TEST_F(WellspringPersonaTest, Plx807VersionFillsEverySetup) {
    const auto folder = std::filesystem::path(m_install.wellspringRoot()) / "PLX807";
    // Opening the stream truncates, so each call replaces the whole file. The folder is created
    // here and not earlier, which leaves the first construction below without an INI file.
    const auto writeIni = [&](const std::string& text) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "PLX807.ini") << text;
    };
    m_descriptor.setOption(CDriveOption("plx 807 a", "1.00", "1.05", 5));
    EXPECT_EQ(failure(), "Failed to create PLX 80X parameters") << "no INI file";

    // Each seq entry names a parameter number, and the other keys end in that number, as in
    // min1901. versionparam points at 1900, the parameter that receives the option's software
    // version instead of a default.
    writeIni("[PLX807]\nversionparam=1900\n[105]\nseq0000=1900\nname1900=Version\n"
             "seq0001=1901\nname1901=Speed\nmin1901=0\nmax1901=100\ndefault1901=30\n"
             "seq0002=1902\nname1902=Ramp\nscale1902=2\nmin1902=0\nmax1902=1000\ndefault1902=250\n");
    const auto persona = make();
    EXPECT_EQ(persona->getPLX807softwareVersion(), "1.05");
    EXPECT_TRUE(persona->isPlx807IniLoaded());
    EXPECT_FALSE(persona->isPlx807IniEmpty());
    const auto version = persona->findParameter(CParameterID(1900, "", -1));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->getDataType(), 4u);
    for (const char* setup : {"Setup 1", "Setup 2"}) {
        // Version 1.05 is stored without its point, as the integer 105, and in both setups.
        EXPECT_EQ(version->findPropertyValue(CEnumeratedString(setup))->toInt(), 105) << setup;
        EXPECT_FALSE(version->getProperty(CEnumeratedString(setup)).getFlag());
    }
    const auto speed = persona->findParameter(CParameterID(1901, "", -1));
    EXPECT_EQ(speed->findPropertyValue(property_name::Setup1)->toInt(), 30);
    EXPECT_TRUE(speed->getProperty(property_name::Setup1).getFlag());
    const auto ramp = persona->findParameter(CParameterID(1902, "", -1));
    EXPECT_EQ(ramp->getDataType(), 66u);
    // scale1902=2 shifts the default by two decimals: 250 / 100 = 2.5. The parameter therefore has
    // the real data type checked above, while 1901, without a scale, keeps its 30.
    EXPECT_NEAR(ramp->findPropertyValue(property_name::Setup1)->toDouble(), 2.5, 1e-9);
    ASSERT_TRUE(persona->getRootGroups()[0]->findSubGroupById(-19));
    // One entry per seq line: 1900, 1901 and 1902.
    EXPECT_EQ(persona->getRootGroups()[0]->findSubGroupById(-19)->getParameters().size(), 3u);
}

TEST_F(WellspringPersonaTest, Plx804ParametersFromTheOptionDatabase) {
    const auto folder = std::filesystem::path(m_install.wellspringRoot()) / "PLX804";
    std::filesystem::create_directories(folder);
    // The index file leads from option version 5 to v5.xml, which holds the parameter records,
    // names, help texts, units and choices for that version. The drive's series has to be among
    // the supported ones listed here.
    std::ofstream(folder / "PLX804_db.xml")
        << "<?xml version=\"1.0\"?>\n<root>\n<GlobalSettings><VersionParam>1900</VersionParam>"
           "<SupportedSeries>KX-807</SupportedSeries></GlobalSettings>\n<VersionsTable>\n"
           "<Item><Version>5</Version><DatabaseVersion>1</DatabaseVersion><ApplicationName>App</ApplicationName>"
           "<VersionDescriptionFileName>v5.xml</VersionDescriptionFileName></Item>\n</VersionsTable>\n</root>\n";
    std::ofstream(folder / "v5.xml")
        << "<?xml version=\"1.0\"?><root><ParametersTable>"
           "<ParameterRecord ParamID=\"1901\" Datatype=\"DT_INTEGER16\" MinValue=\"-100\" MaxValue=\"100\" "
           "DefaultValue=\"25\" ScalingFactor=\"1\" ReadOnly=\"0\"></ParameterRecord>"
           "<ParameterRecord ParamID=\"1902\" Datatype=\"DT_INTEGER16\" MinValue=\"0\" MaxValue=\"9\" "
           "DefaultValue=\"4\" ReadOnly=\"1\"></ParameterRecord>"
           "</ParametersTable><ParametersNameTable><ParametersNameRecord ParamID=\"1901\"><English>Gain</English>"
           "</ParametersNameRecord></ParametersNameTable><ParametersHelpTextTable></ParametersHelpTextTable>"
           "<UnitTable></UnitTable><ChoiceTable></ChoiceTable></root>";
    const std::string from = "C;PLX 806";
    // The doubled backslash leaves a literal backslash and n in the table text, so the added
    // option line stays inside the same table value rather than starting a new line of the file.
    m_db.tables.replace(m_db.tables.find(from), from.size(), from + "\\nA;PLX804 Motion;B;NONE;C;NONE");
    const CDriveOption stored("PLX804 Motion", "1.00", "5", 3);
    // The option is rebuilt from its stored form together with the drive series. The assertion
    // below makes sure that its database was found before a persona is built on it.
    m_descriptor.setOption(CDriveOption("KX-807", stored.serialize()));
    ASSERT_TRUE(m_descriptor.getOption(3).getDatabase());

    const auto persona = make();
    EXPECT_TRUE(persona->hasPlx804Database());
    // 9 server parameters plus the two records of v5.xml.
    ASSERT_EQ(persona->getParameters().size(), 11u);
    const auto gain = persona->findParameter(CParameterID(1901, "", -1));
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->getName(), "Gain");
    EXPECT_EQ(gain->getDataType(), 66u);
    // One decimal: the default is the real number 2.5, not the raw 25.
    EXPECT_NEAR(gain->findPropertyValue(property_name::Setup1)->toDouble(), 2.5, 1e-9);
    EXPECT_TRUE(gain->getProperty(CEnumeratedString("Setup 2")).getFlag() == false);
    const auto plain = persona->findParameter(CParameterID(1902, "", -1));
    // Without a ScalingFactor the 16-bit integer type is kept and the default stays 4; with a
    // factor of 1, parameter 1901 became a real number.
    EXPECT_EQ(plain->getDataType(), 3u);
    EXPECT_EQ(plain->findPropertyValue(property_name::Setup1)->toInt(), 4);
    EXPECT_TRUE(plain->getProperty(property_name::Setup1).getFlag()) << "the entry's read-only flag";
    EXPECT_FALSE(plain->getProperty(property_name::FactorySetup).getFlag());
    EXPECT_EQ(persona->getRootGroups()[0]->findSubGroupById(-19)->getParameters().size(), 2u);
}

TEST_F(WellspringPersonaTest, LanguageListsAndLoadProblems) {
    m_descriptor.setOption(CDriveOption("plx 807 a", "1.00", "1.05", 5));
    const auto folder = std::filesystem::path(m_install.wellspringRoot()) / "PLX807";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "PLX807.ini") << "[PLX807]\nversionparam=1900\n[105]\nmultisetup=true\n";
    const auto persona = make();
    std::vector<std::shared_ptr<CParameter>> list;
    EXPECT_TRUE(persona->getLanguageParameters(list, *platform::namedLocale("german")));
    EXPECT_EQ(idsOf(list), (std::vector<std::string>{"001", "100.0", "100.1", "100.2", "100.3", "100.4", "101",
                                                     "200", "201"}))
        << "in server order, unsorted";
    EXPECT_EQ(list[0]->getName(), "P1 de") << "read while the server held Deutsch";
    EXPECT_EQ(persona->getParameters()[0]->getName(), "P1");
    EXPECT_EQ(persona->getDescription("200", std::locale()), "Help of 200") << "English again";
    EXPECT_EQ(persona->getParameters().size(), 9u);
    // Index 0 is 001 in both lists, so this compares two objects for the same parameter: the
    // language list does not share the persona's.
    EXPECT_NE(list[0], persona->getParameters()[0]);

    // The INI file gave no parameters: event 23 with series and version.
    const auto handler = std::make_shared<RecordingHandler>();
    const auto reader = emptyProjectReader(88, handler);
    // The 5 is the device number handed over with the reader, and it comes back as the number of
    // the recorded entry.
    persona->reportLoadProblems(ReaderWithDeviceInfo{5, *reader});
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].event, Event::Plx807IniFileEmptyParams);
    EXPECT_EQ(handler->entries[0].number, 5u);
    // With no handler there is nobody to report to, and the same call has to return quietly.
    const auto silent = emptyProjectReader(88, nullptr);
    persona->reportLoadProblems(ReaderWithDeviceInfo{5, *silent});
}

// The drive-feature file of the program folder with quick-menu lists for
// the series: "0" the placed 200, "1" the array 100 and 999 (which the drive
// lacks), "12" 101, the rest empty.
class QuickMenus : public WellspringPersonaTest {
protected:
    // The caches are cleared after the override is set, so feature data loaded by an earlier test
    // is not served in place of the private folder's.
    QuickMenus() {
        std::filesystem::create_directories(m_program.path() / "ToolConf");
        platform::setProgramDirectoryOverride(m_program.path());
        XMLConfiguration::getInstance().clearCaches();
    }
    // Runs before m_program is destroyed, so the override no longer points at the folder by the
    // time it is removed.
    ~QuickMenus() override {
        XMLConfiguration::getInstance().clearCaches();
        platform::setProgramDirectoryOverride(std::nullopt);
    }

    // Call before make(). Database and descriptor are switched together, because a persona is
    // found by its series; with withFeatureData false the series stays without a feature file.
    void useSeries(const std::string& series, bool withFeatureData = true) {
        m_db = FixtureInstallation::wellspringDrive({series, "01.20", "02.10", "", "", ""});
        m_descriptor.setSeries(series);
        if (!withFeatureData) {
            return;
        }
        FixtureInstallation::writeQuickMenus(m_program.path(), series, {{"0", {200}}, {"1", {100, 999}}, {"12", {101}}});
    }

    // "name (n parameters)" of the groups below the group, depth first.
    static void tree(const device::ParameterGroup& group, const std::string& indent, std::vector<std::string>& out) {
        for (const auto& child : group.getSubGroups()) {
            // A parent is written before its children, and each level adds two blanks, so the flat
            // vector shows the shape of the tree.
            out.push_back(indent + child->getName() + " (" + std::to_string(child->getParameters().size()) + ")");
            EXPECT_TRUE(child->isMenu());
            tree(*child, indent + "  ", out);
        }
    }

    testing_support::TempFolder m_program;
};

TEST_F(QuickMenus, OtherSeriesLayout) {
    useSeries("KX-408");
    const auto persona = make();
    ASSERT_EQ(namesOf(persona->getRootGroups()), (std::vector<std::string>{"Quick Menus", "All Parameters"}));
    const auto& quick = *persona->getRootGroups()[0];
    EXPECT_EQ(quick.getId(), -100);
    EXPECT_EQ(quick.getParameters().size(), 1u);
    std::vector<std::string> groups;
    tree(quick, "", groups);
    // The counts follow the three lists: "0" puts 200 directly on the root, "1" gives My Personal
    // Menu the five elements of array 100 while 999 is dropped, and "12" puts 101 under Fan
    // Functions. Empty groups are kept.
    EXPECT_EQ(groups, (std::vector<std::string>{"My Personal Menu (5)",
                                                "Quick Setup (0)",
                                                "Function Setups (0)",
                                                "  General Settings (0)",
                                                "    Adv. Motor Settings (0)",
                                                "    Analog Output (0)",
                                                "    Clock Settings (0)",
                                                "    Display Settings (0)",
                                                "  Open Loop Settings (0)",
                                                "    Digital Reference (0)",
                                                "    Analog Reference (0)",
                                                "  Closed Loop Settings (0)",
                                                "    Single Zone Int. Setpoint (0)",
                                                "    Single Zone Ext. Setpoint (0)",
                                                "    Multi Zone / Adv (0)",
                                                "  Application Settings (0)",
                                                "    Fan Functions (1)",
                                                "    Pump Functions (0)",
                                                "    Compressor Functions (0)"}));
}

// The feature lists are the same as for KX-408, but this layout has no group that takes list "12",
// so 101 appears nowhere and the remaining counts are 0.
TEST_F(QuickMenus, Kx707Layout) {
    useSeries("KX-707");
    const auto persona = make();
    std::vector<std::string> groups;
    tree(*persona->getRootGroups()[0], "", groups);
    EXPECT_EQ(groups, (std::vector<std::string>{"My Personal Menu (5)",
                                                "Quick Setup (0)",
                                                "Function Setups (0)",
                                                "  General Settings (0)",
                                                "    Clock Settings (0)",
                                                "    Display Settings (0)",
                                                "    Analog Output (0)",
                                                "    Relays (0)",
                                                "  Open Loop Settings (0)",
                                                "    Digital Reference (0)",
                                                "    Analog Reference (0)",
                                                "  Closed Loop Settings (0)",
                                                "    Feedback Settings (0)",
                                                "    PID Settings (0)"}));
}

TEST_F(QuickMenus, MissingFeatureDataOrSeriesWithoutMenus) {
    useSeries("KX-408", false);
    // A series with quick menus needs its feature data; construction is refused rather than going
    // on with empty menus.
    EXPECT_EQ(failure(), "rtc.xml corrupted at CWellspringPersona::createQuickMenuGroup()");
    EXPECT_FALSE(CWellspringPersona::hasQuickMenus("kx-408")) << "compared exactly";
    EXPECT_TRUE(CWellspringPersona::hasQuickMenus("WL-700"));
}

TEST_F(WellspringPersonaTest, IllegalOptionCombinationIsRefused) {
    m_descriptor.setOption(CDriveOption("DeviceNet", 6));
    // Refused during construction, with the message id as the exception text.
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { make(); }, "IDS_ILLEGAL_OPTION_COMBINATION"));
}

TEST_F(WellspringPersonaTest, HiddenParametersLeaveTheirGroups) {
    m_install.addWellspringDatabase(m_db);
    m_installed = true;
    OptionRangeTable hidden;
    hidden.addValue(200);
    hidden.addValue(201);
    // The drive time is read from 101 here, as 200 is hidden.
    std::string driveInfo = FixtureInstallation::driveInfo();
    // The drive time must name a parameter that is still there, otherwise construction would end
    // with "Failed to load alarm parameters". The warning word 201 is hidden too, and that does
    // not stop it.
    driveInfo.replace(driveInfo.find("timestamp=\"200\""), 15, "timestamp=\"101\"");
    m_install.writeDriveInfo(driveInfo);
    // The hidden numbers apply to this software with exactly these options in slots 3 to 6, which
    // is what the default descriptor holds.
    COptionCombinationLoader::getInstance().registerCombination(
        CDriveOption("No Option", 3), hidden, m_descriptor.getDriveSoftware(), CDriveOption("No Option", 4),
        CDriveOption("No Option", 5), CDriveOption("No Option", 6));
    const auto persona = make();
    EXPECT_EQ(idsOf(persona->getParameters()),
              (std::vector<std::string>{"001", "100.0", "100.1", "100.2", "100.3", "100.4", "101"}));
    // Hiding 200 and 201 empties their group, and an empty group is dropped: 3 becomes 2.
    EXPECT_EQ(persona->getRootGroups()[0]->getSubGroups().size(), 2u);
    // The loader is a singleton, so the combination would otherwise go on hiding 200 and 201 in
    // later tests of this process.
    COptionCombinationLoader::getInstance().reloadForTests();
}

TEST_F(WellspringPersonaTest, DeviceRecordReadsBackEqual) {
    m_descriptor.setOption(CDriveOption("PLX 806", 5));
    // createPersona below goes through this factory. The cast is to a reference, so a descriptor
    // of another kind would throw std::bad_cast instead of producing a null pointer.
    IPersona::registerKind(1, [](std::size_t id, const IPersonaDescriptor& descriptor) -> PersonaPtr {
        return std::make_shared<CWellspringPersona>(id, dynamic_cast<const CWellspringPersonaDescriptor&>(descriptor));
    });
    const auto drive = make();
    // One server parameter is changed in Setup 1 and one user parameter in Setup 2, so the record
    // has to keep both the origin and the setup apart.
    ASSERT_TRUE(drive->findParameter(CParameterID(200, "", -1))->setValue(property_name::Setup1, 42));
    ASSERT_TRUE(drive->findParameter(CParameterID(1950, "", -1))->setValue(CEnumeratedString("Setup 2"), -7));
    const auto record = drive->serialize(88);

    const auto handler = std::make_shared<RecordingHandler>();
    const auto reader = emptyProjectReader(88, handler);
    // Built from the same descriptor, this persona starts with default values; whatever differs
    // from them after deserialize came out of the record.
    const auto again = IPersona::createPersona(IPersona::nextDeviceId(), m_descriptor);
    again->deserialize(ReaderWithDeviceInfo{static_cast<std::int32_t>(again->getId()), *reader}, record);
    EXPECT_TRUE(handler->entries.empty());
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(idsOf(again->getParameters()), idsOf(drive->getParameters()));
    for (std::size_t i = 0; i < drive->getParameters().size(); ++i) {
        const auto& a = drive->getParameters()[i];
        const auto& b = again->getParameters()[i];
        for (int setup = 1; setup <= 2; ++setup) {
            const CEnumeratedString name("Setup " + std::to_string(setup));
            EXPECT_EQ(a->findPropertyValue(name)->toString(), b->findPropertyValue(name)->toString())
                << a->getID().toString();
        }
    }
    // Checked against the literal as well, since the loop would also pass if neither persona had
    // kept the change.
    EXPECT_EQ(again->findParameter(CParameterID(1950, "", -1))->findPropertyValue(CEnumeratedString("Setup 2"))
                  ->toString(),
              "-7");
    // Registration is process-wide, so it is taken back for the tests that follow.
    IPersona::unregisterKind(1);
}

}  // namespace

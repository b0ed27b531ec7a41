/*
 * Checks how COrrinDialogPersona turns drive table libraries into parameters, groups, texts and
 * alarm definitions. A test describes the tables as Param and Tables values, has driveDll turn
 * them into library bytes and writes these under the file name that the fixture's relation rows
 * lead to. Constructing a persona from a descriptor then reads those files, so they must be in
 * place before the constructor runs. The handlers for relation data and drive information are
 * shared state, reset before and after each test. The last test also sends a persona through a
 * project file and compares the records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <fstream>

#include "common/LocaleOpLogic.h"
#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "platform/FileTime.h"
#include "projshell/Persona/Fault.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDialogPersona.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using orrin_fixture::Installation;
using orrin_fixture::Param;
using orrin_fixture::Tables;

namespace {

// valueFirst 0 and valueCount 3 select the three value records that tables() lays out. nameIndex
// picks the row of the English list there: 0 is "Name" with "Help", 1 is "Pressure" with "Pressure
// help".
Param param(const std::string& identifier, int number, int nameIndex = 0) {
    Param p;
    p.identifier = identifier;
    p.number = number;
    p.nameIndex = nameIndex;
    p.valueFirst = 0;
    p.valueCount = 3;
    return p;
}

// textFirst 0 and textCount 2 cover both textFields rows of tables(), so the parameter takes its
// values from a list of texts instead of a plain number.
Param choice(const std::string& identifier, int number) {
    Param p = param(identifier, number);
    p.textFirst = 0;
    p.textCount = 2;
    return p;
}

// Value records 0..2: default 0, minimum 0, maximum 100 for every drive;
// choices 0 "A" and 1 "B".
Tables tables(std::vector<Param> params, const std::string& identity = "Orrin 7300") {
    Tables t;
    t.params = std::move(params);
    t.identity = identity;
    t.orrinTypes = {"ANY", "7302"};
    t.deviceTypes = {"ANY", "380V-480V"};
    // The columns are type key, device key, variant, which and value. Both keys are 0, the
    // position of "ANY" in the two type lists, and the records still serve the 7302 at 380V-480V
    // that drive() describes.
    t.values = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 2, 100}};
    t.textFields = {{0, 0}, {1, 0}};
    t.fieldNames = {"A", "B"};
    t.languages = {{"English", {{"Name", "Help"}, {"Pressure", "Pressure help"}}}};
    return t;
}

// The tables of a drive library: the test's parameters and then those the
// alarm definitions need.
Tables driveLibrary(std::vector<Param> params, const std::string& identity = "Orrin 7300") {
    const std::vector<Param> alarms = orrin_fixture::alarmParams();
    // The alarm parameters go behind the test's own, so front(), listed[0] and listed[1] in the
    // tests below still mean the parameters the test named first.
    params.insert(params.end(), alarms.begin(), alarms.end());
    return tables(std::move(params), identity);
}

class OrrinDialogPersonaTest : public ::testing::Test {
protected:
    OrrinDialogPersonaTest() {
        std::ofstream(m_here.path() / "driveinfo.xml") << orrin_fixture::DriveInfo;
        // Both handlers are reset before the files are used, so that nothing held from an earlier
        // test's folders can answer for this one.
        XmlDriveHandler::resetInstanceForTests();
        OrrinDatabaseHandler::resetForTests();
        orrin_fixture::Relation r;
        // The relation rows below refer to these lists by position, counted from 1: SERIES 4 is
        // "Orrin 7300" and 1 is "Orrin 6000", APP 3 is "Motiq" and COM 2 is "Profibus DP".
        // Reordering a list changes what the rows mean.
        r.series = {"Orrin 6000", "Orrin 5000", "Orrin 3000", "Orrin 7300"};
        r.communicationOptions = {"None", "Profibus DP"};
        r.applicationOptions = {"None", "Cascade Controller", "Motiq"};
        m_install.write("relation.dll", orrin_fixture::relationDll(r));
        m_install.write("voltageselection.csv", std::string("3.12;380-480V;T4;Orrin 6000\n"));
        // The tests write their libraries under the names these rows lead to. The digits follow
        // the version: 4.0 gives 0400, 20 gives 2000, 3.6 gives 0360 and an option's 1.0 gives
        // 0100. Changing a version here therefore means renaming the files in the tests.
        m_install.write("rel_all.txt", std::string("NO,\"NO\",SERIES,VERSION,APP,APPVER,COM,COMVER\n"
                                                   "1,\"1\",4,4.0,3,1.0,2,1.0\n"  // 7300: D0400AA D0100AC D0100BA
                                                   "2,\"2\",1,20,1,0,1,0\n"       // 6000 version 20: A2000AA
                                                   "3,\"3\",1,3.6,3,1.0,1,0\n"));  // 6000 3.6 Motiq: A0360AA A0100AC
    }
    // The body runs before the members are destroyed, so the handlers are reset while both folders
    // still exist.
    ~OrrinDialogPersonaTest() override {
        OrrinDatabaseHandler::resetForTests();
        XmlDriveHandler::resetInstanceForTests();
    }

    // An option other than "None" gets version 1.0, the one the relation rows carry for Motiq and
    // Profibus DP; "None" goes with an empty version.
    static COrrinDialogPersonaDescriptor drive(const std::string& series, const std::string& version,
                                               const std::string& application = "None",
                                               const std::string& communication = "None") {
        COrrinDialogPersonaDescriptor d;
        d.setSeries(series);
        d.setVersion(version);
        d.setDriveType("7302");
        d.setVoltage("380V-480V");
        d.setApplicationOption(application);
        d.setApplicationOptionVersion(application == "None" ? "" : "1.0");
        d.setCommunicationOption(communication);
        d.setCommunicationOptionVersion(communication == "None" ? "" : "1.0");
        return d;
    }

    personatest::CurrentFolder m_here;
    Installation m_install;
};

// A failed cast throws instead of returning null, so EXPECT_NO_THROW around this function serves
// as a check of the value's class. The reference points into the parameter, which the caller must
// keep alive while using it.
template <typename V>
const V& valueOf(const CParameter& p, const CEnumeratedString& name) {
    const auto* v = dynamic_cast<const V*>(p.getProperty(name).getValue());
    if (v == nullptr) {
        throw std::runtime_error("value of another class");
    }
    return *v;
}

// An empty result means that nothing was thrown, so comparing it with an expected message fails in
// that case too. Exceptions not derived from std::exception pass through to the test framework.
std::string errorOf(auto&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// One library holds a parameter for each rule of table reading, mostly differing from the plain
// param() record in a field or two, so a failed check points to the rule concerned.
TEST_F(OrrinDialogPersonaTest, BuildsTheParametersOfTheDriveTables) {
    Param edit = param("B_EDIT_SETUP", 4);
    Param copy = param("B_SETUP_COPY", 6);
    Param byRange = param("P550", 550);
    // Not listed, but kind 1 keeps the parameter in the persona, with its persona flag off. P618
    // below has the same listed value and kind 0, and is left out.
    byRange.listed = 0;
    byRange.kind = 1;
    Param outside = param("P618", 618);
    outside.listed = 0;
    Param blocked = param("P551", 551);
    // block2 alone removes the parameter, although listed is still 1.
    blocked.block2 = 1;
    Param array = param("P300", 300);
    // An array parameter becomes one parameter per element, with indexes 1 to 3 here. There is
    // then no entry under index -1, the index that plain parameters have.
    array.isArray = 1;
    array.arraySize = 3;
    Param signedScaled = param("P210", 210);
    // Type 3 is the signed case and type 7 below the unsigned one. With one decimal both are held
    // as double values, which the valueOf calls further down rely on.
    signedScaled.dataType = 3;
    signedScaled.decimals = 1;
    signedScaled.openMin = 1;
    signedScaled.openMax = 1;
    Param unsignedScaled = param("P211", 211);
    unsignedScaled.dataType = 7;
    unsignedScaled.decimals = 1;
    unsignedScaled.openMin = 1;
    Param bus = param("B_STD_BUS_ADDRESS", 500);
    Param special = param("B_RS", 212);
    m_install.write("D0400AA.dll",
                    orrin_fixture::driveDll(driveLibrary({edit, copy, byRange, outside, blocked, array, signedScaled,
                                                          unsignedScaled, choice("P100", 100), bus, special})));
    COrrinDialogPersona persona(1, drive("Orrin 7300", "4.0"));

    ASSERT_TRUE(persona.areParametersLoaded());
    // Both numbers are found through the identifiers B_EDIT_SETUP and B_SETUP_COPY. The two
    // parameters are treated differently afterwards: 4 disappears from the list, while 6 stays in
    // it.
    EXPECT_EQ(persona.getEditSetupParameterNumber(), 4);
    EXPECT_EQ(persona.getSetupCopyParameterNumber(), 6);
    EXPECT_EQ(persona.getSetupRange(), std::make_pair(1, 4));
    EXPECT_EQ(persona.findParameter(CParameterID(4, "", -1)), nullptr);  // the edit-setup parameter is dropped
    EXPECT_EQ(persona.findParameter(CParameterID(618, "", -1)), nullptr);
    EXPECT_EQ(persona.findParameter(CParameterID(551, "", -1)), nullptr);
    ASSERT_NE(persona.findParameter(CParameterID(550, "", -1)), nullptr);
    EXPECT_FALSE(persona.findParameter(CParameterID(550, "", -1))->getPersonaFlag());
    EXPECT_TRUE(persona.findParameter(CParameterID(6, "", -1))->getPersonaFlag());
    for (int index : {1, 2, 3}) {
        const auto element = persona.findParameter(CParameterID(300, "", index));
        ASSERT_NE(element, nullptr) << index;
        EXPECT_EQ(element->getElementCount(), 3);
    }
    EXPECT_EQ(persona.findParameter(CParameterID(300, "", 4)), nullptr);
    EXPECT_EQ(persona.findParameter(CParameterID(300, "", -1)), nullptr);

    const auto p210 = persona.findParameter(CParameterID(210, "", -1));
    // An open minimum of a signed parameter replaces the record's 0 by the lowest float, widened
    // to double. openMax is set as well, yet the maximum keeps the record's 100 and no SpecialMax
    // property appears.
    EXPECT_EQ(valueOf<CPropertyDoubleValue>(*p210, property_name::Setup1).getMinimum(), -3.4028234663852886e38);
    EXPECT_EQ(valueOf<CPropertyDoubleValue>(*p210, property_name::Setup1).getMaximum(), 100);  // not open: 100
    EXPECT_EQ(p210->getProperty(property_name::SpecialMin).toInt(), 1);
    EXPECT_EQ(p210->getProperties().count(property_name::SpecialMax.getIndex()), 0u);
    const auto p211 = persona.findParameter(CParameterID(211, "", -1));
    // For the unsigned type the open minimum is 0, not the lowest float; SpecialMin still marks it
    // as open.
    EXPECT_EQ(valueOf<CPropertyDoubleValue>(*p211, property_name::FactorySetup).getMinimum(), 0);
    EXPECT_EQ(p211->getProperty(property_name::SpecialMin).toInt(), 1);

    const auto p100 = persona.findParameter(CParameterID(100, "", -1));
    // The persona's own list puts the number behind each text. getLanguageParameters gives the
    // bare texts "A" and "B", as the language test below checks.
    const auto& items = valueOf<CPropertyEnumeratedStringValue>(*p100, property_name::Setup4).getItems();
    EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{{0, "A (0)"}, {1, "B (1)"}}));
    EXPECT_FALSE(p100->getProperty(property_name::FactorySetup).getFlag());
    EXPECT_TRUE(p100->getProperty(property_name::Setup1).getFlag());
    EXPECT_EQ(p100->getProperty(property_name::Setup1).getCode(), 1);
    // Data type 5 without scaling is unsigned.
    EXPECT_NO_THROW(valueOf<CPropertyUnsignedIntValue>(*persona.findParameter(CParameterID(550, "", -1)),
                                                       property_name::Setup2));

    const auto address = persona.findParameter(CParameterID(500, "", -1));
    EXPECT_TRUE(address->isBusAddress());
    EXPECT_TRUE(address->getFlag17());
    EXPECT_TRUE(persona.isSpecialDefault("B_RS"));
    // The special default follows from the identifier B_RS, as no field of the record was set for
    // it; the bus address parameter next to it has none.
    EXPECT_TRUE(persona.findParameter(CParameterID(212, "", -1))->isSpecialDefault(property_name::Setup3.getIndex()));
    EXPECT_FALSE(address->isSpecialDefault(property_name::Setup3.getIndex()));
    EXPECT_EQ(persona.getOptions(), (std::set<std::string>{"None"}));
}

TEST_F(OrrinDialogPersonaTest, OptionLibrariesAddTheirParametersAndGroupsOnce) {
    Tables driveTables = driveLibrary({param("P101", 101), param("P102", 102), param("P302", 302)});
    // Groups are recognised by a change of number from one row to the next, and the first row of a
    // run gives the name. These four rows therefore make three groups: 1 "One", 3 "Three" and 1
    // "One again".
    driveTables.groups = {{1, "One"}, {3, "Three"}, {3, "Not a group"}, {1, "One again"}};
    Tables application = tables({param("P739", 739, 1)});
    application.groups = {{7, "Seven"}};
    Tables communication = tables({param("P901", 901)});
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(driveTables));
    m_install.write("D0100AC.dll", orrin_fixture::driveDll(application));
    m_install.write("D0100BA.dll", orrin_fixture::driveDll(communication));
    COrrinDialogPersona persona(1, drive("Orrin 7300", "4.0", "Motiq", "Profibus DP"));

    EXPECT_EQ(persona.getApplicationOptionDll(), "D0100AC");
    EXPECT_EQ(persona.getCommunicationOptionDll(), "D0100BA");
    // The descriptor asked for version "1.0"; the persona reports the option's version with its
    // minor part masked.
    EXPECT_EQ(persona.getApplicationOptionVersion(), "1.xx");
    // Three parameters come from the drive library and one from each option library. With the 7
    // alarm parameters that makes 12.
    const std::size_t count = 5 + orrin_fixture::AlarmParameterCount;
    ASSERT_EQ(persona.getParameters().size(), count);
    ASSERT_EQ(persona.getProxies().size(), count);
    // Proxies and parameters run in parallel: the same index must give the same ID in both lists.
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(persona.getProxies()[i].getID(), persona.getParameters()[i]->getID());
    }
    ASSERT_EQ(persona.getRootGroups().size(), 1u);
    const auto& root = persona.getRootGroups().front();
    EXPECT_EQ(root->getName(), "All Parameters");
    // The root starts with the drive library's proxies; later libraries add
    // only those of their groups (901 has none).
    EXPECT_EQ(root->getParameters().size(), 4u + orrin_fixture::AlarmParameterCount);
    std::vector<std::pair<int, std::string>> subgroups;
    for (const auto& g : root->getSubGroups()) {
        subgroups.emplace_back(g->getId(), withoutMask(g->getName()));
    }
    // A run of equal numbers counts once; a later run of the same number again.
    EXPECT_EQ(subgroups, (std::vector<std::pair<int, std::string>>{
                             {1, "One"}, {3, "Three"}, {1, "One again"}, {7, "Seven"}}));
    // Group 3 holds 302 alone, the one parameter of the set in the three hundreds.
    EXPECT_EQ(root->getSubGroups()[1]->getParameters().size(), 1u);
    EXPECT_EQ(persona.getOptions(), (std::set<std::string>{"Motiq", "Profibus DP"}));
}

// The descriptor's series "Orrin 6000 Crane" is not in the relation's list, yet version 20
// resolves through the "Orrin 6000" row to A2000AA.
TEST_F(OrrinDialogPersonaTest, CraneDrivesGroupTheirLastParameter) {
    // The alarm parameters come first: the crane group is the last parameter's.
    std::vector<Param> params = orrin_fixture::alarmParams();
    // 712 must stay last, since its number gives the extra group: 712 is in the seven hundreds, so
    // group 7 is made and takes in 710 and 712.
    params.insert(params.end(), {param("P101", 101), param("P710", 710), param("P712", 712)});
    Tables t = tables(params);
    t.groups = {{1, "One"}};
    t.identity = "Orrin 6000";
    m_install.write("A2000AA.dll", orrin_fixture::driveDll(t));
    COrrinDialogPersona crane(1, drive("Orrin 6000 Crane", "20"));
    const auto& root = crane.getRootGroups().front();
    ASSERT_EQ(root->getSubGroups().size(), 2u);
    const auto group = root->findSubGroupById(7);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(withoutMask(group->getName()), "Group 7");
    EXPECT_EQ(group->getParameters().size(), 2u);
    // The identity "Orrin 6000" takes the access code as LCP access.
    EXPECT_EQ(crane.getParameters().front()->getLcpAccess(), 1);
    // The answer depends on the persona and not on the table: no parameter of this library has the
    // identifier B_SPEED_N2.
    EXPECT_TRUE(crane.isSpecialDefault("B_SPEED_N2"));
    EXPECT_FALSE(crane.isSpecialDefault("B_RR"));

    // When the table already has a group 7, no second one is added and the table's name is kept
    // instead of "Group 7". Writing the file again is enough, because the new persona reads it
    // during construction.
    t.groups = {{7, "Seven"}};
    m_install.write("A2000AA.dll", orrin_fixture::driveDll(t));
    COrrinDialogPersona named(2, drive("Orrin 6000 Crane", "20"));
    ASSERT_EQ(named.getRootGroups().front()->getSubGroups().size(), 1u);
    EXPECT_EQ(withoutMask(named.getRootGroups().front()->getSubGroups().front()->getName()), "Seven");
}

TEST_F(OrrinDialogPersonaTest, FailedLoads) {
    Tables good = driveLibrary({param("P101", 101)});
    // Without parameters there is no drive time, so no alarm definitions:
    // a drive without relation, or with an option library that does not
    // load, cannot be made.
    EXPECT_EQ(errorOf([&] { COrrinDialogPersona(1, drive("Orrin 5000", "1.0")); }),
              "Failed to load alarm parameters");
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(good));
    // The drive library and the application library are present here, but D0100BA is not. One
    // option library that cannot be loaded is enough to leave the persona without parameters.
    m_install.write("D0100AC.dll", orrin_fixture::driveDll(tables({param("P101", 101)})));
    EXPECT_EQ(errorOf([&] { COrrinDialogPersona(2, drive("Orrin 7300", "4.0", "Motiq", "Profibus DP")); }),
              "Failed to load alarm parameters");
    // Nor can a drive whose library lacks the time stamp; one without the
    // fault log loads, with no fault definitions.
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(tables({param("P101", 101)})));
    EXPECT_EQ(errorOf([&] { COrrinDialogPersona(3, drive("Orrin 7300", "4.0")); }),
              "Failed to load alarm parameters");
    // With 1600 back in the table the drive time is found and construction succeeds. The fault log
    // parameters 1510 to 1512 are still absent, so the list of fault definitions is empty.
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(tables({param("P101", 101), param("P1600", 1600)})));
    EXPECT_TRUE(COrrinDialogPersona(3, drive("Orrin 7300", "4.0")).getFaultDefinitions().empty());

    // Once the option library is there, the set loads.
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(good));
    m_install.write("D0100BA.dll", orrin_fixture::driveDll(tables({param("P901", 901)})));
    COrrinDialogPersona loaded(4, drive("Orrin 7300", "4.0", "Motiq", "Profibus DP"));
    EXPECT_TRUE(loaded.areParametersLoaded());
    // 101 is in both the drive library and the application library and counts twice: 101, 101 and
    // 901 make three. Equal numbers from different libraries are not merged.
    EXPECT_EQ(loaded.getParameters().size(), 3u + orrin_fixture::AlarmParameterCount);
    // The drive information gives the fault log the elements 1 to 2, and each element makes one
    // definition.
    EXPECT_EQ(loaded.getFaultDefinitions().size(), 2u);

    // A library with a missing table fails the construction midway.
    Tables broken = good;
    // The file exists this time and just one export is left out. That raises the error of the
    // table itself, not the alarm parameter message that an absent file leads to.
    broken.omit = {"sFacAppVar"};
    m_install.write("D0100BA.dll", orrin_fixture::driveDll(broken));
    EXPECT_EQ(errorOf([&] { COrrinDialogPersona(5, drive("Orrin 7300", "4.0", "Motiq", "Profibus DP")); }),
              "COrrinDialogPersona::loadDll -- Error retrieving application variable array.");
    EXPECT_EQ(errorOf([&] { loaded.loadDll(nullptr); }), "COrrinDialogPersona::loadDll -- Null DLL Handle passed.");
    EXPECT_EQ(errorOf([&] { loaded.loadParameterGroups(nullptr); }),
              "COrrinDialogPersona::loadParameterGroups -- Invalid Instance handle passed.");
}

// Tables without the first setup number start at setup 1, unless a library
// read before gave one.
TEST_F(OrrinDialogPersonaTest, AMissingFirstSetupIsSetupOne) {
    struct Case {
        std::vector<std::pair<std::string, std::int32_t>> driveVars;
        std::vector<std::pair<std::string, std::int32_t>> optionVars;
        std::pair<int, int> range;
    };
    // The columns are the drive's variables, those of both option libraries and the expected
    // range. In the first row no library gives a first setup, so 1 is used. In the third the drive
    // gives 2, and the option libraries, which name no first setup, leave it at 2.
    const Case cases[] = {
        {{{"APP_IMAX_SETUP_NO", 4}}, {{"APP_IMAX_SETUP_NO", 4}}, {1, 4}},
        {{{"APP_IMAX_SETUP_NO", 2}}, {{"APP_IMIN_SETUP_NO", 1}, {"APP_IMAX_SETUP_NO", 2}}, {1, 2}},
        {{{"APP_IMIN_SETUP_NO", 2}, {"APP_IMAX_SETUP_NO", 4}}, {{"APP_IMAX_SETUP_NO", 4}}, {2, 4}},
    };
    int id = 1;
    for (const Case& c : cases) {
        // The trace takes the value of id at this point, before the constructor call increments
        // it, so a failure names the case as 1, 2 or 3.
        SCOPED_TRACE(id);
        Tables driveTables = driveLibrary({param("P101", 101)});
        driveTables.appVars = c.driveVars;
        // Both option libraries have the same variables.
        Tables application = tables({param("P739", 739)});
        application.appVars = c.optionVars;
        Tables communication = tables({param("P901", 901)});
        communication.appVars = c.optionVars;
        m_install.write("D0400AA.dll", orrin_fixture::driveDll(driveTables));
        m_install.write("D0100AC.dll", orrin_fixture::driveDll(application));
        m_install.write("D0100BA.dll", orrin_fixture::driveDll(communication));
        COrrinDialogPersona persona(id++, drive("Orrin 7300", "4.0", "Motiq", "Profibus DP"));
        EXPECT_EQ(persona.getSetupRange(), c.range);
        const auto& first = *persona.getParameters().front();
        EXPECT_EQ(first.getFirstSetup(), c.range.first);
        // The parameter must have a property for both ends of the range. In the third case these
        // are setups 2 and 4.
        EXPECT_NO_THROW(first.getProperty(CEnumeratedString(c.range.first)));
        EXPECT_NO_THROW(first.getProperty(CEnumeratedString(c.range.second)));
    }
}

TEST_F(OrrinDialogPersonaTest, TextsInAnotherLanguage) {
    Param edit = param("B_EDIT_SETUP", 4);
    Param motiq = choice("P200", 200);
    Tables driveTables = driveLibrary({edit, motiq, param("P101", 101)});
    // 101 appears here again with name index 1, while the drive library has it with index 0. The
    // two descriptions differ, which shows whose record is used.
    Tables application = tables({param("P739", 739, 1), param("P101", 101, 1)});
    m_install.write("A0360AA.dll", orrin_fixture::driveDll(driveTables));
    m_install.write("A0100AC.dll", orrin_fixture::driveDll(application));
    COrrinDialogPersona persona(1, drive("Orrin 6000 Standard", "3.6", "Motiq"));
    const std::locale& english = CLocaleOpLogic::mapStringToLocale("English");

    // The lookup goes by parameter number: "739.1" finds the text of 739 although the table has no
    // array of that number.
    EXPECT_EQ(persona.getDescription("739.1", english), "Pressure help");
    EXPECT_EQ(persona.getDescription("101", english), "Help");  // the drive library's record wins
    EXPECT_EQ(errorOf([&] { persona.getDescription("5", english); }),
              "COrrinDialogPersona::getDescription -- description not found");

    std::vector<std::shared_ptr<CParameter>> listed;
    persona.getLanguageParameters(listed, english);
    // The drive library gives 4, 200 and 101, the application library 739 and 101. With the 7
    // alarm parameters that makes 12, one more than the persona's own list, which lacks 4.
    ASSERT_EQ(listed.size(), 5u + orrin_fixture::AlarmParameterCount);
    EXPECT_EQ(listed[0]->getID().getNumber(), 4);  // the edit-setup parameter is listed
    const auto& p200 = *listed[1];
    EXPECT_EQ(valueOf<CPropertyEnumeratedStringValue>(p200, property_name::Setup1).getItems(),
              (std::vector<std::pair<int, std::string>>{{0, "A"}, {1, "B"}}));
    // Motiq below 3.7 set 200 to 1, here and in the persona's own list.
    EXPECT_EQ(p200.getProperty(property_name::Setup1).toInt(), 1);
    EXPECT_EQ(persona.findParameter(CParameterID(200, "", -1))->getProperty(property_name::Setup2).toInt(), 1);
    EXPECT_EQ(persona.getParameters().size(), 4u + orrin_fixture::AlarmParameterCount);  // the persona's list is untouched

    // A library without sFacAppVar: the listing ends there, the adjustment runs.
    Tables broken = application;
    broken.omit = {"sFacAppVar"};
    // getLanguageParameters reads the library files again on each call, so replacing the file
    // affects a persona that is already built.
    m_install.write("A0100AC.dll", orrin_fixture::driveDll(broken));
    // Emptied first, so that the count below is that of the second listing alone.
    listed.clear();
    persona.getLanguageParameters(listed, english);
    ASSERT_EQ(listed.size(), 3u + orrin_fixture::AlarmParameterCount);
    EXPECT_EQ(listed[1]->getProperty(property_name::Setup1).toInt(), 1);
    EXPECT_EQ(persona.getDescription("739", english), "Pressure help");  // needs no sFacAppVar
}

// A project file with a legacy drive loads through the registered kind
// against the drive libraries of the installation, with the drive's values
// and its alarm, warning and fault entries.
TEST_F(OrrinDialogPersonaTest, ProjectFilesLoadLegacyDrives) {
    using namespace projectfile;
    COrrinDialogPersona::registerKind();
    // Cleans up in its destructor, so a failed ASSERT that leaves the test early still undoes the
    // registration. Being declared before the loaded persona and the reader, it is destroyed after
    // them; remaining personas are released before their kind is unregistered.
    struct Unregister {
        ~Unregister() {
            IPersona::releaseUnclaimed();
            IPersona::unregisterKind(3);
        }
    } unregister;
    // 1690 and 1692 are the numbers that the drive information names as alarm word and warning
    // word of the 7300 series; driveLibrary() does not add them itself.
    m_install.write("D0400AA.dll", orrin_fixture::driveDll(driveLibrary(
                                       {param("P101", 101), choice("P100", 100), param("P1690", 1690),
                                        param("P1692", 1692)})));
    // Declared outside the block so that the record outlives the persona it was made from. That
    // persona is gone before the file is read.
    tlv::RecordPtr device;
    {
        COrrinDialogPersona written(0, drive("Orrin 7300", "4.0"));
        written.setAddress("7");
        // 42 lies within the 0 to 100 of the value records and 1 is one of the choice's two
        // values, so setValue accepts both. They go into different setups, which shows that the
        // setups are stored separately.
        ASSERT_TRUE(written.findParameter(CParameterID(101, "", -1))->setValue(property_name::Setup1, 42));
        ASSERT_TRUE(written.findParameter(CParameterID(100, "", -1))->setValue(property_name::Setup4, 1));
        // Bit 5 of alarm word 1690, bit 2 of warning word 1692 and a fault on
        // the second element of the fault log.
        ASSERT_EQ(written.getAlarmWordParameters().size(), 1u);
        ASSERT_EQ(written.getWarningWordParameters().size(), 1u);
        ASSERT_EQ(written.getFaultDefinitions().size(), 2u);
        platform::FileTime stamp;
        // The fields follow the order of SYSTEMTIME: year, month, day of the week, day, then hour
        // down to milliseconds. The third field is therefore not the day.
        ASSERT_TRUE(platform::systemTimeToFileTime({2022, 6, 0, 7, 8, 30, 15, 250}, stamp));
        const date_time::DateTime logTime(stamp);
        const auto driveTime = alarmrecords::driveTimeValue(written);
        // The last argument is the bit number, which selects the text in the drive information:
        // alarm bit 5 is "Motor too hot" and warning bit 2 is "Low voltage".
        written.getAlarms().emplace_back(logTime, written.getAlarmWordParameters()[0], driveTime, 5);
        written.getWarnings().emplace_back(logTime, written.getWarningWordParameters()[0], driveTime, 2);
        // The fault log's values are of its parameters' type: unsigned, 0 to 100.
        const auto value = [](std::uint32_t v) { return std::make_shared<CPropertyUnsignedIntValue>(v, 0, 100, 0); };
        // Definition [1] belongs to the second element of the fault log, so the entry read back
        // must name parameter 1510 with index 2. Of the three values, the middle one returns as
        // getValue(1), 31.
        written.getFaults().emplace_back(logTime, driveTime, L"Earth fault", written.getFaultDefinitions()[1],
                                         value(14), value(31), value(99));
        ASSERT_EQ(written.getAlarms()[0].getDescription(), L"Motor too hot");
        // The same 88 goes to the writer and to the final serialize call; the byte comparison at
        // the end needs both records in one format.
        device = written.serialize(88);
    }
    testing_support::TempFolder folder;
    const auto file = folder.path() / "legacy.tsl";
    {
        Writer writer(88, nullptr);
        writer.insertDevice(device, 1000);
        writer.save(file.wstring());
    }
    auto handler = std::make_shared<personatest::RecordingHandler>();
    Reader reader(file.wstring(), handler);
    // Read before loading, because the loaded device takes the next number: with n it becomes n +
    // 1, whatever id the written persona had.
    const std::size_t n = IPersona::nextDeviceId();
    IPersona::deserializeAllDevices(reader);
    const std::vector<std::pair<Stage, std::uint32_t>> expected{{Stage::LoadingDevice, n + 1},
                                                                {Stage::DeviceLoaded, n + 1}};
    EXPECT_EQ(handler->stages, expected);
    const PersonaPtr loaded = IPersona::getPersonaByID(n + 1);
    EXPECT_TRUE(loaded->isLegacyDrive());
    EXPECT_TRUE(loaded->areParametersLoaded());
    EXPECT_EQ(loaded->getAddress(), "7");
    // The library name is worked out from the series and version stored in the record, so the
    // installation must still hold D0400AA.dll when the file is read.
    EXPECT_EQ(dynamic_cast<COrrinDialogPersona&>(*loaded).getDriveDll(), "D0400AA");
    // The values were read back, and written again they give the same record.
    EXPECT_EQ(loaded->findParameter(CParameterID(101, "", -1))->getProperty(property_name::Setup1).toInt(), 42);
    EXPECT_EQ(loaded->findParameter(CParameterID(100, "", -1))->getProperty(property_name::Setup4).toInt(), 1);
    ASSERT_EQ(loaded->getAlarms().size(), 1u);
    EXPECT_EQ(loaded->getAlarms()[0].getDescription(), L"Motor too hot");
    EXPECT_EQ(loaded->getAlarms()[0].getParameter().getID(), CParameterID(1690, "", -1));
    ASSERT_EQ(loaded->getWarnings().size(), 1u);
    EXPECT_EQ(loaded->getWarnings()[0].getDescription(), L"Low voltage");
    ASSERT_EQ(loaded->getFaults().size(), 1u);
    EXPECT_EQ(loaded->getFaults()[0].getDescription(), L"Earth fault");
    EXPECT_EQ(loaded->getFaults()[0].getParameters()[0].getID(), CParameterID(1510, "", 2));
    EXPECT_EQ(loaded->getFaults()[0].getValue(1)->toInt(), 31);
    // Comparing the whole records as hex text also catches a lost or changed field that none of
    // the checks above looks at.
    EXPECT_EQ(paramtest::hexOf(*loaded->serialize(88)), paramtest::hexOf(*device));
}

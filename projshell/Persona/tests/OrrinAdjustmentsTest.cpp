/*
 * Runs the adjustment functions for Motiq, Wobbler and Cascade Controller drives over hand-made
 * parameter lists and checks the values and choices left in them. The fixture writes an
 * installation of relation files and libraries to disk. For each drive persona() fills a
 * descriptor, lets install() add the matching relation line and libraries, and only then builds
 * the persona that the adjustments take. The free helpers below make parameters with a Factory
 * Setup and two setups, and read them back. The database and XML handlers hold static state shared
 * by the tests, so the fixture resets both before and after each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDialogPersona.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

namespace {

using Parameters = std::vector<std::shared_ptr<CParameter>>;

// Legacy drives whose libraries hold only the alarm parameters: the
// adjustments run over lists made here, in setups 1 and 2.
class OrrinAdjustmentsTest : public ::testing::Test {
protected:
    OrrinAdjustmentsTest() {
        std::ofstream(m_here.path() / "driveinfo.xml") << orrin_fixture::DriveInfo;
        XmlDriveHandler::resetInstanceForTests();
        OrrinDatabaseHandler::resetForTests();
        orrin_fixture::Relation r;
        // The position in this list is the series code less one: "Orrin 6000" is code 1 and "Orrin
        // 7300" code 4, the two codes install() writes. Reordering the names would attach its
        // lines to other series.
        r.series = {"Orrin 6000", "Orrin 5000", "Orrin 3000", "Orrin 7300"};
        r.communicationOptions = {"None"};
        r.applicationOptions = ApplicationOptions;
        m_install.write("relation.dll", orrin_fixture::relationDll(r));
        m_install.write("voltageselection.csv", std::string("3.12;380-480V;T4;Orrin 6000\n"));
        // At this point m_relations holds just the header line; install() appends a line per drive
        // and writes the file again.
        m_install.write("rel_all.txt", m_relations);
    }
    // The resets run before the members are destroyed, so the handlers are cleared while the
    // installation still exists.
    ~OrrinAdjustmentsTest() override {
        OrrinDatabaseHandler::resetForTests();
        XmlDriveHandler::resetInstanceForTests();
    }

    // The descriptor has to be complete before install(), which reads the series, version, type
    // and options from it, and the libraries have to be in place before the persona is built. The
    // setup range 1 to 2 agrees with the setups that make() gives its parameters.
    std::unique_ptr<COrrinDialogPersona> persona(const std::string& series, const std::string& version,
                                                 const std::string& application, const std::string& applicationVersion,
                                                 const std::string& driveType = "6020",
                                                 const std::string& communication = "None") {
        COrrinDialogPersonaDescriptor d;
        d.setSeries(series);
        d.setVersion(version);
        d.setDriveType(driveType);
        d.setVoltage("380V-480V");
        d.setApplicationOption(application);
        d.setApplicationOptionVersion(applicationVersion);
        d.setCommunicationOption(communication);
        install(d);
        auto p = std::make_unique<COrrinDialogPersona>(1, d);
        p->setSetupRange(1, 2);
        return p;
    }

    // A relation and libraries with the alarm parameters for the drive.
    void install(const COrrinDialogPersonaDescriptor& d) {
        // An option's code is its position plus one, so "Motiq" at index 2 becomes 3. A name not
        // in the list would give 5, a code for which the relation library has no name.
        const auto option = std::find(ApplicationOptions.begin(), ApplicationOptions.end(), d.getApplicationOption());
        // Any series not beginning with "Orrin 6000" is written as code 4, so a test can use
        // "Orrin 7300" beside the 6000 types, but no third series.
        const int series = d.getSeries().rfind("Orrin 6000", 0) == 0 ? 1 : 4;
        const int row = ++m_rows;
        m_relations += std::to_string(row) + ",\"" + std::to_string(row) + "\"," + std::to_string(series) + "," +
                       d.getVersion() + "," + std::to_string(option - ApplicationOptions.begin() + 1) + "," +
                       d.getApplicationOptionVersion() + ",1,0\n";
        m_install.write("rel_all.txt", m_relations);
        // The reset has to stand between writing the file and getDllNames() below: the handler
        // then loads the relations again and finds the line just added.
        OrrinDatabaseHandler::resetForTests();
        orrin_fixture::Tables tables;
        tables.params = orrin_fixture::alarmParams();
        tables.values = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 2, 100}};
        tables.languages = {{"English", {{"Name", "Help"}}}};
        tables.orrinTypes = {"ANY", d.getDriveType()};
        tables.deviceTypes = {"ANY", "380V-480V"};
        const OrrinDllNames names = OrrinDatabaseHandler::getDllNames(d);
        m_install.write(names.driveDll + ".dll", orrin_fixture::driveDll(tables));
        // A drive without an application option has no such library name. Otherwise the same
        // tables are used with the parameters cleared, so the alarm parameters come from the drive
        // library alone.
        if (!names.applicationOptionDll.empty()) {
            tables.params.clear();
            m_install.write(names.applicationOptionDll + ".dll", orrin_fixture::driveDll(tables));
        }
    }

    // Shared by the relation library and by the code computed in install(), which keeps names and
    // codes in step. "None" has to stay first, because code 1 means no option.
    inline static const std::vector<std::string> ApplicationOptions{"None", "Cascade Controller", "Motiq",
                                                                     "Wobbler"};
    personatest::CurrentFolder m_here;
    orrin_fixture::Installation m_install;
    std::string m_relations = "NO,\"NO\",SERIES,VERSION,APP,APPVER,COM,COMVER\n";
    int m_rows = 0;
};

// Each of the three properties gets its own clone of the value, so a test can tell an adjustment
// of the setups from one that also changes the Factory Setup.
std::shared_ptr<CParameter> make(IPersonaServices& persona, const std::string& id, const IPropertyValue& value) {
    auto p = std::make_shared<CParameter>(1, &persona);
    p->setID(CParameterID(id));
    p->setFirstSetup(1);
    p->setLastSetup(2);
    p->addProperty(value.clone(), property_name::FactorySetup, 0, false);
    p->addProperty(value.clone(), property_name::Setup1, 1, true);
    p->addProperty(value.clone(), property_name::Setup2, 1, true);
    return p;
}

// The list has six items and ends with code 33. Tests rely on both: six items, or 33 as the last
// code, mean that the choices were left alone.
std::shared_ptr<CParameter> choices(IPersonaServices& persona, const std::string& id, int value = 2) {
    CPropertyEnumeratedStringValue v(value, 0, value, 40);
    v.setItems({{0, "zero"}, {1, "one"}, {2, "two"}, {3, "three"}, {20, "twenty"}, {33, "x"}});
    return make(persona, id, v);
}

// The default of 7 is the mark of an untouched number in the tests below.
std::shared_ptr<CParameter> number(IPersonaServices& persona, const std::string& id, int value = 7) {
    return make(persona, id, CPropertyIntValue(value, 0, 1000000));
}

int valueOf(const std::shared_ptr<CParameter>& p, const CEnumeratedString& setup = property_name::Setup2) {
    return p->getProperty(setup).toInt();
}

// The cast is to a reference, so a parameter whose value is not an enumerated one throws
// std::bad_cast instead of giving a null pointer.
const CPropertyEnumeratedStringValue& choicesOf(const std::shared_ptr<CParameter>& p, const CEnumeratedString& setup) {
    return dynamic_cast<const CPropertyEnumeratedStringValue&>(*p->getProperty(setup).getValue());
}

}  // namespace

TEST_F(OrrinAdjustmentsTest, MotiqByVersion) {
    struct Case {
        const char* version;
        int p200;         // setup value of "200"
        int p200Factory;  // its Factory Setup value
        int p203;         // "203" after "454" in the list
        int p009Items;
    };
    // Parameters start at 2 with six choices, so 2 and 6 mean unchanged. Versions 1.9 and 5.0 are
    // outside the adjusted range. In the other two cases "009" gains five choices, 6 + 5 = 11.
    const Case cases[] = {
        {"3.7", 1, 1, 2, 11},  // from 3.7: 200 with Factory Setup, the walk ends at 454
        {"3.6", 1, 2, 1, 11},  // below 3.7: 200 and 203 in the setups only
        {"1.9", 2, 2, 2, 6},
        {"5.0", 2, 2, 2, 6},
    };
    for (const Case& c : cases) {
        auto drive = persona("Orrin 6000 Standard", c.version, "Motiq", "1.0");
        // The order is part of the test: "203" stands behind "454", so it stays at 2 when the walk
        // ends there and becomes 1 when the walk goes on.
        Parameters list{choices(*drive, "009"), choices(*drive, "200"), choices(*drive, "454"),
                        choices(*drive, "203")};
        adjustMotiq(*drive, list);
        EXPECT_EQ(valueOf(list[1]), c.p200) << c.version;
        EXPECT_EQ(valueOf(list[1], property_name::FactorySetup), c.p200Factory) << c.version;
        EXPECT_EQ(valueOf(list[3]), c.p203) << c.version;
        EXPECT_EQ(choicesOf(list[0], property_name::FactorySetup).getItems().size(), c.p009Items) << c.version;
    }
    auto drive = persona("Orrin 6000 Standard", "3.7", "Motiq", "1.0");
    Parameters list{choices(*drive, "009")};
    adjustMotiq(*drive, list);
    // Index 6 is the first item behind the six made by choices(), so this checks where the added
    // ones begin.
    EXPECT_EQ(choicesOf(list[0], property_name::Setup1).getItems()[6],
              (std::pair<int, std::string>{90, "IDS_USER_PARAMETER95"}));
    // Another series is never adjusted.
    auto other = persona("Orrin 7300", "3.7", "Motiq", "1.0");
    Parameters untouched{choices(*other, "200")};
    adjustMotiq(*other, untouched);
    EXPECT_EQ(valueOf(untouched[0]), 2);
}

TEST_F(OrrinAdjustmentsTest, WobblerByApplicationVersion) {
    // The application option's version decides here, not the drive's, which is 4.0 in both cases:
    // 2.9 is adjusted and 3.0 is not. Without an adjustment the last choice keeps code 33.
    for (const auto& [version, runs] : {std::pair{"2.9", true}, std::pair{"3.0", false}}) {
        auto drive = persona("Orrin 7300", "4.0", "Wobbler", version);
        Parameters list{choices(*drive, "009"), choices(*drive, "314")};
        adjustWobbler(*drive, list);
        EXPECT_EQ(choicesOf(list[0], property_name::Setup1).getItems().back().first, runs ? 50 : 33) << version;
        EXPECT_EQ(choicesOf(list[1], property_name::Setup2).getItems().back().first, runs ? 10 : 33) << version;
    }
}

TEST_F(OrrinAdjustmentsTest, CascadeControllerWalk) {
    // "201" before "104": pressure4 is 0 for 201, 209 and the 740 elements.
    auto drive = persona("Orrin 6000 Standard", "3.0", "Cascade Controller", "1.0", "6020", "none");
    // The walk follows the list, so positions matter. "201" comes before "104" and ends at 0,
    // while "202" behind it is computed from its value 5. "427" stands behind "740.4" and keeps
    // its 7. "101" starts at 0 so that a change to 1 can be seen.
    Parameters list{number(*drive, "201"),   number(*drive, "104", 5), number(*drive, "202"),
                    number(*drive, "209"),   number(*drive, "740.1"),  number(*drive, "739.2"),
                    number(*drive, "206"),   number(*drive, "207"),    choices(*drive, "101", 0),
                    choices(*drive, "417"),  number(*drive, "740.4"),  number(*drive, "427")};
    adjustCascadeController(*drive, list);
    EXPECT_EQ(valueOf(list[0]), 0);
    EXPECT_EQ(valueOf(list[2]), 50);   // 5 x 100 / 10
    EXPECT_EQ(valueOf(list[3]), 0);
    EXPECT_EQ(valueOf(list[4], property_name::Setup1), 0);
    EXPECT_EQ(valueOf(list[5]), 50);
    EXPECT_EQ(valueOf(list[6]), 3);    // band B
    EXPECT_EQ(valueOf(list[7]), 2);
    // The default has to move along with the value, in Setup1 as well as in Setup2.
    EXPECT_EQ(dynamic_cast<const CPropertyIntValue&>(*list[2]->getProperty(property_name::Setup1).getValue())
                  .getDefault(),
              50);
    EXPECT_EQ(valueOf(list[8]), 1);    // "none" is not "None"
    EXPECT_EQ(valueOf(list[9]), 20);
    EXPECT_EQ(valueOf(list[10]), 0);
    EXPECT_EQ(valueOf(list[11]), 7);   // after 740.4

    // Between bands A and B, and "None" exactly: unchanged.
    auto between = persona("Orrin 6000 Standard", "3.0", "Cascade Controller", "1.0", "6013", "None");
    Parameters second{number(*between, "206"), number(*between, "207"), choices(*between, "101", 0)};
    adjustCascadeController(*between, second);
    EXPECT_EQ(valueOf(second[0]), 7);
    EXPECT_EQ(valueOf(second[1]), 7);
    EXPECT_EQ(valueOf(second[2]), 0);
}

TEST(OrrinCascadeBands, AscendingAndApart) {
    // A result of -1 means no band. The pairs probe the edges: 6011 is still in band 0 and 6012 in
    // none, 6550 is in band 3 and 6551 in none. Band 3 also takes 7332, so its numbers are not one
    // unbroken range. Zero and negative types belong to no band.
    const std::pair<int, int> cases[] = {{6001, 0}, {6011, 0}, {6012, -1}, {6016, 1}, {7332, 3}, {6033, -1},
                                         {6042, 2}, {6102, 2}, {6110, -1}, {6122, 3}, {6550, 3}, {6551, -1},
                                         {0, -1},   {-5, -1}};
    for (const auto& [type, band] : cases) {
        EXPECT_EQ(cascadeBand(type), band) << type;
    }
}

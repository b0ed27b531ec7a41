/*
 * Checks how the static OrrinDatabaseHandler loads a drive installation and derives library names
 * from it. install() writes a voltage selection file, a relation text file and a relation library
 * holding the series and option names; init(), or the first getDllNames(), then reads them into
 * static tables which the tests inspect. The handler outlives a single test, so the fixture resets
 * it on both sides. Loading errors arrive as exceptions, which initError() turns into text for
 * comparison.
 */
#include <gtest/gtest.h>

#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"

using orrin_fixture::Installation;

namespace {

// Series codes 1 to 4 ('A' to 'D'); 'A' and 'W' to 'Z' are replaced by the
// fixed 6000 names. Options: code 1 is "None".
orrin_fixture::Relation relation() {
    orrin_fixture::Relation r;
    r.series = {"Orrin 6000", "Orrin 5000", "Orrin 3000", "Orrin 7300"};
    // A name's position plus one is its code in the relation file, and the same position gives its
    // letter: "Profibus DP" is code 2 and 'B', the letter that appears in the library name
    // D0400BA.
    r.communicationOptions = {"None", "Profibus DP", "DeviceNet"};
    r.applicationOptions = {"None", "Cascade Controller", "Motiq"};
    return r;
}

// install() puts this line in front, so the texts in the tests hold data lines only.
const char* const Header = "NO,\"NO\",SERIES,VERSION,APP,APPVER,COM,COMVER\n";

class OrrinDatabaseHandlerTest : public ::testing::Test {
protected:
    OrrinDatabaseHandlerTest() { OrrinDatabaseHandler::resetForTests(); }
    ~OrrinDatabaseHandlerTest() override { OrrinDatabaseHandler::resetForTests(); }

    // Writes the files but loads nothing and does not reset the handler. A test that installs
    // again after loading has to call resetForTests() itself, as the loop over the failure cases
    // does.
    void install(const std::string& relations, const orrin_fixture::Relation& r = relation()) {
        m_install.write("voltageselection.csv", std::string("3.12;380-480V;T4;Orrin 6000\n"));
        m_install.write("rel_all.txt", std::string(Header) + relations);
        m_install.write("relation.dll", orrin_fixture::relationDll(r));
    }

    // An empty result means only that nothing was thrown. Without the voltage selection file
    // init() returns quietly and the handler still isn't initialised, so tests check
    // isInitialised() as well.
    std::string initError() {
        try {
            OrrinDatabaseHandler::init();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    Installation m_install;
};

// The defaults describe a drive without options; "No Option" finds the same relations as the
// library's own name "None".
OrrinDriveIdentity drive(std::string series, std::string version, std::string comm = "No Option",
                         std::string commVersion = "", std::string app = "No Option", std::string appVersion = "") {
    return {std::move(series), std::move(version), std::move(comm),
            std::move(commVersion), std::move(app), std::move(appVersion)};
}

}  // namespace

TEST_F(OrrinDatabaseHandlerTest, EachLineAllowsTheDriveWithoutItsOptions) {
    // The lines of series code 1 lie in different version ranges: 4.5 keeps code 1, 5 becomes 23,
    // 13 becomes 24, 21.5 becomes 25 and 22 becomes 26. Code 4 stays as it is at any version used
    // here.
    install("1,\"1\",1,21.5,1,0,3,2.0\n"
            "2,\"2\",4,3.1,1,0,1,0\n"
            "3,\"3\",4,4.0,2,1.5,3,2.5\n"
            "4,\"4\",1,4.5,1,0,1,0\n"
            "5,\"5\",1,5,1,0,1,0\n"
            "6,\"6\",1,13,1,0,1,0\n"
            "7,\"7\",1,22,1,0,1,0\n");
    OrrinDatabaseHandler::init();
    ASSERT_TRUE(OrrinDatabaseHandler::isInitialised());
    // The vectors are compared by position, so the order of the derived relations is checked too.
    // A dropped option is written as code 1 with version 0. The seven lines give 2 + 1 + 4 + 4 =
    // 11 relations.
    const std::vector<COrrinSwRelation> expected{
        {25, 21.5f, 1, 0, 3, 2.0f}, {25, 21.5f, 1, 0, 1, 0},  // the line, then without the option
        {4, 3.1f, 1, 0, 1, 0},                                // no option: one relation
        {4, 4.0f, 2, 1.5f, 3, 2.5f}, {4, 4.0f, 1, 0, 1, 0},   // both options, without both,
        {4, 4.0f, 1, 0, 3, 2.5f},    {4, 4.0f, 2, 1.5f, 1, 0},  // without each
        {1, 4.5f, 1, 0, 1, 0},       {23, 5, 1, 0, 1, 0},     // the 6000 series by version
        {24, 13, 1, 0, 1, 0},        {26, 22, 1, 0, 1, 0},
    };
    EXPECT_EQ(OrrinDatabaseHandler::relations(), expected);
    // The library calls 'A' just "Orrin 6000"; the handler replaces that name, while 'D' keeps the
    // one from the library.
    EXPECT_EQ(OrrinDatabaseHandler::seriesNames().at('A'), "Orrin 6000 Standard");
    EXPECT_EQ(OrrinDatabaseHandler::seriesNames().at('D'), "Orrin 7300");
    EXPECT_EQ(OrrinDatabaseHandler::communicationOptionNames().at('B'), "Profibus DP");
    EXPECT_EQ(OrrinDatabaseHandler::applicationOptionNames().at('C'), "Motiq");
    // Only series that occur in a relation line are listed: "Orrin 5000" and "Orrin 3000" are in
    // the library but have no line here.
    EXPECT_EQ(OrrinDatabaseHandler::relationSeriesNames(),
              (std::set<std::string>{"Orrin 6000 Crane", "Orrin 7300", "Orrin 6000 Standard", "Orrin 6000 Flux",
                                     "Orrin 6000 Winder", "Orrin 6000 D-C"}));
}

TEST_F(OrrinDatabaseHandlerTest, NamesTheLibrariesOfADrive) {
    struct Case {
        OrrinDriveIdentity drive;
        OrrinDllNames expected;
    };
    // A drive library is named by series letter, two digits of major version, first decimal, a 0
    // and the two option letters, with 'A' for no option: 12.3 of series 'C' gives C1230AA. Option
    // libraries use the option's major version only, so Motiq 1.2 gives D0100AC. All 6000 types
    // share the letter 'A'. Names match without regard to case. The drive version need not equal
    // that of the line: Flux 3.12 is named although its line says 5.5.
    const Case cases[] = {
        {drive("Orrin 6000 Flux", "3.12"), {"A0310AA", "3.1x", "", "", "", ""}},
        {drive("orrin 7300", "4.05", "profibus dp", "4.05"), {"D0400AA", "4.0x", "D0400BA", "4.xx", "", ""}},
        {drive("Orrin 7300", "4.1", "None", "", "Motiq", "1.2"), {"D0410AA", "4.1x", "", "", "D0100AC", "1.xx"}},
        {drive("Orrin 3000", "12.3"), {"C1230AA", "12.3x", "", "", "", ""}},
        {drive("Orrin 3000", "12.3", "DeviceNet", "2.0"), {}},  // no such relation
        {drive("Orrin 9999", "1.0"), {}},
    };
    install("1,\"1\",1,5.5,1,0,1,0\n"     // remapped to 23 ('W', Flux)
            "2,\"2\",4,4.0,1,0,2,4.0\n"   // 7300 with Profibus
            "3,\"3\",4,4.1,3,1.2,1,0\n"   // 7300 with Motiq
            "4,\"4\",3,12.3,1,0,1,0\n");  // 3000
    // init() is not called here: the first getDllNames() loads the tables, as the check of
    // isInitialised() after the loop confirms. A drive without a relation gives six empty texts
    // and no exception.
    for (const Case& c : cases) {
        const OrrinDllNames n = OrrinDatabaseHandler::getDllNames(c.drive);
        EXPECT_EQ(n.driveDll, c.expected.driveDll) << c.drive.series << " " << c.drive.version;
        EXPECT_EQ(n.driveVersion, c.expected.driveVersion) << c.drive.series;
        EXPECT_EQ(n.communicationOptionDll, c.expected.communicationOptionDll) << c.drive.series;
        EXPECT_EQ(n.communicationOptionVersion, c.expected.communicationOptionVersion) << c.drive.series;
        EXPECT_EQ(n.applicationOptionDll, c.expected.applicationOptionDll) << c.drive.series;
        EXPECT_EQ(n.applicationOptionVersion, c.expected.applicationOptionVersion) << c.drive.series;
    }
    EXPECT_TRUE(OrrinDatabaseHandler::isInitialised());

    // The descriptor's texts: its options read "No Option" when none is set.
    COrrinDialogPersonaDescriptor descriptor;
    descriptor.setSeries("Orrin 7300");
    descriptor.setVersion("4.05");
    // The descriptor drops one leading blank of the communication option, so the lookup sees
    // "Profibus DP" and finds the relation.
    descriptor.setCommunicationOption(" Profibus DP");
    descriptor.setCommunicationOptionVersion("4.05");
    descriptor.setApplicationOption("No Option");
    const OrrinDllNames n = OrrinDatabaseHandler::getDllNames(descriptor);
    EXPECT_EQ(n.driveDll, "D0400AA");
    EXPECT_EQ(n.communicationOptionDll, "D0400BA");
    EXPECT_EQ(n.communicationOptionVersion, "4.xx");
}

TEST_F(OrrinDatabaseHandlerTest, AVersionOfAnyLengthMakesAName) {
    install("1,\"1\",4,4.0,1,0,2,4.0\n");
    // Both versions are far beyond the range of int and are held at its largest value, 2147483647.
    // The name simply grows longer: the letter 'D', that number, then the usual 0 and "AA".
    const OrrinDllNames n = OrrinDatabaseHandler::getDllNames(drive("Orrin 7300", "1e300", "Profibus DP", "99999999999"));
    EXPECT_EQ(n.driveDll, "D21474836470AA");
    EXPECT_EQ(n.communicationOptionVersion, "2147483647.xx");
}

TEST_F(OrrinDatabaseHandlerTest, ReadsTheVoltageSelections) {
    install("");
    // Each line holds version, voltage, a further field and series. Quotes protect a semicolon, a
    // backslash escapes the next character, and a carriage return at the line's end is not part of
    // the series. Short lines are not rejected: their missing series and voltage count as empty
    // texts.
    m_install.write("voltageselection.csv",
                    std::string("20.5;\"380;480V\";T4;Orrin 6000\n\n"
                                "3.1;200-240V;T2;Orrin 6000\r\n"
                                "4.0;a\\\"b\\n;c\\\\d\\;;Orrin 7300\n"
                                "1.0\n"));
    OrrinDatabaseHandler::init();
    const auto& bySeries = OrrinDatabaseHandler::voltageSelectionsBySeries();
    EXPECT_EQ(bySeries.at("Orrin 6000"), (std::set<std::string>{"380;480V", "200-240V"}));
    // The 6000 lines are filed twice, under the family name and under the type name that the
    // version gives. Version 20.5 belongs to Crane and 3.1 does not, so only one voltage appears
    // here.
    EXPECT_EQ(bySeries.at("Orrin 6000 Crane"), (std::set<std::string>{"380;480V"}));
    EXPECT_EQ(bySeries.at("Orrin 7300"), (std::set<std::string>{"a\"b\n"}));
    EXPECT_EQ(bySeries.at(""), (std::set<std::string>{""}));
    // The key is series, voltage and version joined by blanks, with the version as the text from
    // the file.
    EXPECT_EQ(OrrinDatabaseHandler::voltageSelectionsByKey().at("Orrin 6000 380;480V 20.5"),
              (std::set<std::string>{"T4"}));
    EXPECT_EQ(OrrinDatabaseHandler::voltageSelectionsByKey().at("Orrin 7300 a\"b\n 4.0"),
              (std::set<std::string>{"c\\d;"}));
}

TEST_F(OrrinDatabaseHandlerTest, FailuresOfTheFiles) {
    const std::string good = "1,\"1\",4,4.0,1,0,2,4.0\n";
    struct Case {
        const char* what;
        std::string relations;
        orrin_fixture::Relation relation;
        std::string expected;
    };
    // Builds a relation library that lacks one exported symbol, so a case can fail at exactly one
    // lookup.
    auto without = [](const char* symbol) {
        orrin_fixture::Relation r = relation();
        r.omit.insert(symbol);
        return r;
    };
    // The bad lines stand before a good one, because a malformed last line without a line break
    // raises no error. In the length case the fields are those of a good line: 21 characters and
    // 79 blanks make 100, so the length alone is refused.
    const Case cases[] = {
        {"last line ends with a line break", good + good, relation(), ""},
        {"last line without line break, malformed", good + "9,x", relation(), ""},
        {"empty middle line", good + "\n" + good, relation(), "OrrinDatabaseHandler::loadRelations -- Error scanning line."},
        {"line of 100 characters", good + "1,\"1\",4,4.0,1,0,2,4.0" + std::string(79, ' ') + "\n" + good, relation(),
         "OrrinDatabaseHandler::loadRelations -- Error scanning line."},
        {"seven fields", "1,\"1\",4,4.0,1,0,2\n" + good, relation(),
         "OrrinDatabaseHandler::loadRelations -- Error scanning line."},
        {"no series count", good, without("wNoOfSeries"),
         "OrrinDatabaseHandler::loadDriveSeries -- Error retrieving number of series from DLL"},
        {"no series", good, without("sFactorySeries"),
         "OrrinDatabaseHandler::loadDriveSeries -- Error retrieving array of series from DLL"},
        {"no comm count", good, without("wNoOfComOptions"),
         "OrrinDatabaseHandler::createCommOptionMap -- Error retrieving number of series from DLL"},
        {"no comm names", good, without("sFactoryComOption"),
         "OrrinDatabaseHandler::createCommOptionMap -- Error retrieving array of series from DLL"},
        {"no app count", good, without("wNoOfAppOptions"),
         "OrrinDatabaseHandler::createAppOptionMap -- Error retrieving number of series from DLL"},
        {"no app names", good, without("sFactoryAppOption"),
         "OrrinDatabaseHandler::createAppOptionMap -- Error retrieving array of series from DLL"},
        {"no relation count", good, without("wNoOfRelations"),
         "OrrinDatabaseHandler::init() -- Error retrieving number of relations from DLL"},
        {"no relation table", good, without("sRelationTable"),
         "OrrinDatabaseHandler::init() -- Error retrieving relations table from DLL"},
    };
    for (const Case& c : cases) {
        // The first two cases load successfully, so the handler has to be cleared or a later case
        // would meet their tables.
        OrrinDatabaseHandler::resetForTests();
        install(c.relations, c.relation);
        EXPECT_EQ(initError(), c.expected) << c.what;
        // A failed load must leave the handler uninitialised, even when some of its tables were
        // already read.
        EXPECT_EQ(OrrinDatabaseHandler::isInitialised(), c.expected.empty()) << c.what;
    }

    OrrinDatabaseHandler::resetForTests();
    install(good);
    // A file that is no library gives the same message as a missing one. From here on the files
    // are spoiled one after another and not restored, which shows the reading order: voltage
    // selections first, then the relation lines, then the library.
    m_install.write("relation.dll", std::string("MZ but nothing else"));
    EXPECT_EQ(initError(), "OrrinDatabaseHandler::init() -- AfxLoadLibrary failed");
    std::filesystem::remove(m_install.dlls() / "relation.dll");
    EXPECT_EQ(initError(), "OrrinDatabaseHandler::init() -- AfxLoadLibrary failed");
    std::filesystem::remove(m_install.dlls() / "rel_all.txt");
    EXPECT_EQ(initError(), "OrrinDatabaseHandler::loadRelations -- Invalid file stream");
    // The file holds a backslash followed by x, which is not a known escape. This error is
    // reported although the two other files are gone, since the selections are read before them.
    m_install.write("voltageselection.csv", std::string("1;2\\x;3;4\n"));
    EXPECT_EQ(initError(), "unknown escape sequence");
    m_install.write("voltageselection.csv", std::string("1;2;3;4\\\n"));
    EXPECT_EQ(initError(), "cannot end with escape");
}

TEST_F(OrrinDatabaseHandlerTest, WithoutVoltageSelectionsNothingIsRead) {
    install("1,\"1\",4,4.0,1,0,1,0\n");
    std::filesystem::remove(m_install.dlls() / "voltageselection.csv");
    EXPECT_EQ(initError(), "");
    EXPECT_FALSE(OrrinDatabaseHandler::isInitialised());
    // getDllNames() tries to load again, gets nothing and returns empty names instead of throwing.
    const OrrinDllNames n = OrrinDatabaseHandler::getDllNames(drive("Orrin 7300", "4.0"));
    EXPECT_EQ(n.driveDll, "");
    EXPECT_EQ(n.driveVersion, "");
    EXPECT_TRUE(OrrinDatabaseHandler::relations().empty());
}

TEST_F(OrrinDatabaseHandlerTest, FileNamesMatchWithoutRegardToCase) {
    install("1,\"1\",4,4.0,1,0,1,0\n");
    // On a file system that distinguishes case, the files are found only if the handler itself
    // compares names without regard to case.
    std::filesystem::rename(m_install.dlls() / "rel_all.txt", m_install.dlls() / "REL_ALL.TXT");
    std::filesystem::rename(m_install.dlls() / "relation.dll", m_install.dlls() / "Relation.DLL");
    EXPECT_EQ(initError(), "");
    EXPECT_TRUE(OrrinDatabaseHandler::isInitialised());
}

TEST_F(OrrinDatabaseHandlerTest, AnInconsistentRelationLibraryFailsCleanly) {
    install("1,\"1\",4,4.0,1,0,1,0\n");
    pe_builder::DllBuilder b;
    // The count of 500 is contradicted by a table with a single name. The series are read before
    // the options and relations, so the load stops here and the absence of the other symbols does
    // not matter.
    b.exportSymbol("wNoOfSeries", b.word(500));  // more names than the table holds
    b.exportSymbol("sFactorySeries", b.pointers({b.text("Orrin 6000")}));
    m_install.write("relation.dll", b.build());
    const std::string error = initError();
    // rfind() with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(error.rfind("OrrinDatabaseHandler::loadDriveSeries -- inconsistent relation tables: ", 0), 0u)
        << error;
}

/*
 * Checks how a drive database is opened for a descriptor and how option combinations, names and
 * number ranges are read. The Opening fixture describes a database, installs it when open() is
 * called and asks the manager for the one that fits the descriptor's software. Creating the device
 * then tries PUD files against the test server and stores the accepted name in the descriptor.
 * Databases and option lists are cached outside the fixture, so a test that needs a second
 * installation or a changed list resets them first.
 */
#include <gtest/gtest.h>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "common/DeviceError.h"
#include "projshell/Persona/DatabaseServer.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;

namespace {

std::vector<std::string> names(const OptionCombination& combination) {
    std::vector<std::string> out;
    for (const auto& option : combination) {
        out.push_back(option.getName());
    }
    return out;
}

TEST(OptionCombinationText, Grammar) {
    struct Case {
        const char* text;
        std::vector<std::vector<std::string>> expected;
    };
    // Keys may be padded or in lower case, C0 counts as C, and a ninth field is ignored. Known
    // names become canonical, "profibus" giving "Profibus DP V1", while unknown ones stay. A line
    // that does not fit, a blank one included, ends the reading: in the third case the X line also
    // hides the valid line after it. A fourth pair must have the key C1.
    const Case cases[] = {
        {"A;Profibus DP V1;B;NONE;C;DeviceNet", {{"Profibus DP V1", "No Option", "DeviceNet", "No Option"}}},
        {"  a;profibus;b;x;c0;y;C1;devicenet;ignored\n", {{"Profibus DP V1", "x", "y", "DeviceNet"}}},
        {"A;p;B;q;C;r\nX;p;B;q;C;r\nA;s;B;t;C;u", {{"p", "q", "r", "No Option"}}},
        {"A;p;B;q;C;r\n\nA;s;B;t;C;u", {{"p", "q", "r", "No Option"}}},
        {"A;p;B;q;C;r;D;s", {}},
        {"A;p;B;q", {}},
        {";p;B;q;C;r", {}},
        {"A;p;B;q;C;r;C1;s\r\nA;t;B;u;C;v", {{"p", "q", "r", "s"}, {"t", "u", "v", "No Option"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<OptionCombination> parsed;
        parseOptionCombinationText(c.text, parsed);
        std::vector<std::vector<std::string>> got;
        for (const auto& combination : parsed) {
            got.push_back(names(combination));
            // The four entries stand for the locations 3 to 6, whether or not the text named them.
            EXPECT_EQ(combination[0].getLocation(), 3);
            EXPECT_EQ(combination[3].getLocation(), 6);
        }
        EXPECT_EQ(got, c.expected);
    }
}

class Opening : public ::testing::Test {
protected:
    Opening() {
        // Software version 01.20 is what the descriptor is matched by; 02.10 is the folder its
        // language files lie in.
        m_db.record = {"KX-807", "01.20", "02.10", "", "", ""};
        m_descriptor.setSeries("KX-807");
        m_descriptor.setVersion("01.20");
        // The part in brackets appears again in the PUD file names, such as T5_P1K5_V0012.pud.
        m_descriptor.setPower("1.50kW (P1K5)");
        m_descriptor.setVoltage("380V-500V");
        m_descriptor.setOption(CDriveOption("Profibus DP V1", 3));
        m_descriptor.setOption(CDriveOption("No Option", 4));
        m_descriptor.setOption(CDriveOption("Extra IO", 5));
        m_descriptor.setOption(CDriveOption("DeviceNet", 6));
    }

    // Installs the database only now, so a test can change m_db up to this call. The descriptor is
    // passed as an object to be changed: the chosen PUD name is stored in it.
    std::unique_ptr<DatabaseDLLDevice> open() {
        m_install.addWellspringDatabase(m_db);
        return CWellspringDatabasesManager::getDatabaseForSoftware(m_descriptor.getDriveSoftware())
            .createDevice(m_descriptor);
    }

    // The long form carries a variant between the voltage part and the version; the short form has
    // none.
    static std::string longPud(const std::string& variant, const std::string& version) {
        return "MCD201P1K5T5" + variant + "_V" + version + "XYZ.pud";
    }

    FixtureInstallation m_install;
    FixtureInstallation::WellspringDatabase m_db;
    CWellspringPersonaDescriptor m_descriptor;
};

TEST_F(Opening, OpensWithLanguageFilesPudAndOptions) {
    m_db.languageFiles = {"english.lng", "german.LNG"};
    m_db.pudFiles = {"T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"};
    // The server turns this file down, which leaves V0013 as the one it accepts.
    m_db.refused = {"T5_P1K5_V0012.pud"};
    const auto device = open();
    const std::string root = m_install.wellspringRoot();
    EXPECT_EQ(device->languageFolder, root + "/KX-807/02.10");
    // PUD files lie in the series folder, one level above the language folder of the version.
    EXPECT_EQ(device->pudPath, root + "/KX-807/T5_P1K5_V0013.pud");
    EXPECT_EQ(m_descriptor.getPudFileName(), "T5_P1K5_V0013.pud");
    EXPECT_EQ(device->option5, "Extra IO");
    EXPECT_EQ(device->getParameterNumberList().size(), 102u);  // 100, 101 and 1900..1999
}

// Each case in an installation of its own; the files are listed in no
// particular order.
TEST_F(Opening, ADriveWithoutStoredPudTakesTheNewestAccepted) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> refused;
        std::string expected;
    };
    const std::string longGeneric = longPud("===========================", "0013");
    const std::string longSpecific = longPud("=AB==C=====E===============", "0013");
    // The newest version wins whatever the listing order, and a refused one gives way to the next:
    // with V0013 refused, V0012 is taken. Version counts before the form of the name, so a generic
    // long V0013 beats a short V0012.
    const Case cases[] = {
        {{"T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"}, {}, "T5_P1K5_V0013.pud"},
        {{"T5_P1K5_V0013.pud", "T5_P1K5_V0012.pud"}, {"T5_P1K5_V0013.pud"}, "T5_P1K5_V0012.pud"},
        {{"T5_P1K5_V0011.pud", "T5_P1K5_V0013.pud", "T5_P1K5_V0012.pud"}, {}, "T5_P1K5_V0013.pud"},
        {{"T5_P1K5_V0012.pud", "T5_P1K5_V0011.pud", "T5_P1K5_V0013.pud"}, {"T5_P1K5_V0013.pud"}, "T5_P1K5_V0012.pud"},
        {{"T5_P1K5_V0013.pud", "T5_P1K5_V0011.pud", "T5_P1K5_V0012.pud"}, {"T5_P1K5_V0012.pud"}, "T5_P1K5_V0013.pud"},
        // At equal version the short name, then the generic long one.
        {{longSpecific, longGeneric, "T5_P1K5_V0013.pud", "T5_P1K5_V0012.pud"}, {}, "T5_P1K5_V0013.pud"},
        {{longSpecific, longGeneric, "T5_P1K5_V0012.pud"}, {}, longGeneric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + " refused " + std::to_string(c.refused.size()));
        // A second installation beside the fixture's, which has no database added in this test.
        FixtureInstallation install;
        auto db = m_db;
        db.pudFiles = c.files;
        db.refused = c.refused;
        install.addWellspringDatabase(db);
        // A copy, because opening stores the chosen name; reusing the descriptor would make it the
        // stored PUD of the next case.
        CWellspringPersonaDescriptor descriptor = m_descriptor;
        const auto device =
            CWellspringDatabasesManager::getDatabaseForSoftware(descriptor.getDriveSoftware()).createDevice(descriptor);
        EXPECT_EQ(descriptor.getPudFileName(), c.expected);
        EXPECT_EQ(device->pudPath, install.wellspringRoot() + "/KX-807/" + c.expected);
        // Drops the cached database of this case, which the next one would otherwise get for the
        // same software.
        FixtureInstallation::resetCaches();
    }
}

TEST_F(Opening, AStoredPudNameIsAFileOfThePudFolder) {
    // The server would take the file beside the folder; the name is no PUD
    // file name either.
    m_db.tables = "pud-files = " + m_install.wellspringRoot() + "/KX-807/../outside.pud\n";
    m_descriptor.setPudFileName("../outside.pud");
    // The name is rejected for its form, before the file the server offers can count. The message
    // shows it in upper case and without its extension.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { open(); }, "PUD filename in invalid format: '../OUTSIDE'"));
}

TEST_F(Opening, OnlyExactLanguageExtensionsCount) {
    m_db.languageFiles = {"a.lngx"};
    m_install.addWellspringDatabase(m_db);
    // The completeness check sees no language file either, so open directly.
    const CWellspringDriveDatabase database(m_db.record);
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { database.createDevice(m_descriptor); },
                                             "Language file is corrupt or wrong version."));
}

TEST_F(Opening, ARefusedStoredPudFallsBackToItsVariant) {
    const std::string stored = longPud("=AB==C=====E===============", "0010");
    // Newer than the other candidate, so choosing by version alone would take this one.
    const std::string otherVariant = longPud("=CD==C=====E===============", "0012");
    // Agrees with the stored name in AB but not in the later letters, which shows that those do
    // not count for the match. It wins with V0011 over V0012.
    const std::string sameVariant = longPud("=AB==X=====Y===============", "0011");
    m_db.pudFiles = {otherVariant, sameVariant};
    m_descriptor.setPudFileName(stored);
    const auto device = open();
    EXPECT_EQ(m_descriptor.getPudFileName(), sameVariant);
}

TEST_F(Opening, NoAcceptedPud) {
    m_db.pudFiles = {"T5_P1K5_V0012.pud"};
    m_db.refused = {"T5_P1K5_V0012.pud"};
    EXPECT_TRUE(throwsWith<PUDfileMissingException>([&] { open(); },
                                                    "No PUD files found for given power, voltage and series"));
    // This stored name is not among the files. The fallback finds only the refused one, so the
    // result is the same exception and not one about the stored name.
    m_descriptor.setPudFileName("T5_P1K5_V0099.pud");
    // The first open() left its database cached, so the manager is reset before the same one is
    // installed again.
    CWellspringDatabasesManager::resetForTests();
    EXPECT_TRUE(throwsWith<PUDfileMissingException>([&] { open(); },
                                                    "No PUD files found for given power, voltage and series"));
}

TEST_F(Opening, ACrashWhileOpeningBreaksTheDrive) {
    m_db.tables = "fault.apply-option-names = throw\n";
    // An exception inside the server surfaces as a broken DLL, apart from the missing PUD file
    // that other tests expect.
    EXPECT_TRUE(throwsWith<DLLBrokenException>([&] { open(); }, "Unable to create drive, parameterDll crashed."));
}

TEST_F(Opening, AnnouncedCombinationsAreReadOnce) {
    m_db.tables = "option-combinations = bstr:A;Profibus DP V1;B;NONE;C;DeviceNet\\nA;PROFIBUS;B;NONE;C;NONE\n";
    m_install.addWellspringDatabase(m_db);
    auto& database = CWellspringDatabasesManager::getDatabaseForSoftware(m_descriptor.getDriveSoftware());
    std::vector<OptionCombination> found;
    // The table announces two combinations with Profibus at location 3. The first also has
    // DeviceNet at location 5, where this drive has nothing, so only the second fits.
    EXPECT_TRUE(database.findOptionCombinations(
        found, {CDriveOption("profibus dp v1", 3), CDriveOption("", 4), CDriveOption("", 5), CDriveOption("", 6)}));
    // Names of the drive's empty locations read as "No Option".
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(names(found[0]), (std::vector<std::string>{"Profibus DP V1", "No Option", "No Option", "No Option"}));
    found.clear();
    // DeviceNet is announced for location 5 only, so asking for it at 3 finds nothing.
    EXPECT_FALSE(database.findOptionCombinations(found, {CDriveOption("DeviceNet", 3)}));
    // No server is registered under this id; the reader reports that by returning false and does
    // not throw.
    EXPECT_FALSE(readOptionCombinationText("ParameterDLL.NOTHERE.0100", found));
    EXPECT_TRUE(isComServerLoadable(database.getProgID()));
    EXPECT_FALSE(isComServerLoadable(""));
}

TEST(OptionNames, CanonicalForms) {
    auto& loader = COptionCombinationLoader::getInstance();
    // Blanks around the name and its case are ignored, so both spellings lead to the same index.
    EXPECT_EQ(loader.getIndex(" devicenet "), 2);
    EXPECT_EQ(loader.getIndex("DEVICENET"), 2);
    EXPECT_EQ(loader.canonicalName(" devicenet "), "DeviceNet");
    // An index outside the table, below or above, falls back to the name for an empty location.
    EXPECT_EQ(loader.getName(-1), "No Option");
    EXPECT_EQ(loader.getName(1 << 20), "No Option");
}

TEST(OptionRanges, MergingAndLookups) {
    OptionRangeTable table;
    for (int n : {1, 2, 3}) {
        table.addValue(n);
    }
    // Neighbouring numbers join even though they do not overlap.
    EXPECT_EQ(table.ranges(), (std::vector<OptionRangeTable::Range>{{1, 3}}));
    table.addRange(5, 9);
    // The range 5 to 9 was separate because 4 was absent; 2 to 6 touches both parts and closes the
    // gap into 1 to 9.
    table.addRange(2, 6);
    EXPECT_EQ(table.ranges(), (std::vector<OptionRangeTable::Range>{{1, 9}}));
    table.addRange(20, 22);
    table.addRange(12, 11);
    table.addRange(30, 40);
    // Starts right after 9 and so joins the first range, and it swallows 20 to 22. The range 30 to
    // 40 is out of reach and stays.
    table.addRange(10, 25);
    EXPECT_EQ(table.ranges(), (std::vector<OptionRangeTable::Range>{{1, 25}, {30, 40}}));

    OptionRangeTable reversed;
    reversed.parse("9-5");
    // A range whose end lies before its start shrinks to the start value.
    EXPECT_EQ(reversed.ranges(), (std::vector<OptionRangeTable::Range>{{9, 9}}));

    OptionRangeTable line;
    line.parse("100 102-104 200");
    // The numbers are asked out of order and one twice, so a lookup must not depend on the one
    // before it.
    for (int n : {100, 103, 200, 104, 100}) {
        EXPECT_TRUE(line.contains(n)) << n;
    }
    for (int n : {101, 105, 99, 201, 150}) {
        EXPECT_FALSE(line.contains(n)) << n;
    }
    OptionRangeTable blanks;
    blanks.parse("5  x");
    // Text that is no number is read as 0, and the ranges come out sorted, so 0 stands before the
    // 5.
    EXPECT_EQ(blanks.ranges(), (std::vector<OptionRangeTable::Range>{{0, 0}, {5, 5}}));
}

TEST(OptionParameters, TwentyItemsFillTwentySlots) {
    pdll::testserver::ScopedServer server("ParameterDLL.OPTPAR.0100");
    for (int n = 0; n < 20; ++n) {
        // Number and text both follow n, so slot 19 must give 519 and "v19"; a shift by one would
        // show.
        server.spec().addParameter(500 + n).cell(1, 0).text = pdll::Variant::bstr("v" + std::to_string(n));
        server.spec().optionParameters.push_back(500 + n);
    }
    server.spec().allowedSetups = {pdll::Variant::i4(1)};
    server.spec().setupRange = {pdll::Variant::i4(1), pdll::Variant::i4(4)};
    DLLDevice device("ParameterDLL.OPTPAR.0100");
    const OptionParameterTable table(device);
    for (int slot = 0; slot < 20; ++slot) {
        EXPECT_EQ(table.getNumber(slot), 500 + slot);
    }
    EXPECT_EQ(table.getText(19), "v19");
    // Slots beyond the supplied items read as 0.
    for (int slot = 20; slot < OptionParameterTable::Slots; ++slot) {
        EXPECT_EQ(table.getNumber(slot), 0);
    }

    // The device is the same and still lists its parameters, but without a setup range the table
    // stays empty.
    server.spec().setupRange.clear();
    const OptionParameterTable noSetups(device);
    EXPECT_EQ(noSetups.getNumber(0), 0);
}

TEST_F(Opening, ExtraCombinationsOfTheInstallation) {
    m_db.record = {"KX-807", "01.00", "01.00", "", "", ""};
    m_db.tables = "option-combinations = bstr:A;Announced;B;NONE;C;NONE\n";
    m_install.addWellspringDatabase(m_db);
    // The text is read in pairs of lines, a name and then its numbers. "Empty Numbers" has a blank
    // second line, and "Special Card" comes twice with different numbers.
    m_install.writeOptionCombinations("Special Card\n100 102-104\nEmpty Numbers\n\nSpecial Card\n7\n");
    auto& loader = COptionCombinationLoader::getInstance();
    // The loader is a single instance and may have read its list already, so it has to load the
    // text just written.
    loader.reloadForTests();
    const CWellspringDriveSoftware kx(CWellspringDriveSeries("KX-807"), CWellspringDriveVersion(1, 0));
    const CDriveOption none("", 4);
    OptionRangeTable out;
    EXPECT_TRUE(loader.findCombination(kx, CDriveOption("SPECIAL CARD", 3), none, CDriveOption("", 5),
                                       CDriveOption("", 6), out));
    // The numbers of the first "Special Card" are used; the 7 of the second does not appear.
    EXPECT_EQ(out.ranges(), (std::vector<OptionRangeTable::Range>{{100, 100}, {102, 104}}));

    OptionRangeTable untouched;
    EXPECT_TRUE(loader.findCombination(kx, CDriveOption("announced", 3), none, CDriveOption("", 5),
                                       CDriveOption("", 6), untouched));
    // A combination the database announces itself counts as found but brings no number ranges.
    EXPECT_TRUE(untouched.empty());
    // A name whose number line is blank is not taken as a combination.
    EXPECT_FALSE(loader.findCombination(kx, CDriveOption("Empty Numbers", 3), none, CDriveOption("", 5),
                                        CDriveOption("", 6), untouched));
    const CWellspringDriveSoftware unknown(CWellspringDriveSeries("KX-807"), CWellspringDriveVersion(9, 9));
    // Caught by hand because the code inside the error has to be compared, not just its type.
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        loader.findCombination(unknown, none, none, none, none, untouched);
        ADD_FAILURE() << "nothing thrown";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.code(), 8);
    }
    FixtureInstallation::resetCaches();
    loader.reloadForTests();
}

}  // namespace

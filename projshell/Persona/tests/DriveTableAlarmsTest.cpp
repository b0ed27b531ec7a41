/*
 * Checks how a drive's series, version and power lead to an alarms file, how the loaded document
 * is shared, and what its queries return. The search goes through the drive tables in name order
 * and falls back to J900_Alarms.xml when it yields no file name. Tests change the tables or the
 * alarms file on disk and then ask again, so the path is expected to follow the current files.
 * Loaded documents, in contrast, are kept and handed out again.
 */
#include <gtest/gtest.h>

#include "projshell/Persona/DriveTableAlarms.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"

using namespace xmldrivetest;
using personatest::throwsWith;

namespace {

using AlarmsFile = DriveTables;

// The defaults describe the drive that a plain TableRecord matches, so a test changes only the
// token it is about.
X drive(const std::string& series = "KX-404", const std::string& version = "01.23",
        const std::string& power = "1.50kW") {
    return X(ratingTokens(series, version, power));
}

}  // namespace

TEST_F(AlarmsFile, FoundThroughTheDriveTables) {
    EXPECT_EQ(getDriveTablePath(), tables.path().string());
    // The fifth character of a five-character version becomes "0"; a version
    // of another length, another power or another series has no record.
    EXPECT_EQ(findAlarmsFilePath(drive()), inTables("KX404_Alarms.xml"));
    // Four characters long, so the version is compared unchanged and does not match the table's
    // "01.20".
    EXPECT_EQ(findAlarmsFilePath(drive("KX-404", "01.2")), inTables("J900_Alarms.xml"));
    // "01.33" becomes "01.30", whereas "01.23" becomes "01.20" and matches.
    EXPECT_EQ(findAlarmsFilePath(drive("KX-404", "01.33")), inTables("J900_Alarms.xml"));
    EXPECT_EQ(findAlarmsFilePath(drive("KX-404", "01.23", "2.20kW")), inTables("J900_Alarms.xml"));
    EXPECT_EQ(findAlarmsFilePath(drive("kx-404")), inTables("J900_Alarms.xml")) << "no case change";
    // Power is cut at its first k or K, voltage at its first V.
    EXPECT_EQ(findAlarmsFilePath(drive("KX-404", "01.20", "1.50K")), inTables("KX404_Alarms.xml"));

    // The first table (by name) that has the drive names the file.
    writeTable("DriveTable_0.xml", {TableRecord{.series = "KX-405"}});
    // This table also has the default drive, but DriveTable_1.xml sorts before it and wins.
    // DriveTable_0.xml comes first of all, yet holds only KX-405, so the search for KX-404 passes
    // on.
    writeTable("DriveTable_2.xml", {TableRecord{.alarmsFile = "Other.xml"}});
    EXPECT_EQ(findAlarmsFilePath(drive()), inTables("KX404_Alarms.xml"));
    EXPECT_EQ(findAlarmsFilePath(drive("KX-405")), inTables("KX404_Alarms.xml"));
}

TEST_F(AlarmsFile, EmptyNamesAndBrokenTablesFallBack) {
    // An element without text names no file.
    writeTable("DriveTable_1.xml", {TableRecord{.alarmsFile = ""}});
    // The record matches, but an empty name must lead to the fallback file and not to the bare
    // folder path.
    EXPECT_EQ(findAlarmsFilePath(drive()), inTables("J900_Alarms.xml"));

    // A table that does not load ends the search.
    writeTable("DriveTable_1.xml", {TableRecord{}});
    // Sorts before DriveTable_1.xml, which would have matched. Getting the fallback therefore
    // shows that the search stops at a broken table instead of skipping it.
    writeFile(tables.path() / "DriveTable_0.xml", "<DriveTable><broken>");
    EXPECT_EQ(findAlarmsFilePath(drive()), inTables("J900_Alarms.xml"));
    std::filesystem::remove(tables.path() / "DriveTable_0.xml");
    // A folder with a table's name, again sorting first; this time the search goes on to
    // DriveTable_1.xml.
    std::filesystem::create_directory(tables.path() / "DriveTable_0.xml");
    EXPECT_EQ(findAlarmsFilePath(drive()), inTables("KX404_Alarms.xml")) << "folders are passed over";

    // Without the registry value the folder is empty.
    namespace reg = platform::registry;
    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
              reg::Status::Ok);
    ASSERT_EQ(reg::deleteValue(key, "DriveTablePath"), reg::Status::Ok);
    EXPECT_EQ(getDriveTablePath(), "");
    // The slash is added even to an empty folder, so the result is a path at the file system root.
    EXPECT_EQ(findAlarmsFilePath(drive()), "/J900_Alarms.xml");
}

TEST_F(AlarmsFile, SeriesTextsAreLiteralsInTheQuery) {
    // Holds both kinds of quote. An XPath 1.0 literal has no escape, so neither a single-quoted
    // nor a double-quoted literal can hold this text whole.
    const std::string quoted = "KX\"4'04";
    writeTable("DriveTable_1.xml", {TableRecord{.series = quoted}});
    EXPECT_EQ(findAlarmsFilePath(drive(quoted)), inTables("KX404_Alarms.xml"));
    // Pasted into the query as it stands, this series would select the
    // record of every drive.
    writeTable("DriveTable_1.xml", {TableRecord{}});
    // Its quote and bracket would close the series condition, and the second path would then
    // select by voltage alone.
    const std::string injected = "x\"] | /DriveTable/DriveIndexRecord[Voltage=\"380-500";
    EXPECT_EQ(findAlarmsFilePath(drive(injected)), inTables("J900_Alarms.xml"));
    EXPECT_EQ(findAlarmsFilePath(drive("x' or '1'='1")), inTables("J900_Alarms.xml"));
}

TEST_F(AlarmsFile, LoadedOnceAndShared) {
    // Two records for different powers that name the same alarms file.
    writeTable("DriveTable_1.xml", {TableRecord{}, TableRecord{.power = "2.20"}});
    const auto first = getAlarmsDocument(drive());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fileName(), inTables("KX404_Alarms.xml"));
    // "01.29" becomes "01.20" and the power picks the second record, yet the file is the same, so
    // the very same document object must come back.
    EXPECT_EQ(getAlarmsDocument(drive("KX-404", "01.29", "2.20kW")), first);

    // A file that does not load is not kept: the next request tries again.
    EXPECT_FALSE(getAlarmsDocument(drive("KX-404", "01.2")));
    // Version "01.2" matches no record, so its request goes to this fallback file, which can be
    // loaded only from here on.
    writeFile(tables.path() / "J900_Alarms.xml", AlarmsXml);
    const auto fallback = getAlarmsDocument(drive("KX-404", "01.2"));
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback, first);
}

TEST_F(AlarmsFile, Queries) {
    const auto doc = getAlarmsDocument(drive());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->getTimeStampParameterNumber(), 1234);
    EXPECT_EQ(doc->getFaultParameterNumber(), 1520);
    // A word written as 1691.2 in the file is split into number 1691 and index 2; one without a
    // dot gets index -1.
    EXPECT_EQ(doc->getAlarmsFileAlarmWords(),
              (std::vector<CParameterID>{CParameterID(1690, "", -1), CParameterID(1691, "", 2)}));
    EXPECT_EQ(doc->getAlarmsFileWarningWords(), (std::vector<CParameterID>{CParameterID(1692, "", -1)}));

    EXPECT_EQ(doc->getAlarmsFileFaultText("german", 3), L"Überstrom");
    EXPECT_EQ(doc->getAlarmsFileFaultText("german", 7), L"Earth fault") << "english when german has none";
    // A fault code without a text gives an empty string, not an exception.
    EXPECT_EQ(doc->getAlarmsFileFaultText("english", 8), L"");
    EXPECT_EQ(doc->getAlarmsFileFaultText("ger\"man", 3), L"Overcurrent") << "no plain key: english";

    const CParameterID word(1690, "", -1);
    // One text for each set bit, lowest bit first: bits 0 and 5 give two entries.
    EXPECT_EQ(doc->getWordTexts("english", word, (1u << 0) | (1u << 5)),
              (std::vector<std::string>{"Mains loss", "Motor too hot"}));
    // Bit 5 has no German text and takes the English one. Bit 6 has none in either language but
    // still gets an empty entry, so that the list stays in step with the set bits.
    EXPECT_EQ(doc->getWordTexts("german", word, (1u << 0) | (1u << 5) | (1u << 6) | (1u << 31)),
              (std::vector<std::string>{"Netzausfall", "Motor too hot", "", "Top bit"}));
    // Warning words are found the same way; the index is not used.
    EXPECT_EQ(doc->getWordTexts("english", CParameterID(1692, "", 4), 1u << 2),
              (std::vector<std::string>{"Low voltage"}));
    // The lookup uses the number 1691 alone, which does not equal "1691.2", so the set bit yields
    // an empty text.
    EXPECT_EQ(doc->getWordTexts("english", CParameterID(1691, "", 2), 1u << 1),
              (std::vector<std::string>{""})) << "the word's number is 1691.2 in the file";
    EXPECT_TRUE(doc->getWordTexts("english", word, 0).empty());
}

TEST_F(AlarmsFile, QueryErrorsNameTheFile) {
    const std::string file = inTables("KX404_Alarms.xml");
    // Loads into a new document each time instead of asking for the shared one, so every fragment
    // is really read although the path stays the same.
    const auto load = [&](const std::string& xml) {
        writeFile(file, xml);
        auto doc = std::make_shared<CAlarmsDocument>();
        EXPECT_TRUE(doc->load(file));
        return doc;
    };
    auto doc = load("<Root><faults/><alarms><alarmword parameternumber=\"\"/></alarms></Root>");
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { doc->getTimeStampParameterNumber(); },
                                                "/Root/timestamp is missing in " + file));
    // A faults element without the attribute counts as parameter 0; only a missing element is an
    // error, as the last check of this test shows.
    EXPECT_EQ(doc->getFaultParameterNumber(), 0);
    // For an alarm word, an empty number is reported as missing.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { doc->getAlarmsFileAlarmWords(); },
                                                "parameternumber is missing in " + file));
    // No warnings element at all is allowed and gives an empty list.
    EXPECT_TRUE(doc->getAlarmsFileWarningWords().empty());

    doc = load("<Root><timestamp parameternumber=\"\"/></Root>");
    // Here the element exists but its number is empty, which gives another message than the
    // missing element above.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { doc->getTimeStampParameterNumber(); },
                                                "Invalid /Root/timestamp[@parameternumber] in " + file));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { doc->getFaultParameterNumber(); },
                                                "/Root/faults@parameternumber is missing in " + file));
}

/*
 * Builds the input for tests that look a drive up in an XML drive table. TableRecord values become
 * table text through driveTable, and the DriveTables fixture writes that text and AlarmsXml into a
 * temporary folder, whose path it stores in the registry under the product's settings key. A test
 * gets the drive's side of the match from ratingTokens and, where a server is needed, parameters
 * from addIntegerParameter. The defaults of TableRecord and ratingTokens belong together, so
 * changing one side alone can break the match.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "common/ProductProfile.h"
#include "platform/Registry.h"
#include "testsupport/TestSupport.h"
#include "projshell/Persona/DriveTableAlarms.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

namespace xmldrivetest {

using X = CXMLPersonaDescriptor;

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps the bytes and the \n line ends as given. The temporary stream closes at
    // the end of this statement, so the file is complete when the function returns. An existing
    // file is replaced, and a failed write is not reported.
    std::ofstream(path, std::ios::binary) << text;
}

// One record of a drive table.
struct TableRecord {
    // Voltage and power carry no unit here, while ratingTokens gives "380-500V" and "1.50kW" for
    // the same drive.
    std::string voltage = "380-500";
    std::string power = "1.50";
    std::string series = "KX-404";
    std::string phase = "P3";
    std::string version = "01.20";
    std::string alarmsFile = "KX404_Alarms.xml";
};

// Writes the records in the order given; an empty list yields a DriveTable element without
// records.
inline std::string driveTable(const std::vector<TableRecord>& records) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DriveTable>\n";
    // Applied to the series only, so that tests can use a series with quotes in it: x"1 is written
    // as x&quot;1. The other fields go in unchanged and have to be valid XML text already.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '"' ? std::string("&quot;") : c == '\'' ? std::string("&apos;") : std::string(1, c);
        }
        return out;
    };
    for (const auto& r : records) {
        xml += "  <DriveIndexRecord><Voltage>" + r.voltage + "</Voltage><Power>" + r.power +
               "</Power><DriveType>" + escaped(r.series) + "</DriveType><Phase>" + r.phase + "</Phase><SWVersion>" +
               r.version + "</SWVersion><AlarmsFileName>" + r.alarmsFile + "</AlarmsFileName></DriveIndexRecord>\n";
    }
    return xml + "</DriveTable>\n";
}

// Alarm words 1690 and 1691.2, warning word 1692, time stamp 1234, fault log
// 1520; texts in english and partly in german.
inline const char* const AlarmsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Root>
  <timestamp parameternumber="1234"/>
  <faults parameternumber="1520">
    <english><fault code="3">Overcurrent</fault><fault code="7">Earth fault</fault></english>
    <german><fault code="3">Überstrom</fault></german>
  </faults>
  <alarms>
    <alarmword parameternumber="1690">
      <english><alarm bit="0">Mains loss</alarm><alarm bit="5">Motor too hot</alarm><alarm bit="31">Top bit</alarm></english>
      <german><alarm bit="0">Netzausfall</alarm></german>
    </alarmword>
    <alarmword parameternumber="1691.2">
      <english><alarm bit="1">Brake fault</alarm></english>
    </alarmword>
  </alarms>
  <warnings>
    <warningword parameternumber="1692">
      <english><warning bit="2">Low voltage</warning></english>
    </warningword>
  </warnings>
</Root>
)";

// The rating-form tokens of a drive.
inline std::vector<std::string> ratingTokens(const std::string& series = "KX-404", const std::string& version = "01.23",
                                             const std::string& power = "1.50kW",
                                             const std::string& voltage = "380-500V", const std::string& phase = "P3") {
    // Tokens not set below stay empty strings.
    std::vector<std::string> t(X::TokenCount);
    t[X::D] = series;
    t[X::R] = version;
    t[X::W] = power;
    t[X::V] = voltage;
    t[X::P] = phase;
    // Stays KX-404 even when a test passes another series.
    t[X::B] = "KX-404";
    t[X::DV] = "DV400";
    return t;
}

// Private settings with "DriveTablePath" naming a private folder that holds
// DriveTable_1.xml (one record for KX-404 01.2x) and its alarms file.
class DriveTables : public ::testing::Test {
protected:
    DriveTables() {
        namespace reg = platform::registry;
        reg::Key key;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        EXPECT_EQ(reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
                  reg::Status::Ok);
        EXPECT_EQ(reg::setString(key, "DriveTablePath", tables.path().string()), reg::Status::Ok);
        writeTable("DriveTable_1.xml", {TableRecord{}});
        writeFile(tables.path() / "KX404_Alarms.xml", AlarmsXml);
        // The resets run once the files are in place and again in the destructor, so that one
        // test's documents and drives do not carry over to the next.
        resetAlarmsDocumentsForTests();
        resetKnownXmlDrivesForTests();
    }
    // The body runs before the members are destroyed, so the folder and the settings still exist
    // during the resets.
    ~DriveTables() override {
        resetAlarmsDocumentsForTests();
        resetKnownXmlDrivesForTests();
    }

    // Using a name again replaces that table, so a test can swap the default DriveTable_1.xml for
    // its own records.
    void writeTable(const std::string& name, const std::vector<TableRecord>& records) {
        writeFile(tables.path() / name, driveTable(records));
    }
    std::string inTables(const std::string& name) const { return (tables.path() / name).string(); }

    // Declared before tables and built before the constructor body, so the registry writes there
    // happen with the temporary settings in place.
    testing_support::TempSettings settings;  // application language "English"
    testing_support::TempFolder tables;
};

// An available integer parameter named "P<number>" holding 10 (0 to 100)
// in every setup and index.
inline pdll::testserver::ParameterSpec& addIntegerParameter(pdll::testserver::ServerSpec& spec, int number) {
    namespace op = pdll::testserver::op;
    using pdll::Variant;
    auto& p = spec.addParameter(number).set(op::Available, 1).set(op::DataType, 3).set(op::Access, 1);
    p.unit = Variant::bstr("");
    p.name = Variant::bstr("P" + std::to_string(number));
    // Fills 25 cells, setups 0 to 4 by indexes 0 to 4, with the same value and limits.
    for (int setup = 0; setup <= 4; ++setup) {
        for (int index = 0; index <= 4; ++index) {
            auto& cell = p.cell(setup, index);
            cell.value = Variant::i4(10);
            cell.minimum = Variant::i4(0);
            cell.maximum = Variant::i4(100);
        }
    }
    // The reference lets the caller adjust the new parameter, for example its value or access.
    return p;
}

}  // namespace xmldrivetest

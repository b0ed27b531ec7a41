#pragma once

// One installation for tests, generated below a private common-files folder
// and settings folder: Wellspring databases in either layout, the version
// mapping, the extra option combinations, and our test server registered as
// each database's server. Tests of every drive kind add their drive here.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/TestSupport.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"
#include "projshell/Persona/WellspringDatabases.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace personatest {

class FixtureInstallation {
public:
    FixtureInstallation();
    // The same installation kept below the folder: settings in "settings",
    // common files in "common", the drive information file in the folder
    // itself.
    explicit FixtureInstallation(const std::filesystem::path& kept);
    ~FixtureInstallation();
    FixtureInstallation(const FixtureInstallation&) = delete;
    FixtureInstallation& operator=(const FixtureInstallation&) = delete;

    const std::filesystem::path& commonFiles() const { return m_common.path(); }
    // <common files>/Korvane Drives/Wellspring, as the program writes it.
    std::string wellspringRoot() const;
    const std::filesystem::path& settings() const { return m_settings.path(); }

    // One database of a Wellspring drive, in the layout its record chooses.
    struct WellspringDatabase {
        DriveDatabaseRecord record;
        std::vector<std::string> languageFiles{"english.lng"};
        std::vector<std::string> pudFiles{"T5_P1K5_V0012.pud"};
        // Library files in the server folder; the first is the registered
        // server when registered is set.
        std::vector<std::string> dlls{"server.dll"};
        bool registered = true;
        bool mappingLine = true;
        // More test-server tables ("[server]" lines and sections); the files
        // above are accepted unless refused lists them.
        std::string tables;
        std::vector<std::string> refused;
    };
    // Installs it and returns its ProgID.
    std::string addWellspringDatabase(const WellspringDatabase& database);

    // A drive database whose server plays a small drive: setups 1 and 2; a
    // language parameter 1 with the choices "English" and "Deutsch" (value
    // 1 gives each parameter n the name "Pn de" and the help "Hilfe zu n",
    // otherwise "Pn" and "Help of n"); 100 an
    // array of 5; 101 and 201 plain; 102 not available; 200 plain. The server
    // places 1, 200, 100, 101 in that order and 201 nowhere. Groups 1 (100,
    // 101), 2 (1), 3 (102) and 4 (200, 201). The options allowed: none, or "plx 807 a" or
    // "PLX 806" in location 5.
    static WellspringDatabase wellspringDrive(const DriveDatabaseRecord& record);
    // A descriptor of a drive of the series and software: 1.50 kW, 380 V
    // to 500 V, "No Option" in locations 3 to 6.
    static CWellspringPersonaDescriptor wellspringDescriptor(const std::string& series = "KX-807",
                                                             const std::string& version = "01.20");
    // The [parameter] section of a plain integer parameter with values in
    // setups 0 to 2 and indexes 0 to 4.
    static std::string serverParameter(int number, const std::string& extra = "");

    // Registers the test server for a ProgID at a library path (a link to
    // the test server is made there when nothing is).
    void registerServer(const std::string& progId, const std::string& libraryPath, const std::string& tables);
    // Rewrites a registered server's tables.
    void writeTables(const std::string& progId, const std::string& tables);
    // A registered server's tables as written.
    std::string tables(const std::string& progId) const;

    // The drive information file of the current folder (series in lower
    // case, as the file is queried): every Wellspring
    // series of the tests keys to one entry with alarm word 101, warning
    // word 201, the time stamp 200 and a fault log in the array 100 at
    // indexes 0 and 1 (the optional fault parameter 101 has no such indexes).
    // Written by the constructor.
    static std::string driveInfo();
    void writeDriveInfo(const std::string& text);

    void appendMappingLine(const std::string& line);
    std::string mappingPath() const;
    void writeOptionCombinations(const std::string& text);

    // The process-wide caches of the installation, forgotten.
    static void resetCaches();

    // The XML drives as installed: the drive tables (DriveTable_1.xml with
    // the one KX-404 record and its alarms file) in "DriveTables" of the
    // common files, named by the "DriveTablePath" setting, and the test
    // server registered as the drives' built-in server with the tables.
    void addXmlDriveTables(const std::string& serverTables);
    std::filesystem::path xmlDriveTables() const;
    // Test-server tables of a KX-404 drive: setups 1 and 2, arrays from 1;
    // the alarm words 1690 and 1691 (array of 3), warning word 1692, time
    // stamp 1234 and fault log 1520 (array of 3) its alarms file names, and
    // 100; groups 1 (1690, 1692, 1691), 2 (1234, 1520) and 3 (100).
    static std::string xmlDriveServer();

    // The legacy drives as installed: the relation library, the voltage and
    // relation texts and the drive library D0400AA (series "Orrin 7300"
    // 4.0, type "7302", "380V-480V") in "OrrinDlls" of the program folder.
    // The drive has 101, 102, 203 and 620, the internal numbers 610 and 625
    // (which old files leave out), groups 1 "One" and 2 "Two", the
    // parameters of the alarm definitions, and the alarm word 1690 and the
    // warning word 1692. The files are replaced whole, so programs that
    // share the folder see either the old or the new file.
    static void addOrrinDlls(const std::filesystem::path& programFolder);
    // The drive feature file "ToolConf/rtc.conf" of the program folder with
    // the quick-menu lists of a Wellspring series (software from 01.00,
    // databases 02.00 to 03.00): list name and the parameter numbers in it.
    // Replaced whole, as the drive libraries are.
    static void writeQuickMenus(const std::filesystem::path& programFolder, const std::string& series,
                                const std::vector<std::pair<std::string, std::vector<int>>>& lists);
    // The same lists for each of the series.
    static void writeQuickMenus(const std::filesystem::path& programFolder, const std::vector<std::string>& series,
                                const std::vector<std::pair<std::string, std::vector<int>>>& lists);
    // driveInfo() with the legacy drives' entries: one file for both kinds.
    static std::string driveInfoWithLegacyDrives();

private:
    std::string m_libraryFolder;
    std::map<std::string, std::string> m_classIds;  // ProgID -> class id
    std::map<std::string, std::string> m_libraries; // ProgID -> library path
    testing_support::TempSettings m_settings;
    testing_support::TempFolder m_common;
    testing_support::ScopedEnv m_env;
    CurrentFolder m_here;
};

}  // namespace personatest

/*
 * Builds a make-believe installation on disk and in the registry for tests: Wellspring databases,
 * XML drive tables, Orrin libraries, drive info and quick menus. The CommonProgramFiles variable
 * is pointed at the fixture's own folder, so lookups through it end there. Each registered server
 * is a link to one test module with a ".tables" text file beside it, named after its class id. The
 * code under test caches what it finds, so caches are reset when an installation starts, ends or
 * changes in certain ways. For a Wellspring database, wellspringDrive gives the contents and
 * addWellspringDatabase lays out the files and calls registerServer.
 */
#include "projshell/Persona/tests/FixtureInstallation.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "common/ProductProfile.h"
#include "platform/Registry.h"
#include "projshell/Persona/DriveTableAlarms.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/DatabaseVersionHandler.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"

namespace fs = std::filesystem;

namespace personatest {

namespace {

// Creates the parent folders and replaces earlier content, so callers need not prepare a folder
// first.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Cuts the first and last character, so it needs a text in the form "{...}". The result is the
// base name of the server's ".tables" file.
std::string withoutBraces(const std::string& classId) { return classId.substr(1, classId.size() - 2); }

}  // namespace

// m_env takes its value from m_common, so m_common has to be declared before it in the class.
FixtureInstallation::FixtureInstallation() : m_env("CommonProgramFiles", m_common.path().string()) {
    fs::create_directories(wellspringRoot());
    writeDriveInfo(driveInfo());
    // Comes after the variable is set: anything cached earlier may point into another
    // installation.
    resetCaches();
}

// Works in subfolders of a given folder. What is already there stays, except for the drive info
// file, which is written anew directly in that folder.
FixtureInstallation::FixtureInstallation(const fs::path& kept)
    : m_settings(kept / "settings"), m_common(kept / "common"),
      m_env("CommonProgramFiles", m_common.path().string()), m_here(kept) {
    fs::create_directories(wellspringRoot());
    writeDriveInfo(driveInfo());
    resetCaches();
}

std::string FixtureInstallation::driveInfo() {
    std::string keys;
    for (const char* series : {"kx-807", "kx-407", "bwn407", "jtm407", "yqr407", "kx-707", "kx-408", "wl-700"}) {
        // Every series key leads to the one "ws" entry, so they all share its alarm word 101,
        // warning word 201 and fault parameter 100, which wellspringDrive defines as server
        // parameters.
        keys += std::string("<drive series=\"") + series + "\">ws</drive>";
    }
    return "<driveinfo><keys>" + keys +
           "</keys><drive series=\"ws\" timestamp=\"200\">"
           "<alarms><alarmword option=\"\" parameternumber=\"101\"/></alarms>"
           "<warnings><warningword option=\"\" parameternumber=\"201\"/></warnings>"
           "<faults faultcode=\"100\" faultvalue=\"100\" faulttime=\"100\" arraybegin=\"0\" arrayend=\"1\">"
           "<optionalfaults><parameternumber>101</parameternumber></optionalfaults></faults>"
           "</drive></driveinfo>";
}

void FixtureInstallation::writeDriveInfo(const std::string& text) {
    writeFile(m_here.path() / XmlDriveHandler::FileName, text);
    // Drops the current handler, so that the next use starts from the new text.
    XmlDriveHandler::resetInstanceForTests();
}

// The body runs before the members are destroyed, so the caches are dropped while the folders and
// the variable still exist.
FixtureInstallation::~FixtureInstallation() { resetCaches(); }

void FixtureInstallation::resetCaches() {
    CAbstractDatabaseVersionHandler::resetRootDirectoryForTests();
    CWellspringDriveMapping::resetForTests();
    CWellspringDatabasesManager::resetForTests();
    XmlDriveHandler::resetInstanceForTests();
}

std::string FixtureInstallation::wellspringRoot() const {
    return m_common.path().string() + "/Korvane Drives/Wellspring";
}

std::string FixtureInstallation::mappingPath() const { return wellspringRoot() + "/ws_version_mapping.txt"; }

void FixtureInstallation::appendMappingLine(const std::string& line) {
    // Append mode keeps earlier lines and creates the file when there is none; binary mode writes
    // the CR LF below unchanged.
    std::ofstream out(mappingPath(), std::ios::binary | std::ios::app);
    out << line << "\r\n";
}

void FixtureInstallation::writeOptionCombinations(const std::string& text) {
    writeFile(wellspringRoot() + "/OptionCombinations.txt", text);
}

// Registers a server in the two steps by which COM finds it: the ProgID's CLSID key gives the
// class id, and that class's InprocServer32 key gives the library path. A second call with the
// same ProgID keeps the class id and replaces the path and the tables.
void FixtureInstallation::registerServer(const std::string& progId, const std::string& libraryPath,
                                         const std::string& tables) {
    // The subscript inserts an empty entry for a new ProgID, so the size used below already counts
    // it: the first server's id ends in 000000000001, the tenth in 00000000000A.
    std::string& classId = m_classIds[progId];
    if (classId.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "{7E57DA7A-0000-4000-8000-%012zX}", m_classIds.size());
        classId = text;
    }
    // Must be set before writeTables, which takes the folder from here.
    m_libraries[progId] = libraryPath;
    fs::create_directories(fs::path(libraryPath).parent_path());
    // symlink_status looks at the link itself, not its target, so even a link that leads nowhere
    // counts as present. Creating it a second time would fail.
    if (!fs::exists(fs::symlink_status(libraryPath))) {
        fs::create_symlink(KV_TEST_SERVER_MODULE, libraryPath);
    }
    namespace reg = platform::registry;
    const auto root = reg::Key::root(reg::Root::ClassesRoot);
    reg::Key key;
    // The calls run in order and stop at the first failure; key is reused for the second branch
    // once the first has its value.
    if (reg::createKey(root, progId + "\\CLSID", key) != reg::Status::Ok ||
        reg::setString(key, "", classId) != reg::Status::Ok ||
        reg::createKey(root, "CLSID\\" + classId + "\\InprocServer32", key) != reg::Status::Ok ||
        reg::setString(key, "", libraryPath) != reg::Status::Ok) {
        throw std::runtime_error("cannot register " + progId);
    }
    writeTables(progId, tables);
}

// Reads back what writeTables wrote. The at() lookups throw std::out_of_range for a ProgID that
// was never registered.
std::string FixtureInstallation::tables(const std::string& progId) const {
    std::ifstream in(fs::path(m_libraries.at(progId)).parent_path() / (withoutBraces(m_classIds.at(progId)) + ".tables"),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets a test change a server's tables without registering it again; the ProgID must be registered
// already.
void FixtureInstallation::writeTables(const std::string& progId, const std::string& tables) {
    const fs::path library = m_libraries.at(progId);
    writeFile(library.parent_path() / (withoutBraces(m_classIds.at(progId)) + ".tables"), tables);
}

// Creates the folders and files of one database, registers its first library if asked to, and
// returns the ProgID under which it is or would be registered.
std::string FixtureInstallation::addWellspringDatabase(const WellspringDatabase& database) {
    const DriveDatabaseRecord& r = database.record;
    const std::string version = r.database;
    std::string dllFolder;
    std::string lngFolder;
    std::string pudFolder;
    std::string driveName;
    // Without a base drive or separate folders, libraries and language files share series/version,
    // while pud files lie directly under the series.
    if (r.baseDrive.empty() && r.languageFiles.empty() && r.pudFiles.empty()) {
        driveName = r.series;
        dllFolder = lngFolder = r.series + "/" + version;
        pudFolder = r.series;
    } else {
        // Each empty field has its own fallback. With series A, base drive B and nothing else,
        // libraries and language files go to B/version but pud files to A.
        driveName = r.baseDrive.empty() ? r.series : r.baseDrive;
        dllFolder = driveName + "/" + version;
        lngFolder = (r.languageFiles.empty() ? driveName : r.languageFiles) + "/" + version;
        pudFolder = r.pudFiles.empty() ? r.series : r.pudFiles;
    }
    const std::string root = wellspringRoot() + "/";
    std::string accepted;
    std::string acceptedPud;
    // A refused file is still written to disk but left out of the list the server accepts, so a
    // test can have a file that exists and is turned down.
    auto refused = [&](const std::string& name) {
        for (const auto& r2 : database.refused) {
            if (r2 == name) {
                return true;
            }
        }
        return false;
    };
    for (const auto& name : database.languageFiles) {
        writeFile(root + lngFolder + "/" + name, "language\n");
        if (!refused(name)) {
            // The separator goes in front of each entry but the first, so the list neither starts
            // nor ends with one.
            accepted += (accepted.empty() ? "" : " | ") + root + lngFolder + "/" + name;
        }
    }
    for (const auto& name : database.pudFiles) {
        writeFile(root + pudFolder + "/" + name, "pud\n");
        if (!refused(name)) {
            acceptedPud += (acceptedPud.empty() ? "" : " | ") + root + pudFolder + "/" + name;
        }
    }
    // Made from the base drive's name where there is one, so series with the same base drive and
    // version share a ProgID.
    const std::string progId =
        CAbstractDatabaseVersionHandler::makeProgID(driveName, CWellspringDriveVersion::fromString5CharNotation(version));
    fs::create_directories(root + dllFolder);
    for (std::size_t i = 0; i < database.dlls.size(); ++i) {
        const std::string path = root + dllFolder + "/" + database.dlls[i];
        // Only the first library can be registered. The others, and the first too when registered
        // is false, become plain text files that exist but cannot be loaded.
        if (i == 0 && database.registered) {
            // The database's own tables follow without a header, so their first lines still belong
            // to the [server] section until they open another one.
            const std::string tables = "[server]\nlanguage-files = " + accepted + "\npud-files = " + acceptedPud +
                                       "\nnumbers = i4:100 | i4:101\n" + database.tables;
            registerServer(progId, path, tables);
        } else {
            writeFile(path, "not a library\n");
        }
    }
    if (database.mappingLine) {
        // The last two characters of the key string are cut off because appendMappingLine writes
        // the line end itself.
        appendMappingLine(CWellspringDriveMapping::toKeyString(r).substr(0, CWellspringDriveMapping::toKeyString(r).size() - 2));
    }
    return progId;
}

CWellspringPersonaDescriptor FixtureInstallation::wellspringDescriptor(const std::string& series,
                                                                     const std::string& version) {
    CWellspringPersonaDescriptor descriptor;
    descriptor.setSeries(series);
    descriptor.setVersion(version);
    descriptor.setPower("1.50kW (P1K5)");
    descriptor.setVoltage("380V-500V");
    // Fills slots 3 to 6 with "No Option", so a test sets only the slots it cares about.
    for (OptionLocation location = 3; location <= 6; ++location) {
        descriptor.setOption(CDriveOption("No Option", location));
    }
    return descriptor;
}

// Gives the text of one [parameter] section with usable defaults, in English and German.
std::string FixtureInstallation::serverParameter(int number, const std::string& extra) {
    std::string text = "[parameter]\nnumber = " + std::to_string(number) +
                       "\navailable = 1\ndata-type = 3\naccess = 1\nunit = bstr:\nname = bstr:P" +
                       std::to_string(number) + "\nhelp-text = bstr:Help of " + std::to_string(number) +
                       "\nname.1 = bstr:P" + std::to_string(number) + " de\nhelp-text.1 = bstr:Hilfe zu " +
                       std::to_string(number) + "\n";
    // Fills setups 0 to 2 with indices 0 to 4, fifteen cells in all, each with value 10 in the
    // range 0 to 100. An array size given through extra therefore has data up to five elements.
    for (int setup = 0; setup <= 2; ++setup) {
        for (int index = 0; index <= 4; ++index) {
            const std::string cell = std::to_string(setup) + "." + std::to_string(index);
            text += "value." + cell + " = i4:10\nminimum." + cell + " = i4:0\nmaximum." + cell + " = i4:100\n";
        }
    }
    // Extra comes last, so a key it repeats follows the default: parameter 102 has "available = 1"
    // first and "available = 0" after it.
    return text + extra;
}

FixtureInstallation::WellspringDatabase FixtureInstallation::wellspringDrive(const DriveDatabaseRecord& record) {
    WellspringDatabase database;
    database.record = record;
    // The numbers are not in ascending order, so a caller that sorts them differs visibly from one
    // that keeps the server's order. In the combinations, the doubled backslash puts a backslash
    // and an n into the text, not a line break, so all three stay on one line. Parameter 1 is the
    // language parameter; its value of 0 selects English.
    database.tables = "allowed-setups = i4:1 | i4:2\nsetup-range = i4:1 | i4:2\nlanguage-parameter = 1\n"
                      "numbers = i4:1 | i4:200 | i4:100 | i4:101\n"
                      "option-combinations = bstr:A;NONE;B;NONE;C;NONE\\nA;NONE;B;NONE;C;plx 807 a\\nA;NONE;B;NONE;C;PLX 806\n" +
                      serverParameter(1, "enumerated = 1\nchoices = bstr:0:English | bstr:1:Deutsch\n"
                                         "allowed-values = 0 | 1\nvalue.0.0 = i4:0\n") +
                      serverParameter(100, "is-array = 1\narray-size = 5\n") + serverParameter(101) +
                      serverParameter(102, "available = 0\n") + serverParameter(200) + serverParameter(201) +
                      "[group]\nid = 1\nname.0 = bstr:Operation\nhelp-text.0 = bstr:\nnumbers = i4:100 | i4:101\n"
                      "[group]\nid = 2\nname.0 = bstr:Language\nhelp-text.0 = bstr:\nnumbers = i4:1\n"
                      "[group]\nid = 3\nname.0 = bstr:Hidden\nhelp-text.0 = bstr:\nnumbers = i4:102\n"
                      "[group]\nid = 4\nname.0 = bstr:Limits\nhelp-text.0 = bstr:\nnumbers = i4:201 | i4:200\n";
    return database;
}

fs::path FixtureInstallation::xmlDriveTables() const { return m_common.path() / "Korvane Drives" / "DriveTables"; }

// Records the table folder in the registry, fills it with one table and its alarms file, and
// registers the server that goes with these drives.
void FixtureInstallation::addXmlDriveTables(const std::string& serverTables) {
    namespace reg = platform::registry;
    reg::Key key;
    if (reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key) !=
            reg::Status::Ok ||
        reg::setString(key, "DriveTablePath", xmlDriveTables().string()) != reg::Status::Ok) {
        throw std::runtime_error("cannot record the drive tables");
    }
    writeFile(xmlDriveTables() / "DriveTable_1.xml", xmldrivetest::driveTable({xmldrivetest::TableRecord{}}));
    writeFile(xmlDriveTables() / "KX404_Alarms.xml", xmldrivetest::AlarmsXml);
    registerServer(Kx64ServerProgId, (m_common.path() / "Korvane Drives" / "KX64" / "kx64server.dll").string(),
                   serverTables);
    // Documents and known drives found earlier may come from another folder, so both are forgotten
    // once the new files are in place.
    resetAlarmsDocumentsForTests();
    resetKnownXmlDrivesForTests();
}

std::string FixtureInstallation::xmlDriveServer() {
    std::string text = "[server]\n"
                       "application-values = bstr:APP_ARRAAY_START_INDEX;1 | bstr:APP_EDIT_SETUP_PNO;5"
                       " | bstr:APP_SETUP_COPY_PNO;6 | bstr:APP_SETUP_LINK_PNO;7\n"
                       "allowed-setups = i4:1 | i4:2\nsetup-range = i4:1 | i4:2\n"
                       "numbers = i4:100 | i4:1234 | i4:1690 | i4:1691 | i4:1692\n";
    // Parameter 1691 has to be an array because the alarms file names element 2 of it; 1520, the
    // fault parameter, is one as well.
    for (int number : {1692, 1690, 1691, 1234, 1520, 100}) {
        const bool array = number == 1691 || number == 1520;
        text += serverParameter(number, array ? "is-array = 1\narray-size = 3\n" : "");
    }
    const char* const groups[] = {"i4:1690 | i4:1692 | i4:1691", "i4:1234 | i4:1520", "i4:100"};
    for (int id = 1; id <= 3; ++id) {
        // Group ids start at 1 but the array at 0, hence id - 1.
        text += "[group]\nid = " + std::to_string(id) + "\nname.0 = bstr:Group " + std::to_string(id) +
                "\nhelp-text.0 = bstr:\nnumbers = " + groups[id - 1] + "\n";
    }
    return text;
}

namespace {

// Written beside the target and renamed over it.
void replaceFile(const fs::path& file, const std::string& bytes) {
    // The process id keeps two processes that write the same target from sharing a temporary file.
    // It lies in the target's folder, so the rename stays within one file system and readers see
    // either the old or the new file, not a partly written one.
    const fs::path temporary = file.string() + "." + std::to_string(::getpid()) + ".new";
    writeFile(temporary, bytes);
    fs::rename(temporary, file);
}

orrin_fixture::Param orrinParam(const std::string& identifier, int number) {
    orrin_fixture::Param p;
    p.identifier = identifier;
    p.number = number;
    p.valueCount = 3;
    return p;
}

std::string bytesOf(const pe_builder::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Writes the relation library, its two text tables and one drive library, which have to agree with
// each other on series and options.
void FixtureInstallation::addOrrinDlls(const fs::path& programFolder) {
    const fs::path dlls = programFolder / "OrrinDlls";
    fs::create_directories(dlls);
    orrin_fixture::Relation relation;
    relation.series = {"Orrin 6000", "Orrin 5000", "Orrin 3000", "Orrin 7300"};
    relation.communicationOptions = {"None", "Profibus DP"};
    relation.applicationOptions = {"None", "Cascade Controller", "Motiq"};
    replaceFile(dlls / "relation.dll", bytesOf(orrin_fixture::relationDll(relation)));
    replaceFile(dlls / "voltageselection.csv", "3.12;380-480V;T4;Orrin 6000\n");
    // The row's numbers are places in the relation lists above, counted from 1: series 4 is "Orrin
    // 7300", application 3 is "Motiq" and communication 2 is "Profibus DP". A change in the order
    // of those lists changes what this row means.
    replaceFile(dlls / "rel_all.txt", "NO,\"NO\",SERIES,VERSION,APP,APPVER,COM,COMVER\n1,\"1\",4,4.0,3,1.0,2,1.0\n");
    orrin_fixture::Tables tables;
    tables.params = {orrinParam("P101", 101),   orrinParam("P102", 102),   orrinParam("P203", 203),
                     orrinParam("P610", 610),   orrinParam("P620", 620),   orrinParam("P625", 625),
                     orrinParam("P1690", 1690), orrinParam("P1692", 1692)};
    const auto alarms = orrin_fixture::alarmParams();
    tables.params.insert(tables.params.end(), alarms.begin(), alarms.end());
    // Has to be the series that the row in rel_all.txt points to.
    tables.identity = "Orrin 7300";
    tables.groups = {{1, "One"}, {2, "Two"}};
    tables.orrinTypes = {"ANY", "7302"};
    tables.deviceTypes = {"ANY", "380V-480V"};
    tables.values = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 2, 100}};
    tables.textFields = {{0, 0}, {1, 0}};
    tables.fieldNames = {"A", "B"};
    tables.languages = {{"English", {{"Name", "Help"}}}};
    replaceFile(dlls / "D0400AA.dll", bytesOf(orrin_fixture::driveDll(tables)));
    // Done last, so that the handler's next use meets the new libraries.
    OrrinDatabaseHandler::resetForTests();
}

void FixtureInstallation::writeQuickMenus(const fs::path& programFolder, const std::string& series,
                                          const std::vector<std::pair<std::string, std::vector<int>>>& lists) {
    // The vector is spelled out so that the call goes to the overload for several series and not
    // back to this one.
    writeQuickMenus(programFolder, std::vector<std::string>{series}, lists);
}

// Gives each series the same lists, in the order passed in. Names are put into the XML as they
// stand, so they must not contain markup characters such as & or <.
void FixtureInstallation::writeQuickMenus(const fs::path& programFolder, const std::vector<std::string>& series,
                                          const std::vector<std::pair<std::string, std::vector<int>>>& lists) {
    std::string text = "<?xml version=\"1.0\"?>\n<DriveConfigurations><DriveConfiguration user=\"quick menu\">";
    for (const std::string& one : series) {
        text += "<Drive><Compatibility><Series>" + one +
                "</Series><MinZPC>0100</MinZPC><MinDB>0200</MinDB><MaxDB>0300</MaxDB></Compatibility>"
                "<SpecialChoicelistItems>";
        for (const auto& [name, numbers] : lists) {
            text += "<Choicelist><AppliesTo><ParameterNumber>" + name + "</ParameterNumber></AppliesTo>";
            // An empty number list still leaves a Choicelist element, only without items.
            for (const int n : numbers) {
                text += "<Item meaning=\"m\"><Id>" + std::to_string(n) + "</Id></Item>";
            }
            text += "</Choicelist>";
        }
        text += "</SpecialChoicelistItems></Drive>";
    }
    text += "</DriveConfiguration></DriveConfigurations>\n";
    fs::create_directories(programFolder / "ToolConf");
    replaceFile(programFolder / "ToolConf" / "rtc.conf", text);
}

// Merges the Wellspring drive info into the one for the legacy drives, by text search and not by
// parsing, so both texts must contain the plain tags searched for here.
std::string FixtureInstallation::driveInfoWithLegacyDrives() {
    const std::string wellspring = driveInfo();
    // 6 is the length of "<keys>", and the 7 below that of "</keys>", so both positions lie just
    // behind their tag.
    const auto keysFrom = wellspring.find("<keys>") + 6;
    const std::string keys = wellspring.substr(keysFrom, wellspring.find("</keys>") - keysFrom);
    const auto drivesFrom = wellspring.find("</keys>") + 7;
    const std::string drives = wellspring.substr(drivesFrom, wellspring.rfind("</driveinfo>") - drivesFrom);
    std::string info = orrin_fixture::DriveInfo;
    // The Wellspring keys go in front of the legacy ones, the drives behind them. The second
    // position is searched for after this insertion, since the text has moved by then.
    info.insert(info.find("<keys>") + 6, keys);
    info.insert(info.rfind("</driveinfo>"), drives);
    return info;
}

}  // namespace personatest

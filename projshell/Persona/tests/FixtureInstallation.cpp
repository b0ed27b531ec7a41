#include "projshell/Persona/tests/FixtureInstallation.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "platform/Registry.h"
#include "projshell/Persona/DatabaseVersionHandler.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/WellspringDatabasesManager.h"

namespace fs = std::filesystem;

namespace personatest {

namespace {

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string withoutBraces(const std::string& classId) { return classId.substr(1, classId.size() - 2); }

}  // namespace

FixtureInstallation::FixtureInstallation() : m_env("CommonProgramFiles", m_common.path().string()) {
    fs::create_directories(wellspringRoot());
    resetCaches();
}

FixtureInstallation::~FixtureInstallation() { resetCaches(); }

void FixtureInstallation::resetCaches() {
    CAbstractDatabaseVersionHandler::resetRootDirectoryForTests();
    CWellspringDriveMapping::resetForTests();
    CWellspringDatabasesManager::resetForTests();
}

std::string FixtureInstallation::wellspringRoot() const {
    return m_common.path().string() + "/Korvane Drives/Wellspring";
}

std::string FixtureInstallation::mappingPath() const { return wellspringRoot() + "/ws_version_mapping.txt"; }

void FixtureInstallation::appendMappingLine(const std::string& line) {
    std::ofstream out(mappingPath(), std::ios::binary | std::ios::app);
    out << line << "\r\n";
}

void FixtureInstallation::writeOptionCombinations(const std::string& text) {
    writeFile(wellspringRoot() + "/OptionCombinations.txt", text);
}

void FixtureInstallation::registerServer(const std::string& progId, const std::string& libraryPath,
                                         const std::string& tables) {
    std::string& classId = m_classIds[progId];
    if (classId.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "{7E57DA7A-0000-4000-8000-%012zX}", m_classIds.size());
        classId = text;
    }
    m_libraries[progId] = libraryPath;
    fs::create_directories(fs::path(libraryPath).parent_path());
    if (!fs::exists(fs::symlink_status(libraryPath))) {
        fs::create_symlink(KV_TEST_SERVER_MODULE, libraryPath);
    }
    namespace reg = platform::registry;
    const auto root = reg::Key::root(reg::Root::ClassesRoot);
    reg::Key key;
    if (reg::createKey(root, progId + "\\CLSID", key) != reg::Status::Ok ||
        reg::setString(key, "", classId) != reg::Status::Ok ||
        reg::createKey(root, "CLSID\\" + classId + "\\InprocServer32", key) != reg::Status::Ok ||
        reg::setString(key, "", libraryPath) != reg::Status::Ok) {
        throw std::runtime_error("cannot register " + progId);
    }
    writeTables(progId, tables);
}

void FixtureInstallation::writeTables(const std::string& progId, const std::string& tables) {
    const fs::path library = m_libraries.at(progId);
    writeFile(library.parent_path() / (withoutBraces(m_classIds.at(progId)) + ".tables"), tables);
}

std::string FixtureInstallation::addWellspringDatabase(const WellspringDatabase& database) {
    const DriveDatabaseRecord& r = database.record;
    const std::string version = r.database;
    std::string dllFolder;
    std::string lngFolder;
    std::string pudFolder;
    std::string driveName;
    if (r.baseDrive.empty() && r.languageFiles.empty() && r.pudFiles.empty()) {
        driveName = r.series;
        dllFolder = lngFolder = r.series + "/" + version;
        pudFolder = r.series;
    } else {
        driveName = r.baseDrive.empty() ? r.series : r.baseDrive;
        dllFolder = driveName + "/" + version;
        lngFolder = (r.languageFiles.empty() ? driveName : r.languageFiles) + "/" + version;
        pudFolder = r.pudFiles.empty() ? r.series : r.pudFiles;
    }
    const std::string root = wellspringRoot() + "/";
    std::string accepted;
    std::string acceptedPud;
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
            accepted += (accepted.empty() ? "" : " | ") + root + lngFolder + "/" + name;
        }
    }
    for (const auto& name : database.pudFiles) {
        writeFile(root + pudFolder + "/" + name, "pud\n");
        if (!refused(name)) {
            acceptedPud += (acceptedPud.empty() ? "" : " | ") + root + pudFolder + "/" + name;
        }
    }
    const std::string progId =
        CAbstractDatabaseVersionHandler::makeProgID(driveName, CWellspringDriveVersion::fromString5CharNotation(version));
    fs::create_directories(root + dllFolder);
    for (std::size_t i = 0; i < database.dlls.size(); ++i) {
        const std::string path = root + dllFolder + "/" + database.dlls[i];
        if (i == 0 && database.registered) {
            const std::string tables = "[server]\nlanguage-files = " + accepted + "\npud-files = " + acceptedPud +
                                       "\nnumbers = i4:100 | i4:101\n" + database.tables;
            registerServer(progId, path, tables);
        } else {
            writeFile(path, "not a library\n");
        }
    }
    if (database.mappingLine) {
        appendMappingLine(CWellspringDriveMapping::toKeyString(r).substr(0, CWellspringDriveMapping::toKeyString(r).size() - 2));
    }
    return progId;
}

}  // namespace personatest

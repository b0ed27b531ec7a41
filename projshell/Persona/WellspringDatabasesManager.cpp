/*
 * Finds the installed database of a drive software and keeps it for the rest of the run. The
 * mapping reads the version mapping file once, on first use, into records. When a software is not
 * known yet, the manager looks for its record, checks that the database named there is complete,
 * and links the software to it; softwares whose records give the same key share one database. New
 * software is added to the manager first and only then sent to the mapping file through the
 * install service. ManagedWellspringDatabases forwards to both, which live in process-wide
 * instances created on demand.
 */
#include "projshell/Persona/WellspringDatabasesManager.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/RunTempFolder.h"
#include "platform/Utf.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/MappingFile.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace {

// Held as a pointer so that resetForTests() can drop the mapping; the next getInstance() then
// reads the file again.
std::unique_ptr<CWellspringDriveMapping>& mappingInstance() {
    static std::unique_ptr<CWellspringDriveMapping> instance;
    return instance;
}

std::unique_ptr<CWellspringDatabasesManager::SoftwareDatabases>& databasesInstance() {
    static std::unique_ptr<CWellspringDatabasesManager::SoftwareDatabases> instance;
    return instance;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element. Without a further separator the length passed to substr is
// larger than the rest of the text, and substr cuts it at the end.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Expects a series and a software version in valid notation; parseLine() has checked both for
// records read from the file.
CWellspringDriveSoftware softwareOf(const DriveDatabaseRecord& record) {
    return {CWellspringDriveSeries(record.series), CWellspringDriveVersion::fromString5CharNotation(record.software)};
}

// What an installed database lacks, by its checkComplete code.
std::string incompleteness(int code) {
    switch (code) {
        case DatabaseNoDll: return "the installation has no server library for its database";
        case DatabaseNotLoadable: return "the server library of its database cannot be loaded";
        case DatabaseNoLanguageFiles: return "its database has no language file";
        case DatabaseNoPudFiles: return "its database has no PUD file";
        default: return "its database is not complete";
    }
}

}  // namespace

CWellspringDriveMapping& CWellspringDriveMapping::getInstance() {
    auto& instance = mappingInstance();
    if (!instance) {
        instance.reset(new CWellspringDriveMapping());
    }
    return *instance;
}

void CWellspringDriveMapping::resetForTests() { mappingInstance().reset(); }

std::string CWellspringDriveMapping::filePath() {
    const ProductProfile& profile = GetProductProfile();
    return GetCompanyCommonFilesDirectory() + "/" + profile.sharedDatabaseFolder + "/" + profile.versionMappingFile;
}

CWellspringDriveMapping::CWellspringDriveMapping() {
    const std::string path = filePath();
    const MappingFileBytes file = readMappingFile(path);
    if (file.result != MappingFileBytes::Result::Ok) {
        KV_LOG(KV::Log::ERR) << "Can't open file: " << path;
        // A missing file is an installation without Wellspring drives.
        if (file.result == MappingFileBytes::Result::Refused) {
            std::cerr << "Version mapping file " << platform::printable(path)
                      << " not read: " << platform::printable(file.why) << "; " << file.todo << std::endl;
        }
        // The mapping stays empty, so a software that the manager does not know yet is reported as
        // having no database.
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    // Walks the text line by line. For "A\r\nB" the first newline is at 2, which gives "A" after
    // the carriage return is cut, and start becomes 3; no newline follows, so "B" is taken up to
    // the end and start becomes 4, which ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos && file.changed) {
            // Maybe the first part of a line another run is still writing.
            KV_LOG(KV::Log::ERR) << "Unfinished record [" << text.substr(start) << "] in " << path;
            // No newline follows, so this piece is the last one and nothing after it is lost by
            // leaving the loop.
            break;
        }
        std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Text mode: the line ends before its carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        DriveDatabaseRecord record;
        if (parseLine(line, record)) {
            add(record);
        } else {
            KV_LOG(KV::Log::ERR) << "Invalid record [" << line << "] in " << path;
        }
    }
}

// Splits the line at commas and each token at its equals sign. The order of the keys does not
// matter, unknown keys and tokens without exactly one equals sign are skipped, and a repeated key
// keeps its last value. Quotes are removed but do not shield their content, so a value must hold
// neither a comma nor an equals sign.
bool CWellspringDriveMapping::parseLine(const std::string& line, DriveDatabaseRecord& record) {
    record = {};
    for (const auto& token : split(line, ',')) {
        if (token.empty()) {
            continue;
        }
        const auto parts = split(token, '=');
        if (parts.size() != 2) {
            continue;
        }
        std::string value;
        for (const char c : parts[1]) {
            if (c != '"') {
                value += c;
            }
        }
        const std::string& key = parts[0];
        std::string* field = key == "Series"      ? &record.series
                             : key == "ZPC"       ? &record.software
                             : key == "Database"  ? &record.database
                             : key == "BaseDrive" ? &record.baseDrive
                             : key == "LNGFiles"  ? &record.languageFiles
                             : key == "PUDFiles"  ? &record.pudFiles
                                                  : nullptr;
        if (field) {
            *field = value;
        }
    }
    // Only the first three fields decide; the other three may be empty. When the answer is false
    // the record may still be partly filled, so the caller must not use it.
    return CWellspringDriveSeries::isValid(record.series) &&
           CWellspringDriveVersion::isValid5CharNotation(record.software) &&
           CWellspringDriveVersion::isValid5CharNotation(record.database);
}

// The index stores positions and not pointers, because the vector may move its records when it
// grows. The record has to be pushed first, since size() - 1 is then its position. A second record
// for the same software takes over the index entry, while the older one stays in the list: with
// records at 0 and 3, the index says 3.
void CWellspringDriveMapping::add(const DriveDatabaseRecord& record) {
    m_records.push_back(record);
    m_index.insert_or_assign(softwareOf(record), m_records.size() - 1);
}

// The pointer leads into m_records and is good only until the next add().
const DriveDatabaseRecord* CWellspringDriveMapping::indexed(const CWellspringDriveSoftware& software) const {
    const auto found = m_index.find(software);
    return found == m_index.end() ? nullptr : &m_records[found->second];
}

// Throws for a software without a record, so callers must know that it is mapped;
// getDatabaseVersionText() is the variant that answers with an empty text instead.
CWellspringDriveVersion CWellspringDriveMapping::getDatabaseVersion(const CWellspringDriveSoftware& software) const {
    const auto* record = indexed(software);
    if (!record) {
        throw std::runtime_error("BUG: invalid combination");
    }
    return CWellspringDriveVersion::fromString5CharNotation(record->database);
}

// The reference points into the stored record, so copy the text before anything calls add() or
// appendRecord().
const std::string& CWellspringDriveMapping::getBaseDrive(const CWellspringDriveSoftware& software) const {
    const auto* record = indexed(software);
    if (!record) {
        throw std::runtime_error("BUG: invalid combination");
    }
    return record->baseDrive;
}

std::string CWellspringDriveMapping::getDatabaseVersionText(const CWellspringDriveSoftware& software) const {
    const auto* record = indexed(software);
    return record ? record->database : std::string();
}

std::string CWellspringDriveMapping::getDatabaseVersion(const std::string& series, const std::string& software) const {
    // Checking the texts before converting them gives malformed input the same empty answer as a
    // software without a record.
    if (!CWellspringDriveSeries::isValid(series) || !CWellspringDriveVersion::isValid5CharNotation(software)) {
        return {};
    }
    return getDatabaseVersionText(
        {CWellspringDriveSeries(series), CWellspringDriveVersion::fromString5CharNotation(software)});
}

// Writes the format that parseLine() reads. Empty optional fields are left out and come back
// empty, so a record with series X, software 01.20 and database 02.30 becomes
// Series="X",ZPC="01.20",Database="02.30". The closing newline matters to the constructor, which
// may take a last line without one for unfinished.
std::string CWellspringDriveMapping::toKeyString(const DriveDatabaseRecord& record) {
    std::string line = "Series=\"" + record.series + "\",ZPC=\"" + record.software + "\",Database=\"" +
                       record.database + "\"";
    if (!record.baseDrive.empty()) {
        line += ",BaseDrive=\"" + record.baseDrive + "\"";
    }
    if (!record.languageFiles.empty()) {
        line += ",LNGFiles=\"" + record.languageFiles + "\"";
    }
    if (!record.pudFiles.empty()) {
        line += ",PUDFiles=\"" + record.pudFiles + "\"";
    }
    return line + "\r\n";
}

// Sends the line to the install service and adds the record to the mapping in memory. False means
// that the line could not be prepared or that an exception was thrown, and then the record is not
// added in memory either.
bool CWellspringDriveMapping::appendRecord(const DriveDatabaseRecord& record) {
    // The run goes on without the line; the user is told all the same.
    const auto sayNotAdded = [&record](const std::string& why) {
        std::cerr << "Version mapping line of " << platform::printable(record.series + " " + record.software)
                  << " not added: " << platform::printable(why) << std::endl;
    };
    try {
        // The line goes with its folder once the service has answered.
        std::string why;
        const std::unique_ptr<RunTempFolder> folder = RunTempFolder::make(&why);
        if (!folder) {
            sayNotAdded(why);
            return false;
        }
        const std::string line = toKeyString(record);
        const std::string& name = GetProductProfile().versionMappingFile;
        if (!folder->writeNewFile(name, line.data(), line.size())) {
            sayNotAdded("cannot write " + folder->path() + name + ": " + std::strerror(errno));
            return false;
        }
        // All three answers lead on to add() below, NotAdded too: the mapping then knows the
        // software for this run, and the message tells the user that the file lacks the line.
        switch (sendMappingLine(folder->path(), why)) {
            case LineStatus::Added: break;
            case LineStatus::WrittenButMayNotBeKept:
                std::cerr << "Version mapping line of " << platform::printable(record.series + " " + record.software)
                          << " " << platform::printable(why) << std::endl;
                break;
            case LineStatus::NotAdded: sayNotAdded(why); break;
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        sayNotAdded("Unknown exception");
        return false;
    }
    // Stands outside the try block, so an exception from storing the record reaches the caller and
    // is not turned into false.
    add(record);
    return true;
}

// Returns end() for "not found". A position at or beyond end() is logged and treated the same way,
// so a caller that compares with end() can index the databases with any other result.
std::size_t CWellspringDatabasesManager::SoftwareDatabases::find(const CWellspringDriveSoftware& software) const {
    const auto found = bySoftware.find(software);
    if (found == bySoftware.end()) {
        return end();
    }
    if (found->second >= end()) {
        KV_LOG(KV::Log::ERR) << "SoftwareDatabases::find() - map is broken";
        return end();
    }
    return found->second;
}

CWellspringDatabasesManager::SoftwareDatabases& CWellspringDatabasesManager::getInstance() {
    auto& instance = databasesInstance();
    if (!instance) {
        instance = std::make_unique<SoftwareDatabases>();
    }
    return *instance;
}

void CWellspringDatabasesManager::resetForTests() { databasesInstance().reset(); }

// Only success is remembered. A software without a usable record is searched for again on each
// call, so a database that becomes complete during the run can still be found.
bool CWellspringDatabasesManager::ensureDatabase(const CWellspringDriveSoftware& software) {
    auto& set = getInstance();
    if (set.find(software) != set.end()) {
        return true;
    }
    const std::string version = software.version().toString5CharNotation();
    for (const auto& record : CWellspringDriveMapping::getInstance().records()) {
        if (record.series == software.series().text() && record.software == version) {
            // The first matching record settles the answer; when its database is incomplete, no
            // later record is tried.
            return addDriveAndDatabase(software, record);
        }
    }
    return false;
}

bool CWellspringDatabasesManager::addDriveAndDatabase(const CWellspringDriveSoftware& software,
                                                      const DriveDatabaseRecord& record) {
    auto& set = getInstance();
    // A known software keeps the database it has: the new record is ignored and the answer is
    // still true.
    if (set.bySoftware.count(software)) {
        KV_LOG(KV::Log::ERR) << "addDriveAndDatabase - This software is already known";
        return true;
    }
    auto database = std::make_unique<CWellspringDriveDatabase>(record);
    const std::string key = database->getKey();
    std::size_t position;
    const auto found = set.byKey.find(key);
    // Another software already uses this database. The object just built served only to compute
    // the key and is dropped, and the completeness check is not repeated because the stored one
    // passed it.
    if (found != set.byKey.end()) {
        position = found->second;
    } else {
        if (database->checkComplete() != DatabaseComplete) {
            // Nothing has been stored so far, so the same call can succeed later, once the
            // database is installed completely.
            return false;
        }
        // The size before push_back is the index of the new element: with two databases stored,
        // the third gets position 2. The key was read earlier because the move empties the
        // pointer.
        position = set.databases.size();
        set.databases.push_back(std::move(database));
        set.byKey[key] = position;
    }
    mapDriveToDatabase(software, position);
    return true;
}

// Links a software only to an existing position and does not overwrite a link. A refusal is just
// logged, so callers check both conditions beforehand.
void CWellspringDatabasesManager::mapDriveToDatabase(const CWellspringDriveSoftware& software, std::size_t position) {
    auto& set = getInstance();
    if (position >= set.end()) {
        KV_LOG(KV::Log::ERR) << "mapDriveToDatabase - Database does not exist";
    } else if (set.bySoftware.count(software)) {
        KV_LOG(KV::Log::ERR) << "mapDriveToDatabase - software is already known";
    } else {
        set.bySoftware[software] = position;
    }
}

CWellspringDriveDatabase& CWellspringDatabasesManager::getDatabaseForSoftware(const CWellspringDriveSoftware& software) {
    // The result can be ignored because the lookup below decides.
    ensureDatabase(software);
    auto& set = getInstance();
    const std::size_t position = set.find(software);
    if (position == set.end()) {
        // Does not return, so the position used below is valid.
        throwMissingDriveSupport(software);
    }
    return *set.databases[position];
}

bool CWellspringDatabasesManager::hasDatabaseForSoftware(const CWellspringDriveSoftware& software) {
    ensureDatabase(software);
    auto& set = getInstance();
    return set.find(software) != set.end();
}

// The record made here holds only the three required fields, so the line sent to the mapping file
// names no base drive, language files or PUD files. A failed append does not change the answer,
// because the manager already knows the software.
bool CWellspringDatabasesManager::registerSoftware(const CWellspringDriveSoftware& software,
                                                   const std::string& databaseVersion) {
    if (ensureDatabase(software)) {
        return true;
    }
    DriveDatabaseRecord record;
    record.series = software.series().text();
    record.software = software.version().toString5CharNotation();
    record.database = databaseVersion;
    if (!addDriveAndDatabase(software, record)) {
        return false;
    }
    CWellspringDriveMapping::getInstance().appendRecord(record);
    return true;
}

int CWellspringDatabasesManager::installAndRegister(const std::string& sourceFolder,
                                                    const CWellspringDriveSoftware& software,
                                                    const DriveDatabaseRecord& record, std::string* why) {
    // The files must be in place before addDriveAndDatabase(), which refuses a new database that
    // is not complete. An error code of the installation is passed on unchanged, and nothing is
    // registered then.
    const int code = installDatabase(sourceFolder, record, why);
    if (code != 0) {
        return code;
    }
    if (!addDriveAndDatabase(software, record)) {
        // addDriveAndDatabase() tells only that it failed, so the database is built once more from
        // the record to get the code for the text. The caller may pass null when it wants no
        // reason.
        if (why != nullptr) {
            *why = incompleteness(CWellspringDriveDatabase(record).checkComplete());
        }
        return 1;
    }
    CWellspringDriveMapping::getInstance().appendRecord(record);
    return 0;
}

std::string CWellspringDatabasesManager::getPudFileName(const CWellspringPersonaDescriptor& descriptor) {
    // Called for its effect: it throws the missing-support error before the search when the
    // software has no database.
    getDatabaseForSoftware(descriptor.getDriveSoftware());
    return findPudFileName(descriptor);
}

DriveDatabaseRecord CWellspringDatabasesManager::getRecordForSoftware(const CWellspringDriveSoftware& software) {
    return getDatabaseForSoftware(software).getRecord();
}

bool ManagedWellspringDatabases::ensureDatabase(const CWellspringDriveSoftware& software) {
    return CWellspringDatabasesManager::ensureDatabase(software);
}

bool ManagedWellspringDatabases::addDriveAndDatabase(const CWellspringDriveSoftware& software,
                                                     const DriveDatabaseRecord& record) {
    return CWellspringDatabasesManager::addDriveAndDatabase(software, record);
}

bool ManagedWellspringDatabases::appendRecord(const DriveDatabaseRecord& record) {
    return CWellspringDriveMapping::getInstance().appendRecord(record);
}

WellspringDatabaseFacts ManagedWellspringDatabases::getDatabaseFacts(const CWellspringPersonaDescriptor& descriptor) {
    // Comes first because it throws when the software has no database, so no half-filled facts are
    // returned. It also makes the check in getPudFileName() unnecessary, and findPudFileName() is
    // called directly.
    auto& database = CWellspringDatabasesManager::getDatabaseForSoftware(descriptor.getDriveSoftware());
    WellspringDatabaseFacts facts;
    facts.progId = database.getProgID();
    facts.languageFolder = database.getLngDirectory();
    facts.pudFileName = findPudFileName(descriptor);
    facts.record = database.getRecord();
    return facts;
}

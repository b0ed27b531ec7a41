/*
 * Turns one mapping record into the folders, server library, language files and PUD files of a
 * drive database, tells whether that database is complete, and installs a new one from a source
 * folder. The record picks a version handler once, at construction, and the folders and the ProgID
 * come from that handler. Installing copies plain files into a temporary tree shaped like the
 * installed layout and then sends one request to the installation service, so the installed
 * folders are only read here. The PUD functions at the end search by the descriptor's voltage,
 * power and series instead of by a record.
 */
#include "projshell/Persona/WellspringDriveDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "common/FileHelper.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/RunTempFolder.h"
#include "platform/FileSystem.h"
#include "parameters/DriveRatings.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> matches(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    CFileHelper::findFiles(names, folder + "/" + pattern);
    return names;
}

// A record whose base drive, language and PUD fields are all empty takes the V1 layout, built from
// the series alone. Any one of them selects V2, where gaps are filled: language files fall back to
// the base drive, PUD files to the record's own series. With series A, base drive B and nothing
// else, the base and language series are B and the PUD series is A.
std::shared_ptr<const CAbstractDatabaseVersionHandler> makeHandler(const DriveDatabaseRecord& record) {
    const auto version = CWellspringDriveVersion::fromString5CharNotation(record.database);
    if (record.baseDrive.empty() && record.languageFiles.empty() && record.pudFiles.empty()) {
        return std::make_shared<CDatabaseVersionHandlerV1>(CWellspringDriveSeries(record.series), version);
    }
    const std::string& base = record.baseDrive.empty() ? record.series : record.baseDrive;
    const std::string& language = !record.languageFiles.empty() ? record.languageFiles : base;
    const std::string& pud = record.pudFiles.empty() ? record.series : record.pudFiles;
    return std::make_shared<CDatabaseVersionHandlerV2>(version, CWellspringDriveSeries(base),
                                                       CWellspringDriveSeries(language), CWellspringDriveSeries(pud));
}

// A file of the source folder that may be staged: a plain name (a name
// holding a separator would be read as a path once joined) of a regular
// file, not a link.
bool isPlainFile(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return false;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file shows as a link and is
    // refused. A missing file or a failed query gives another type and is refused as well.
    return fs::symlink_status(fs::path(folder) / name, ec).type() == fs::file_type::regular;
}

std::vector<std::string> plainMatches(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& name : matches(folder, pattern)) {
        if (isPlainFile(folder, name)) {
            names.push_back(name);
        }
    }
    return names;
}

// False, with the system's reason, when the file could not be staged: the
// install must not go on with part of the database.
bool stage(const std::string& source, const std::string& name, const std::string& targetFolder, std::string& error) {
    std::error_code ec;
    // An existing folder is no error for create_directories, so the second file for the same
    // folder passes too.
    fs::create_directories(targetFolder, ec);
    if (!ec) {
        fs::copy_file(fs::path(source) / name, fs::path(targetFolder) / name, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        KV_LOG(KV::Log::ERR) << "Database install aborted: cannot stage " << name << ": " << ec.message();
        error = ec.message();
        return false;
    }
    return true;
}

// Why installing the files into the folder would change an installed
// database, or "" when it would not: a file of the name there with other
// bytes (or no file), or a new file in a folder that already holds files
// of that kind, which the installed drives read (a new language file joins
// their list, a newer PUD file is chosen over theirs). Names there with the
// same bytes are dropped from names: nothing is written for them.
std::string changesInstalled(const std::string& source, std::vector<std::string>& names, const std::string& folder,
                             const std::string& pattern) {
    // Example: with a.lng and b.lng installed, a source holding the same a.lng and a new c.lng is
    // refused, because c.lng would join the folder. A source holding only the same a.lng passes
    // and leaves names empty.
    const bool holdsInstalled = !matches(folder, pattern).empty();
    std::vector<std::string> added;
    for (const auto& name : names) {
        const fs::path target = fs::path(folder) / name;
        std::error_code ec;
        // A dangling link counts as present here, so its name is not taken for a free one.
        if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) {
            if (holdsInstalled) {
                return folder + " holds an installed database";
            }
            added.push_back(name);
            continue;
        }
        std::vector<std::uint8_t> ours;
        std::vector<std::uint8_t> theirs;
        constexpr const char* PutBack = "put the installed file back in its place";
        switch (platform::readFile(target, theirs)) {
            case platform::ReadResult::Ok: break;
            case platform::ReadResult::NotRegular:
                return target.string() + " is no regular file, so it cannot be compared; remove what is at its name and " +
                       PutBack;
            default:
                return target.string() + " cannot be read (" + std::strerror(errno) +
                       "), so it cannot be compared; make it readable or " + PutBack;
        }
        // A source file that cannot be read counts as different, so the install stops instead of
        // treating an uncompared file as equal.
        if (platform::readFile(fs::path(source) / name, ours) != platform::ReadResult::Ok || ours != theirs) {
            return target.string() + " is installed with other bytes";
        }
    }
    // The caller's list is replaced only here, on success; after a refusal it is as it was passed
    // in.
    names = std::move(added);
    return {};
}

struct PudCodes {
    std::string voltage;
    std::string power;
};

// Both PUD lookups below take their codes from here, so the list and the single choice search by
// the same voltage and power. Either code can be empty.
PudCodes pudCodes(const CWellspringPersonaDescriptor& descriptor) {
    return {voltageFromRange(descriptor.getVoltage()).typeCode,
            powerToTypeCode(powerFromDriveTypeString(descriptor.getPower()))};
}

}  // namespace

// A database built from a record has a handler, since makeHandler returns one or throws. The null
// handler that checkValid looks for comes from the NoHandler constructor.
CWellspringDriveDatabase::CWellspringDriveDatabase(const DriveDatabaseRecord& record)
    : m_handler(makeHandler(record)), m_record(record) {}

// Both sides are checked first, because other's handler is dereferenced as well.
bool CWellspringDriveDatabase::isLess(const CWellspringDriveDatabase& other) const {
    checkValid();
    other.checkValid();
    return m_handler->isLess(*other.m_handler);
}

void CWellspringDriveDatabase::checkValid() const {
    if (!m_handler) {
        throw std::runtime_error("Invalid database object accessed");
    }
}

std::string CWellspringDriveDatabase::getDllDirectory() const {
    checkValid();
    return m_handler->getDllDirectory();
}

std::string CWellspringDriveDatabase::getPudDirectory() const {
    checkValid();
    return m_handler->getPudDirectory();
}

std::string CWellspringDriveDatabase::getLngDirectory() const {
    checkValid();
    return m_handler->getLngDirectory();
}

std::string CWellspringDriveDatabase::getProgID() const {
    checkValid();
    return m_handler->getProgID();
}

std::string CWellspringDriveDatabase::getKey() const {
    checkValid();
    return m_handler->getKey();
}

int CWellspringDriveDatabase::countDlls() const { return static_cast<int>(matches(getDllDirectory(), "*.dll").size()); }

// An index outside the list, negative ones included, gives an empty name. The folder is read anew
// on each call, so an index taken from countDlls holds only while the folder stays unchanged.
std::string CWellspringDriveDatabase::getDllNameAt(int n) const {
    const auto names = matches(getDllDirectory(), "*.dll");
    return n >= 0 && static_cast<std::size_t>(n) < names.size() ? names[static_cast<std::size_t>(n)] : std::string();
}

std::string CWellspringDriveDatabase::getDllName() const {
    const auto names = matches(getDllDirectory(), "*.dll");
    if (names.size() > 1) {
        throw std::runtime_error("Database is corrupted at CWellspringDriveDatabase::getDllName() const");
    }
    return names.empty() ? std::string() : names.front();
}

// Without a library the path is empty too, so the bare folder is never mistaken for a library
// path.
std::string CWellspringDriveDatabase::getDllPath() const {
    const std::string name = getDllName();
    return name.empty() ? std::string() : getDllDirectory() + "/" + name;
}

// The result tells whether names holds anything afterwards, so pass an empty vector to learn about
// this folder.
bool CWellspringDriveDatabase::listLngFiles(std::vector<std::string>& names) const {
    CFileHelper::findFiles(names, getLngDirectory() + "/*.lng");
    return !names.empty();
}

// The first missing piece decides the code: a database without PUD files and without language
// files reports DatabaseNoPudFiles.
int CWellspringDriveDatabase::checkComplete() const {
    if (!m_handler) {
        return DatabaseNoHandler;
    }
    if (matches(getPudDirectory(), "*.pud").empty()) {
        return DatabaseNoPudFiles;
    }
    if (matches(getLngDirectory(), "*.lng").empty()) {
        return DatabaseNoLanguageFiles;
    }
    // getDllPath throws when the folder holds two libraries, so in that case the caller gets an
    // exception and no code.
    const std::string dll = getDllPath();
    std::error_code ec;
    if (dll.empty() || !fs::is_regular_file(dll, ec)) {
        return DatabaseNoDll;
    }
    // Asked last, because a library file can be there and still fail to load as a COM server.
    if (!isComServerLoadable(getProgID())) {
        return DatabaseNotLoadable;
    }
    return DatabaseComplete;
}

std::unique_ptr<DatabaseDLLDevice> CWellspringDriveDatabase::createDevice(CWellspringPersonaDescriptor& descriptor) const {
    checkValid();
    return createDLLDeviceForDatabase(m_handler, descriptor);
}

// The server is asked only while the cache is empty. A read that leaves it empty is therefore
// tried again at the next call, and a filled cache answers true without the server.
bool CWellspringDriveDatabase::getOptionCombinations(std::vector<OptionCombination>& out) {
    checkValid();
    bool result = true;
    if (m_combinations.empty()) {
        result = readOptionCombinationText(getProgID(), m_combinations);
    }
    out = m_combinations;
    return result;
}

// Options and entries are compared position by position, so both must list the locations in the
// same order. An unnamed option fits anything; a named one past the end of an entry rejects that
// entry. Matches are appended to out and the result tells whether out holds anything, so pass it
// empty.
bool CWellspringDriveDatabase::findOptionCombinations(std::vector<OptionCombination>& out,
                                                      const std::vector<CDriveOption>& options) {
    std::vector<OptionCombination> all;
    getOptionCombinations(all);
    for (const auto& entry : all) {
        bool fits = true;
        for (std::size_t i = 0; i < options.size() && fits; ++i) {
            if (!options[i].getName().empty()) {
                fits = i < entry.size() && optionTextEquals(entry[i].getName(), options[i].getName());
            }
        }
        if (fits) {
            out.push_back(entry);
        }
    }
    return !out.empty();
}

// The service is asked only after every check and copy has succeeded, so an early return leaves
// the installed folders untouched.
int installDatabase(const std::string& sourceFolder, const DriveDatabaseRecord& record, std::string* why) {
    // Writes why only on failure; after a success the caller's string is unchanged.
    const auto fail = [why](int code, std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return code;
    };
    const std::string& source = sourceFolder;
    // The staging folder goes once the service has answered.
    std::string noFolder;
    const std::unique_ptr<RunTempFolder> folder = RunTempFolder::make(&noFolder);
    if (!folder) {
        return fail(1, noFolder);
    }
    const std::string& staging = folder->path();
    // The shared folder's path is repeated below the staging root, so the handler's sub paths fall
    // where the installed layout has them. The request further down names the root, not this inner
    // folder.
    const std::string target = staging + GetProductProfile().sharedDatabaseFolder + "/";
    const CWellspringDriveDatabase database(record);
    const auto& handler = *database.getHandler();
    // Stops at the first file that fails. An empty list stages nothing and gives 0, which happens
    // when all the files of a kind are already installed.
    const auto stageAll = [&](const std::vector<std::string>& names, const std::string& subPath) {
        for (const auto& name : names) {
            if (std::string error; !stage(source, name, target + subPath, error)) {
                return fail(1, "cannot stage " + name + ": " + error);
            }
        }
        return 0;
    };

    const auto dlls = plainMatches(source, "*.dll");
    if (dlls.empty()) {
        return fail(3, "no server library among its files");
    }
    // One library only, since getDllName throws when the server folder holds a second.
    if (const int code = stageAll({dlls.front()}, handler.getDllSubPath()); code != 0) {
        return code;
    }
    auto languageFiles = plainMatches(source, "*.lng");
    if (languageFiles.empty()) {
        return fail(5, "no language file among its files");
    }
    auto pudFiles = plainMatches(source, "*.pud");
    if (pudFiles.empty()) {
        return fail(6, "no PUD file among its files");
    }
    // The installed database wins: the files carried may complete a
    // database, never change one that is installed.
    for (const std::string& change : {changesInstalled(source, languageFiles, database.getLngDirectory(), "*.lng"),
                                   changesInstalled(source, pudFiles, database.getPudDirectory(), "*.pud")}) {
        // The braced list runs both checks before the loop starts, language files first, so both
        // lists are already trimmed and no language or PUD file has been staged when a refusal
        // returns.
        if (!change.empty()) {
            return fail(1, change);
        }
    }
    if (const int code = stageAll(languageFiles, handler.getLngSubPath()); code != 0) {
        return code;
    }
    if (const int code = stageAll(pudFiles, handler.getPudSubPath()); code != 0) {
        return code;
    }
    std::string refused;
    if (!sendInstallationRequest(staging, std::string(DatabaseFilesDescription), refused)) {
        return fail(1, refused);
    }
    return 0;
}

std::vector<std::shared_ptr<driver_op_logic::PudFile>> listPudFiles(const CWellspringPersonaDescriptor& descriptor) {
    const PudCodes codes = pudCodes(descriptor);
    auto files = findPudFiles(codes.voltage, codes.power, descriptor.getSeries());
    // Ranked as findPudFile ranks them, so the first candidate is the file
    // it chooses.
    const auto rank = [](const std::shared_ptr<driver_op_logic::PudFile>& file) {
        // Smaller keys come first: the negated version puts 20 before 10, and false sorts before
        // true, which puts short names before long ones and generic files before specific ones.
        return std::make_tuple(-file->version(), file->isLongForm(), !file->isGeneric());
    };
    // The sort is stable, so files of equal rank keep the order findPudFiles gave them.
    std::stable_sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return files;
}

std::string findPudFileName(const CWellspringPersonaDescriptor& descriptor) {
    const PudCodes codes = pudCodes(descriptor);
    // listPudFiles has no such test and passes the codes on even when they are empty.
    if (codes.voltage.empty() || codes.power.empty()) {
        return {};
    }
    return findPudFile(codes.voltage, codes.power, descriptor.getSeries()).fileName();
}

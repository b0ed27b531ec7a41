#include "projshell/Persona/InstallService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <system_error>
#include <vector>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/RunTempFolder.h"
#include "common/ServiceClient.h"
#include "platform/AtomicFile.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/LocalServiceStandIn.h"
#include "platform/Utf.h"
#include "projshell/Persona/MappingFile.h"
#include "projshell/Persona/WellspringDatabasesManager.h"

namespace fs = std::filesystem;

namespace {

// How the reason of a line that is in the installed file but whose flush
// failed begins.
constexpr const char* WrittenTo = "written to ";

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The records among the lines of a version-mapping file's bytes.
template <class Take>
void forEachRecord(const std::vector<std::uint8_t>& bytes, const Take& take) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (DriveDatabaseRecord record; CWellspringDriveMapping::parseLine(line, record)) {
            take(record);
        }
    }
}

bool endsWithIgnoringCase(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) {
        return false;
    }
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char a = text[text.size() - end.size() + i];
        if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(end[i]))) {
            return false;
        }
    }
    return true;
}

// A server library by name or by content.
bool isServerModule(const fs::path& file) {
    const std::string name = file.filename().string();
    if (endsWithIgnoringCase(name, ".dll") || endsWithIgnoringCase(name, ".so") ||
        name.find(".so.") != std::string::npos) {
        return true;
    }
    char magic[4] = {};
    const platform::FileDescriptor in = platform::openRegularFile(file, O_NOFOLLOW);
    return in && platform::fileSystem().read(in.get(), magic, 4) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
           magic[2] == 'L' && magic[3] == 'F';
}

// Syncs the folder, so that the names made or replaced in it are kept.
bool syncFolder(const fs::path& folder) {
    platform::FileSystem& sys = platform::fileSystem();
    const platform::FileDescriptor fd(sys.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    return fd && sys.fsync(fd.get()) == 0;
}

// The target folder, made level by level; false when a level is a link or
// no folder. A folder made is kept on the disk by its parent, synced before
// anything goes in it; made (when given) takes it.
bool realFolder(const fs::path& folder, std::vector<fs::path>* made = nullptr) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
        if (fs::create_directory(folder, ec)) {
            if (made != nullptr) {
                made->push_back(folder);
            }
            return syncFolder(folder.parent_path());
        }
        return fs::is_directory(fs::symlink_status(folder, ec));
    }
    return status.type() == fs::file_type::directory;
}

// The file's bytes through the atomic writer, after what is there already
// when appending (`why` then says why that cannot be read): a run ended at
// any point leaves the old file or the new one, never a cut one. A link at
// the target was refused by the caller; what is there is read as the
// mapping's readers read it, whatever another put there meanwhile.
bool installFile(const fs::path& from, const fs::path& target, bool append = false, std::string* why = nullptr) {
    platform::AtomicWriter writer(target, {.followLink = false, .checkWritable = false});
    if (writer.open() != platform::WriteResult::Ok) {
        return false;
    }
    if (append) {
        const MappingFileBytes old = readMappingFile(target);
        if (old.result == MappingFileBytes::Result::Refused) {
            if (why != nullptr) {
                *why = old.why;
            }
            return false;
        }
        // A last line without its line break gets one, as an append gives it,
        // unless the file was seen changing: then it may be the first part of
        // a line another run is still writing, which is not kept.
        std::size_t keep = old.bytes.size();
        if (old.changed) {
            while (keep > 0 && old.bytes[keep - 1] != '\n') {
                --keep;
            }
        }
        const bool open = keep > 0 && old.bytes[keep - 1] != '\n';
        if (!writer.write(old.bytes.data(), keep) || (open && !writer.write("\r\n", 2))) {
            return false;
        }
    }
    const auto copy = [&writer](const fs::path& file) {
        // The staged file, read through one open that never waits.
        const platform::FileDescriptor in = platform::openRegularFile(file, O_NOFOLLOW);
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = in ? platform::fileSystem().read(in.get(), buffer.data(), buffer.size()) : -1;
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got == 0;
            }
            if (!writer.write(buffer.data(), static_cast<std::size_t>(got))) {
                return false;
            }
        }
    };
    return copy(from) && writer.commit() == platform::WriteResult::Ok;
}

// Whether another user may write in the folder: not the user's own, or
// writable by its group or by all. Unknown counts as yes.
bool othersMayWrite(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return true;
    }
    return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Turns the last `count` bytes written through the O_APPEND descriptor into
// a line break, blanks and a line break, where they lie: a cut line then
// spoils neither the line before it nor one another run appended after it.
// Cutting the bytes off instead could cut a line appended meanwhile.
bool blankInPlace(int fd, std::size_t count) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const int flags = ::fcntl(fd, F_GETFL);
    if (end < static_cast<off_t>(count) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) {
        return false;
    }
    std::string blank(count, ' ');
    blank.front() = '\n';
    blank.back() = '\n';
    const off_t start = end - static_cast<off_t>(count);
    return platform::fileSystem().pwrite(fd, blank.data(), count, start) == static_cast<ssize_t>(count);
}

// Whether the file the append has open (info) ends with a line break; one
// that cannot be read counts as one that does not: at worst an empty line.
bool endsWithLineBreak(const fs::path& target, const struct stat& info) {
    const platform::FileDescriptor fd = platform::openRegularFile(target, O_NOFOLLOW);
    struct stat same {};
    char last = 0;
    return fd && ::fstat(fd.get(), &same) == 0 && same.st_dev == info.st_dev && same.st_ino == info.st_ino &&
           same.st_size > 0 && ::pread(fd.get(), &last, 1, same.st_size - 1) == 1 && last == '\n';
}

// Adds the staged lines to the installed file with one O_APPEND write: the
// kernel lands it whole after whatever other runs appended, truncates
// nothing, and takes no lock that a user who may only read the file, or a
// stuck writer, could hold against it. A file of another's that this user
// may replace but not write is replaced through the atomic writer with the
// old bytes and the lines; there a run appending at the same moment can
// lose its line. A write the disk cut short is blanked in place. A file whose
// last line has no line break (edited by hand, or cut) gets one before the
// lines, in the same write: glued on, the two lines would read as one
// record that neither states. Two runs at once may leave an empty line.
bool appendToFile(const fs::path& from, const fs::path& target, std::string& why, LineStatus& kept) {
    const std::string where = "cannot add it to " + platform::printable(target.string()) + ": ";
    std::vector<std::uint8_t> lines;
    if (platform::readFile(from, lines) != platform::ReadResult::Ok) {
        why = where + "the staged lines cannot be read";
        return false;
    }
    platform::FileSystem& sys = platform::fileSystem();
    constexpr int Flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    platform::FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        fd.reset(sys.open(target.c_str(), Flags, 0));
        if (!fd && errno == ENOENT) {
            fd.reset(sys.open(target.c_str(), Flags | O_CREAT | O_EXCL, 0666));
            created = fd.valid();
        }
        if (!fd && errno != ENOENT && errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        const int error = errno;
        std::string notReplaced;
        if (error == EACCES && installFile(from, target, true, &notReplaced)) {
            kept = LineStatus::Added;
            return true;
        }
        why = where + std::strerror(error) +
              (error != EACCES              ? ""
               : notReplaced.empty() ? ", and it cannot be replaced"
                                     : ", and it cannot be replaced: " + notReplaced);
        return false;
    }
    const auto fail = [&](const std::string& text) {
        fd.reset();
        why = where + text;
        return false;
    };
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail("it is no regular file");
    }
    // Another name of the file may be another's doing, who may write the
    // folder: a hard link to a file of this user's, which the line would
    // then go into. Such a file is replaced, its other names kept as they are.
    if (info.st_nlink > 1 && othersMayWrite(target.parent_path())) {
        fd.reset();
        std::string notReplaced;
        if (installFile(from, target, true, &notReplaced)) {
            kept = LineStatus::Added;
            return true;
        }
        why = where + "it has more than one name, and it cannot be replaced" +
              (notReplaced.empty() ? "" : ": " + notReplaced);
        return false;
    }
    // No run would read it.
    if (static_cast<std::uint64_t>(info.st_size) > MappingSizeLimit) {
        return fail(mappingTooLarge());
    }
    if (lines.empty()) {
        kept = LineStatus::Added;
        return true;
    }
    if (info.st_size > 0 && !endsWithLineBreak(target, info)) {
        lines.insert(lines.begin(), {'\r', '\n'});
    }
    // Nor would it after the lines.
    if (static_cast<std::uint64_t>(info.st_size) + lines.size() > MappingSizeLimit) {
        return fail("the lines would make it larger than " + std::to_string(MappingSizeLimit >> 20) + " MiB");
    }
    {
        // A prompt that a signal ends waits for the write and for a cut
        // one to be blanked.
        const platform::InPlaceChange change;
        const ssize_t written = sys.write(fd.get(), lines.data(), lines.size());
        if (written < 0) {
            return fail(std::strerror(errno));
        }
        if (static_cast<std::size_t>(written) < lines.size()) {
            const std::string cut =
                "the disk took " + std::to_string(written) + " of " + std::to_string(lines.size()) + " bytes";
            if (written == 0) {
                return fail(cut);
            }
            return fail(cut + (blankInPlace(fd.get(), static_cast<std::size_t>(written)) ? ", blanked" : ", left cut"));
        }
    }
    if (sys.fsync(fd.get()) != 0) {
        // The line is in the file, and later runs read it: a retry would
        // add it twice.
        const std::string error = std::strerror(errno);
        fd.reset();
        why = WrittenTo + platform::printable(target.string()) + " but may not be kept: " + error;
        kept = LineStatus::WrittenButMayNotBeKept;
        return false;
    }
    fd.reset();
    kept = LineStatus::Added;
    if (created) {
        // A new file's name is kept on the disk by its folder.
        syncFolder(target.parent_path());
    }
    return true;
}

// Appends to the installed version-mapping file the lines of a package's
// one (staged) that are records of software the installed file does not map
// yet, as a drive's database install appends its line: a later line for a
// software would take the place of the installed one for some readers.
bool appendPackageLines(const std::vector<DriveDatabaseRecord>& staged, const fs::path& installed, std::string& why) {
    const std::string where = "cannot add it to " + platform::printable(installed.string()) + ": ";
    const MappingFileBytes old = readMappingFile(installed);
    if (old.result == MappingFileBytes::Result::Refused) {
        why = where + old.why;
        return false;
    }
    std::set<std::pair<std::string, std::string>> known;
    forEachRecord(old.bytes, [&](const DriveDatabaseRecord& record) { known.emplace(record.series, record.software); });
    std::string lines;
    for (const DriveDatabaseRecord& record : staged) {
        if (known.emplace(record.series, record.software).second) {
            lines += CWellspringDriveMapping::toKeyString(record);
        }
    }
    if (lines.empty()) {
        return true;
    }
    std::string noFolder;
    const std::unique_ptr<RunTempFolder> folder = RunTempFolder::make(&noFolder);
    if (!folder) {
        why = where + noFolder;
        return false;
    }
    const std::string& name = GetProductProfile().versionMappingFile;
    if (!folder->writeNewFile(name, lines.data(), lines.size())) {
        why = where + "the lines cannot be staged: " + std::strerror(errno);
        return false;
    }
    LineStatus kept = LineStatus::NotAdded;
    return appendToFile(folder->path() + name, installed, why, kept);
}

// One file of a package to install.
struct StagedFile {
    fs::path from;
    fs::path target;
};

// The files of a package that go in together: those of one database (a
// folder of the shared database folder, named by its series), or a file of
// its own.
struct Unit {
    std::string database;  // empty for a file of its own
    std::vector<StagedFile> files;
    bool installed = false;
};

// Installs a unit whole or leaves it as it was: every target is checked
// before anything is written, and when a file cannot be written after
// others were, the files and folders this install added are removed again
// (a file it replaced keeps its new bytes). Each file is synced with its
// folder by the atomic writer, each folder made with its parent. False with
// why (the first thing that went wrong) otherwise.
bool installUnit(const Unit& unit, const fs::path& root, bool replace, std::string& why) {
    for (const StagedFile& file : unit.files) {
        std::error_code ec;
        const auto type = fs::symlink_status(file.target, ec).type();
        if (type != fs::file_type::not_found && type != fs::file_type::regular) {
            why = platform::printable(file.target.string()) + " is no regular file";
            return false;
        }
        if (type != fs::file_type::not_found && !replace) {
            why = platform::printable(file.target.string()) + " is installed already";
            return false;
        }
    }
    std::vector<fs::path> madeFolders;
    std::vector<fs::path> addedFiles;
    const auto undo = [&] {
        for (auto it = addedFiles.rbegin(); it != addedFiles.rend(); ++it) {
            platform::fileSystem().unlink(it->c_str());
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            platform::fileSystem().rmdir(it->c_str());
        }
        return false;
    };
    for (const StagedFile& file : unit.files) {
        // The folders below the root, level by level.
        fs::path folder = root;
        for (const fs::path& level : file.target.parent_path().lexically_relative(root)) {
            if (level == ".") {
                continue;
            }
            folder /= level;
            if (!realFolder(folder, &madeFolders)) {
                why = "cannot make the folder " + platform::printable(folder.string());
                return undo();
            }
        }
        std::error_code ec;
        const bool isNew = fs::symlink_status(file.target, ec).type() == fs::file_type::not_found;
        if (!installFile(file.from, file.target)) {
            why = "cannot write " + platform::printable(file.target.string());
            return undo();
        }
        if (isNew) {
            addedFiles.push_back(file.target);
        }
    }
    return true;
}

// Collects the package's files by unit (see Unit) and the staged
// version-mapping file, if any.
bool collect(const fs::path& from, const fs::path& to, const fs::path& databases, const fs::path& installedMapping,
             std::vector<Unit>& units, std::optional<fs::path>& stagedMapping, std::string& why) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto type = it->symlink_status(ec).type();
        if (!isPlainName(name)) {
            continue;
        }
        const fs::path target = to / name;
        if (type == fs::file_type::directory) {
            if (!collect(it->path(), target, databases, installedMapping, units, stagedMapping, why)) {
                return false;
            }
        } else if (type == fs::file_type::regular && !isServerModule(it->path())) {
            if (target == installedMapping) {
                stagedMapping = it->path();
                continue;
            }
            const fs::path below = target.lexically_relative(databases);
            const bool inDatabase = !below.empty() && *below.begin() != ".." && std::distance(below.begin(), below.end()) > 1;
            const std::string database = inDatabase ? below.begin()->string() : std::string();
            auto unit = std::find_if(units.begin(), units.end(),
                                     [&](const Unit& u) { return !database.empty() && u.database == database; });
            if (unit == units.end()) {
                units.push_back({database, {}, false});
                unit = std::prev(units.end());
            }
            unit->files.push_back({it->path(), target});
        }
    }
    if (ec) {
        why = "cannot read the staged folder " + platform::printable(from.string()) + ": " + ec.message();
        return false;
    }
    return true;
}

// Installs a staged package: every file and folder first, each unit whole
// or not at all, then the lines of its version-mapping file, appended last
// and only for databases whose files all went in, so that no line names a
// file the disk may not keep. Without replace, a file already there is left
// as it is and keeps its unit out. why keeps the first thing that failed
// and what was left out for it.
bool installPackage(const fs::path& staged, const fs::path& root, bool replace, std::string& why) {
    const ProductProfile& profile = GetProductProfile();
    const fs::path databases = root / profile.sharedDatabaseFolder;
    const fs::path installedMapping = databases / profile.versionMappingFile;
    std::vector<Unit> units;
    std::optional<fs::path> stagedMapping;
    if (!collect(staged, root, databases, installedMapping, units, stagedMapping, why)) {
        return false;
    }
    bool ok = true;
    std::vector<std::string> failedDatabases;
    for (Unit& unit : units) {
        std::string failure;
        unit.installed = installUnit(unit, root, replace, failure);
        if (!unit.installed) {
            if (!unit.database.empty()) {
                failedDatabases.push_back(unit.database);
                failure += ", so nothing of " + platform::printable(unit.database) + " was installed";
            }
            if (ok) {
                why = failure;
            }
            ok = false;
        }
    }
    if (!stagedMapping) {
        return ok;
    }
    const auto namesFailed = [&](const DriveDatabaseRecord& record) {
        return std::any_of(failedDatabases.begin(), failedDatabases.end(), [&](const std::string& database) {
            return platform::equalsIgnoringCase(database, record.series) ||
                   (!record.baseDrive.empty() && platform::equalsIgnoringCase(database, record.baseDrive));
        });
    };
    std::vector<std::uint8_t> bytes;
    if (platform::readFile(*stagedMapping, bytes, MappingSizeLimit) != platform::ReadResult::Ok) {
        if (ok) {
            why = "cannot add it to " + platform::printable(installedMapping.string()) +
                  ": the staged lines cannot be read";
        }
        return false;
    }
    std::vector<DriveDatabaseRecord> records;
    std::vector<std::string> leftOut;
    forEachRecord(bytes, [&](const DriveDatabaseRecord& record) {
        if (namesFailed(record)) {
            leftOut.push_back(record.series + " " + record.software);
        } else {
            records.push_back(record);
        }
    });
    if (!leftOut.empty()) {
        std::string list;
        for (const std::string& software : leftOut) {
            list += (list.empty() ? "" : ", ") + software;
        }
        why += "; its version mapping line not added (" + platform::printable(list) + ")";
    }
    if (!realFolder(databases)) {
        if (ok) {
            why = "cannot make the folder " + platform::printable(databases.string());
        }
        return false;
    }
    const auto type = fs::symlink_status(installedMapping).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        if (ok) {
            why = platform::printable(installedMapping.string()) + " is no regular file";
        }
        return false;
    }
    std::string notAdded;
    if (!appendPackageLines(records, installedMapping, notAdded)) {
        if (ok) {
            why = notAdded;
        }
        return false;
    }
    return ok;
}

// Makes the folder and what is missing on its way, each made one kept on
// the disk by its parent; true when it is a folder.
bool makeFolders(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> missing;
    for (fs::path level = folder; !level.empty() && fs::symlink_status(level, ec).type() == fs::file_type::not_found;
         level = level.parent_path()) {
        missing.push_back(level);
        if (level == level.parent_path()) {
            break;
        }
    }
    fs::create_directories(folder, ec);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        syncFolder(it->parent_path());
    }
    return fs::is_directory(folder, ec);
}

// What one request does; kept says what became of a version-mapping line.
bool installStaged(const std::string& stagingFolder, const std::string& description, std::string* why,
                   LineStatus& kept) {
    std::string unused;
    std::string& whyNot = why != nullptr ? *why : unused;
    const auto fail = [&whyNot](const std::string& text) {
        whyNot = text;
        return false;
    };
    const ProductProfile& profile = GetProductProfile();
    const fs::path staged(stagingFolder);
    const fs::path root(GetCompanyCommonFilesDirectory());
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staged, ec))) {
        return fail("no staged folder " + platform::printable(staged.string()));
    }
    if (description.empty()) {
        // A line for the installed version-mapping file.
        const fs::path line = staged / profile.versionMappingFile;
        if (fs::symlink_status(line, ec).type() != fs::file_type::regular) {
            return fail("no staged line " + platform::printable(line.string()));
        }
        const fs::path folder = root / profile.sharedDatabaseFolder;
        if (!makeFolders(root)) {
            return fail("cannot make the folder " + platform::printable(root.string()));
        }
        if (!realFolder(folder)) {
            return fail("cannot make the folder " + platform::printable(folder.string()));
        }
        const fs::path installed = folder / profile.versionMappingFile;
        const auto type = fs::symlink_status(installed, ec).type();
        if (type != fs::file_type::not_found && type != fs::file_type::regular) {
            return fail(platform::printable(installed.string()) + " is no regular file");
        }
        return appendToFile(line, installed, whyNot, kept);
    }
    if (!makeFolders(root)) {
        return fail("cannot make the folder " + platform::printable(root.string()));
    }
    // A drive's database files complete an installed database, never
    // change it; a package may update what is installed.
    return installPackage(staged, root, description != DatabaseFilesDescription, whyNot);
}

std::mutex g_lineStatusMutex;
// What became of the lines of the requests that failed, by staging folder.
std::map<std::string, LineStatus> g_lineStatus;

std::mutex g_standInMutex;
std::unique_ptr<platform::LocalServiceStandIn> g_standIn;

// This run's stand-in, in the run's folder that its client reads; false,
// with why, when it cannot be there.
bool ensureStandIn(std::string& why) {
    std::string folder;
    try {
        folder = GetRunDirectory();
    } catch (const std::runtime_error& e) {
        why = std::string("No installation service: ") + e.what();
        return false;
    }
    std::lock_guard lock(g_standInMutex);
    const std::string mailslot = serviceClientSettings().mailslotName;
    if (!g_standIn || !g_standIn->listening() || g_standIn->mailslotName() != mailslot ||
        g_standIn->folder() != folder) {
        g_standIn.reset();
        g_standIn = std::make_unique<platform::LocalServiceStandIn>(
            folder, mailslot, [](const std::string& staged, const std::string& description, std::string& failure) {
                LineStatus kept = LineStatus::NotAdded;
                const bool done = installStaged(staged, description, &failure, kept);
                if (!done && kept != LineStatus::NotAdded) {
                    std::lock_guard statusLock(g_lineStatusMutex);
                    g_lineStatus[staged] = kept;
                }
                return done;
            });
    }
    if (!g_standIn->listening()) {
        why = "No installation service: cannot listen in " + folder;
        return false;
    }
    return true;
}

}  // namespace

void stopInstallationStandIn() {
    std::lock_guard lock(g_standInMutex);
    g_standIn.reset();
}

bool installStagedFolder(const std::string& stagingFolder, const std::string& description, std::string* why) {
    LineStatus kept = LineStatus::NotAdded;
    return installStaged(stagingFolder, description, why, kept);
}

bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description, std::string& why) {
    return ensureStandIn(why) && SendServiceRequest(stagingFolder, description, &why);
}

LineStatus sendMappingLine(const std::string& stagingFolder, std::string& why) {
    if (sendInstallationRequest(stagingFolder, "", why)) {
        return LineStatus::Added;
    }
    // The stand-in serves this process: what it did with this folder's line
    // is here, whatever the reply's text.
    std::lock_guard lock(g_lineStatusMutex);
    const auto found = g_lineStatus.find(stagingFolder);
    const LineStatus status = found != g_lineStatus.end() ? found->second : LineStatus::NotAdded;
    if (found != g_lineStatus.end()) {
        g_lineStatus.erase(found);
    }
    return status;
}

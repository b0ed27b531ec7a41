#include "projshell/Persona/InstallService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "platform/FileSystem.h"
#include "platform/LocalServiceStandIn.h"
#include "platform/Utf.h"
#include "projshell/Persona/MappingFile.h"
#include "projshell/Persona/WellspringDatabasesManager.h"

namespace fs = std::filesystem;

namespace {

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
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
    std::ifstream in(file, std::ios::binary);
    in.read(magic, 4);
    return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The target folder, made level by level; false when a level is a link or
// no folder.
bool realFolder(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
        return fs::create_directory(folder, ec) || fs::is_directory(fs::symlink_status(folder, ec));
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
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(64 * 1024);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0 && !writer.write(buffer.data(), static_cast<std::size_t>(in.gcount()))) {
                return false;
            }
        }
        return in.eof();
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
    platform::FileSystem& sys = platform::fileSystem();
    const int fd = platform::openRegularFile(target, O_NOFOLLOW).release();
    if (fd < 0) {
        return false;
    }
    struct stat same {};
    char last = 0;
    const bool ends = ::fstat(fd, &same) == 0 && same.st_dev == info.st_dev && same.st_ino == info.st_ino &&
                      same.st_size > 0 && ::pread(fd, &last, 1, same.st_size - 1) == 1 && last == '\n';
    sys.close(fd);
    return ends;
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
bool appendToFile(const fs::path& from, const fs::path& target, std::string& why) {
    const std::string where = "cannot add it to " + platform::printable(target.string()) + ": ";
    std::vector<std::uint8_t> lines;
    if (platform::readFile(from, lines) != platform::ReadResult::Ok) {
        why = where + "the staged lines cannot be read";
        return false;
    }
    platform::FileSystem& sys = platform::fileSystem();
    constexpr int Flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = sys.open(target.c_str(), Flags, 0);
        if (fd < 0 && errno == ENOENT) {
            fd = sys.open(target.c_str(), Flags | O_CREAT | O_EXCL, 0666);
            created = fd >= 0;
        }
        if (fd < 0 && errno != ENOENT && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        std::string notReplaced;
        if (error == EACCES && installFile(from, target, true, &notReplaced)) {
            return true;
        }
        why = where + std::strerror(error) +
              (error != EACCES              ? ""
               : notReplaced.empty() ? ", and it cannot be replaced"
                                     : ", and it cannot be replaced: " + notReplaced);
        return false;
    }
    const auto fail = [&](const std::string& text) {
        sys.close(fd);
        why = where + text;
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail("it is no regular file");
    }
    // Another name of the file may be another's doing, who may write the
    // folder: a hard link to a file of this user's, which the line would
    // then go into. Such a file is replaced, its other names kept as they are.
    if (info.st_nlink > 1 && othersMayWrite(target.parent_path())) {
        sys.close(fd);
        std::string notReplaced;
        if (installFile(from, target, true, &notReplaced)) {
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
        sys.close(fd);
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
        const ssize_t written = sys.write(fd, lines.data(), lines.size());
        if (written < 0) {
            return fail(std::strerror(errno));
        }
        if (static_cast<std::size_t>(written) < lines.size()) {
            const std::string cut =
                "the disk took " + std::to_string(written) + " of " + std::to_string(lines.size()) + " bytes";
            if (written == 0) {
                return fail(cut);
            }
            return fail(cut + (blankInPlace(fd, static_cast<std::size_t>(written)) ? ", blanked" : ", left cut"));
        }
    }
    if (sys.fsync(fd) != 0) {
        // The line is in the file, and later runs read it: a retry would
        // add it twice.
        const std::string error = std::strerror(errno);
        sys.close(fd);
        why = std::string(LineWrittenButMayNotBeKept) + platform::printable(target.string()) +
              " but may not be kept: " + error;
        return false;
    }
    sys.close(fd);
    if (created) {
        // A new file's name is kept on the disk by its folder.
        const int folder = sys.open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder >= 0) {
            sys.fsync(folder);
            sys.close(folder);
        }
    }
    return true;
}

// Appends to the installed version-mapping file the lines of a package's
// one that are records of software the installed file does not map yet,
// as a drive's database install appends its line: a later line for a
// software would take the place of the installed one for some readers.
bool appendPackageLines(const fs::path& from, const fs::path& installed, std::string& why) {
    const std::string where = "cannot add it to " + platform::printable(installed.string()) + ": ";
    std::vector<std::uint8_t> staged;
    if (platform::readFile(from, staged, MappingSizeLimit) != platform::ReadResult::Ok) {
        why = where + "the staged lines cannot be read";
        return false;
    }
    const MappingFileBytes old = readMappingFile(installed);
    if (old.result == MappingFileBytes::Result::Refused) {
        why = where + old.why;
        return false;
    }
    std::set<std::pair<std::string, std::string>> known;
    std::string lines;
    const auto eachRecord = [](const std::vector<std::uint8_t>& bytes, const auto& take) {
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
    };
    eachRecord(old.bytes, [&](const DriveDatabaseRecord& record) { known.emplace(record.series, record.software); });
    eachRecord(staged, [&](const DriveDatabaseRecord& record) {
        if (known.emplace(record.series, record.software).second) {
            lines += CWellspringDriveMapping::toKeyString(record);
        }
    });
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
    return appendToFile(folder->path() + name, installed, why);
}

// Copies what it can; `why` keeps the first thing it could not. Without
// replace, a file already there is left as it is and counts as one that
// could not be copied.
bool copyTree(const fs::path& from, const fs::path& to, std::string& why, bool replace,
              const fs::path& installedMapping) {
    const auto fail = [&why](const std::string& text) {
        if (why.empty()) {
            why = text;
        }
        return false;
    };
    if (!realFolder(to)) {
        return fail("cannot make the folder " + platform::printable(to.string()));
    }
    std::error_code ec;
    bool ok = true;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto type = it->symlink_status(ec).type();
        if (!isPlainName(name)) {
            continue;
        }
        if (type == fs::file_type::directory) {
            ok = copyTree(it->path(), to / name, why, replace, installedMapping) && ok;
        } else if (type == fs::file_type::regular && !isServerModule(it->path())) {
            const fs::path target = to / name;
            const auto targetType = fs::symlink_status(target, ec).type();
            if (targetType != fs::file_type::not_found && targetType != fs::file_type::regular) {
                ok = fail(platform::printable(target.string()) + " is no regular file");
                continue;
            }
            if (target == installedMapping) {
                // Never replaced whole: other drives' lines are in it.
                std::string notAdded;
                if (!appendPackageLines(it->path(), target, notAdded)) {
                    ok = fail(notAdded);
                }
                continue;
            }
            if (targetType != fs::file_type::not_found && !replace) {
                ok = fail(platform::printable(target.string()) + " is installed already");
                continue;
            }
            if (!installFile(it->path(), target)) {
                ok = fail("cannot write " + platform::printable(target.string()));
            }
        }
    }
    if (ec) {
        return fail("cannot read the staged folder " + platform::printable(from.string()) + ": " + ec.message());
    }
    return ok;
}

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
                return installStagedFolder(staged, description, &failure);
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
        if (!fs::create_directories(root, ec) && !fs::is_directory(root, ec)) {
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
        return appendToFile(line, installed, whyNot);
    }
    fs::create_directories(root, ec);
    // A drive's database files complete an installed database, never
    // change it; a package may update what is installed.
    return copyTree(staged, root, whyNot, description != DatabaseFilesDescription,
                    root / profile.sharedDatabaseFolder / profile.versionMappingFile);
}

bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description, std::string& why) {
    return ensureStandIn(why) && SendServiceRequest(stagingFolder, description, &why);
}

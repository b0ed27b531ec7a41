#include "projshell/Persona/InstallService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/ServiceClient.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/LocalServiceStandIn.h"
#include "platform/Ownership.h"
#include "platform/Utf.h"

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
// when appending: a run ended at any point leaves the old file or the new
// one, never a cut one. A link at the target was refused by the caller.
bool installFile(const fs::path& from, const fs::path& target, bool append = false) {
    platform::AtomicWriter writer(target, {.followLink = false});
    if (writer.open() != platform::WriteResult::Ok) {
        return false;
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
    std::error_code ec;
    if (append && fs::exists(fs::symlink_status(target, ec)) && !copy(target)) {
        return false;
    }
    return copy(from) && writer.commit() == platform::WriteResult::Ok;
}

// Appends to a file shared by every run are made one at a time: each
// writes the old bytes and its line to a new file, so two at once would
// lose one line. The lock is a write lock on the file itself, which only
// who may write the file can take (a lock anyone who may read could take
// would let any user stall every run's append); the file is replaced, so a
// lock taken on a file replaced meanwhile is taken again on the new one. A
// missing file is made empty to carry it. A lock another holds past the
// wait fails the append, and where the file system takes no lock the
// append goes on unlocked.
class FileAppendLock {
public:
    explicit FileAppendLock(const fs::path& file) {
        platform::FileSystem& sys = platform::fileSystem();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            m_fd = sys.open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            if (m_fd < 0) {
                // A file of another's that this user may replace but not
                // write: appended unlocked, as before.
                m_mayAppend = errno == EACCES;
                return;
            }
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (::fcntl(m_fd, F_OFD_SETLK, &lock) == 0) {
                if (platform::standsAt(m_fd, file)) {
                    m_mayAppend = true;
                    return;
                }
            } else if (errno != EAGAIN && errno != EACCES) {
                m_mayAppend = true;
                return;
            }
            sys.close(m_fd);
            m_fd = -1;
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FileAppendLock() {
        if (m_fd >= 0) {
            platform::fileSystem().close(m_fd);
        }
    }
    FileAppendLock(const FileAppendLock&) = delete;
    FileAppendLock& operator=(const FileAppendLock&) = delete;

    // False when the file cannot be opened for writing or another held it
    // past the wait.
    bool mayAppend() const noexcept { return m_mayAppend; }

private:
    int m_fd = -1;
    bool m_mayAppend = false;
};

bool copyTree(const fs::path& from, const fs::path& to) {
    if (!realFolder(to)) {
        return false;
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
            ok = copyTree(it->path(), to / name) && ok;
        } else if (type == fs::file_type::regular && !isServerModule(it->path())) {
            const fs::path target = to / name;
            const auto targetType = fs::symlink_status(target, ec).type();
            if (targetType != fs::file_type::not_found && targetType != fs::file_type::regular) {
                ok = false;
                continue;
            }
            ok = installFile(it->path(), target) && ok;
        }
    }
    return ok && !ec;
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
    const ProductProfile& profile = GetProductProfile();
    const fs::path staged(stagingFolder);
    const fs::path root(GetCompanyCommonFilesDirectory());
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staged, ec))) {
        return false;
    }
    if (description.empty()) {
        // A line for the installed version-mapping file.
        const fs::path line = staged / profile.versionMappingFile;
        if (fs::symlink_status(line, ec).type() != fs::file_type::regular) {
            return false;
        }
        const fs::path folder = root / profile.sharedDatabaseFolder;
        if (!fs::create_directories(root, ec) && !fs::is_directory(root, ec)) {
            return false;
        }
        if (!realFolder(folder)) {
            return false;
        }
        const fs::path installed = folder / profile.versionMappingFile;
        const auto type = fs::symlink_status(installed, ec).type();
        if (type != fs::file_type::not_found && type != fs::file_type::regular) {
            return false;
        }
        const FileAppendLock lock(installed);
        if (lock.mayAppend() && installFile(line, installed, true)) {
            return true;
        }
        if (why != nullptr) {
            *why = "cannot add it to " + installed.string() + ": " + std::strerror(errno);
        }
        return false;
    }
    fs::create_directories(root, ec);
    return copyTree(staged, root);
}

bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description, std::string* why) {
    std::string noService;
    if (!ensureStandIn(noService)) {
        if (why != nullptr) {
            *why = noService;
        } else {
            std::cerr << platform::printable(noService) << std::endl;
        }
        return false;
    }
    return SendServiceRequest(stagingFolder, description, why);
}

#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/LinkRule.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_counter{0};

constexpr const char* TempMark = ".~";
constexpr const char* TempEnd = ".tmp";

bool allDigits(std::string_view s) {
    if (s.empty() || s.size() > 18) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Whether entry is a name "<name>.~<pid>-<n>.tmp". The pid only tells a
// reader who made it: whether its maker still writes it is told by the lock
// it holds (platform/Ownership.h), which a process of another pid
// namespace, where the number names another process or none, holds too.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::string head = std::string(name) + TempMark;
    if (!entry.starts_with(head) || !entry.ends_with(TempEnd)) {
        return false;
    }
    const std::string_view middle = entry.substr(head.size(), entry.size() - head.size() - 4);
    const std::size_t dash = middle.find('-');
    return dash != std::string_view::npos && allDigits(middle.substr(0, dash)) && allDigits(middle.substr(dash + 1));
}

void syncFolder(const fs::path& folder) {
    FileSystem& sys = fileSystem();
    const int fd = sys.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        // The file already holds the new content: a folder that cannot be
        // synced makes the save no less complete, so it is not reported.
        sys.fsync(fd);
        sys.close(fd);
    }
}

// The part of a file name its temporaries start with: the whole name, or
// its first bytes when the name is so long that a temporary named after all
// of it would pass the file system's 255-byte limit. The cut falls before a
// UTF-8 character it would split (a file system that takes only UTF-8 names
// refuses a lone lead byte); a name that is no UTF-8 there is cut at the
// limit.
constexpr std::size_t LongestTempStem = 200;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string tempStem(const std::string& name) {
    if (name.size() <= LongestTempStem) {
        return name;
    }
    std::size_t cut = LongestTempStem;
    while (cut > LongestTempStem - 3 && isContinuationByte(name[cut])) {
        --cut;
    }
    return name.substr(0, isContinuationByte(name[cut]) ? LongestTempStem : cut);
}

// Held shared by a commit while it renames and by an InPlaceChange, and
// for good by holdFileReplacements.
std::shared_mutex& replacementGate() {
    static std::shared_mutex gate;
    return gate;
}

}  // namespace

fs::path temporaryName(const fs::path& target) {
    return target.parent_path() / (tempStem(target.filename().string()) + TempMark + std::to_string(::getpid()) +
                                   "-" + std::to_string(g_counter++) + TempEnd);
}

namespace {

// Stale temporaries of the folders this process has looked through, by the
// name of their file; a folder is looked through once, at its first save, so
// many saves into one folder do not read it again each time. A folder is
// known by its path and its inode, so a new folder that reuses either one is
// looked through anew.
struct FolderKey {
    std::string path;
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderKey&) const = default;
};

struct StaleTemporaries {
    std::mutex mutex;
    std::map<FolderKey, std::map<std::string, std::vector<std::string>>> byFolder;
};

StaleTemporaries& staleTemporaries() {
    static StaleTemporaries stale;
    return stale;
}

std::map<std::string, std::vector<std::string>> scanForStaleTemporaries(const fs::path& folder) {
    std::map<std::string, std::vector<std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const std::size_t mark = entry.rfind(TempMark);
        if (mark == std::string::npos || mark == 0) {
            continue;
        }
        const std::string name = entry.substr(0, mark);
        if (isTemporaryOf(entry, name) && isUnowned(folder / entry, OwnedKind::File)) {
            found[name].push_back(entry);
        }
    }
    return found;
}

}  // namespace

void removeStaleTemporaries(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        return;
    }
    StaleTemporaries& stale = staleTemporaries();
    const std::lock_guard lock(stale.mutex);
    std::error_code ec;
    FolderKey key{fs::absolute(folder, ec).lexically_normal().string(), folderInfo.st_dev, folderInfo.st_ino};
    auto seen = stale.byFolder.find(key);
    if (seen == stale.byFolder.end()) {
        seen = stale.byFolder.emplace(std::move(key), scanForStaleTemporaries(folder)).first;
    }
    const auto ofTarget = seen->second.find(tempStem(target.filename().string()));
    if (ofTarget == seen->second.end()) {
        return;
    }
    for (const std::string& entry : ofTarget->second) {
        // Only names are kept: the folder may be reached another way by now.
        // Tested again: a writer may have taken it up since the look.
        removeUnowned(folder / entry, OwnedKind::File);
    }
    seen->second.erase(ofTarget);
}

namespace {

// As many links as the kernel follows in one path.
constexpr int MostHops = 40;

enum class LinkEnd { Unchanged, Resolved, Refused };

struct FolderHandle {
    int fd;
    ~FolderHandle() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Follows a link at path hop by hop, as an open would, each hop under the
// kernel's rule for shared folders (platform/LinkRule.h): the folder of a
// hop is opened once, and the owner checked is that of the link read
// through it. Resolved: path is the name the chain ends in. Unchanged: no link, or a chain that ends nowhere (replaced
// itself). Refused: errno is EACCES, as the kernel says it.
LinkEnd followLinks(fs::path& path) {
    fs::path at = path;
    for (int hop = 0; hop <= MostHops; ++hop) {
        const fs::path folder = at.parent_path().empty() ? fs::path(".") : at.parent_path();
        const fs::path name = at.filename();
        if (name.empty() && hop > 0) {
            // A body ending in '/' names a folder: kept so, the save is
            // refused as the kernel would refuse it.
            path = at;
            return LinkEnd::Resolved;
        }
        const FolderHandle dir{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        struct stat link {};
        if (name.empty() || dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            return LinkEnd::Unchanged;
        }
        if (!S_ISLNK(link.st_mode)) {
            if (hop == 0) {
                return LinkEnd::Unchanged;
            }
            std::error_code ec;
            const fs::path real = fs::canonical(folder, ec);
            path = ec ? at : real / name;
            return LinkEnd::Resolved;
        }
        struct stat folderInfo {};
        if (::fstat(dir.fd, &folderInfo) != 0 || !mayFollowLink(folderInfo, link)) {
            errno = EACCES;
            return LinkEnd::Refused;
        }
        std::string body(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(dir.fd, name.c_str(), body.data(), body.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= body.size()) {
            return LinkEnd::Unchanged;
        }
        body.resize(static_cast<std::size_t>(length));
        at = folder / fs::path(body);  // an absolute body replaces the folder
    }
    return LinkEnd::Unchanged;
}

}  // namespace

AtomicWriter::AtomicWriter(fs::path target, AtomicOptions options) : m_path(std::move(target)), m_options(options) {}

AtomicWriter::~AtomicWriter() { discard(); }

void AtomicWriter::discard() {
    const int saved = errno;
    // Removed while still held, so no sweep meets it unheld.
    if (!m_temp.empty()) {
        fileSystem().unlink(m_temp.c_str());
        forgetLiveTemporary(m_temp);
        m_temp.clear();
    }
    if (m_fd >= 0) {
        fileSystem().close(m_fd);
        m_fd = -1;
    }
    releaseLock();
    errno = saved;
}

WriteResult AtomicWriter::open() {
    discard();
    m_ok = true;
    // A dangling link is replaced itself, as editors do.
    if (m_options.followLink && followLinks(m_path) == LinkEnd::Refused) {
        return WriteResult::OpenFailed;
    }
    struct stat existing {};
    const bool exists = ::lstat(m_path.c_str(), &existing) == 0;
    if (!exists && errno == ENAMETOOLONG) {
        // No name the file system takes: refused before any byte is written.
        return WriteResult::OpenFailed;
    }
    // Only a file (or a link where it is replaced itself) gives way to the
    // new one: a device, pipe, socket or folder is left as it is.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return WriteResult::OpenFailed;
    }
    removeStaleTemporaries(m_path);

    const bool keep = m_options.keepAttributes && exists && S_ISREG(existing.st_mode);
    const bool otherOwner = keep && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid());
    // Created with the final mode (the umask may narrow it; fchmod below
    // widens it back), so the new content is never readable by more users
    // than the old. While another owner is carried over, 0600 until then.
    const mode_t mode = !keep ? 0666 : otherOwner ? 0600 : (existing.st_mode & 0777);

    FileSystem& sys = fileSystem();
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const fs::path temp = temporaryName(m_path);
        // Open for writing, which a lock needs where flock is a byte-range
        // lock; unmarked where the file system takes no lock.
        m_fd = createLiveTemporary(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd >= 0 && claimOwnership(m_fd, temp) == Claim::Gone) {
            // Taken by a sweep before it was marked: another name.
            forgetLiveTemporary(temp);
            sys.close(m_fd);
            m_fd = -1;
        } else if (m_fd >= 0) {
            m_temp = temp;
        } else if (errno != EEXIST) {
            return WriteResult::OpenFailed;
        }
    }
    if (m_fd < 0) {
        return WriteResult::OpenFailed;
    }
    if (keep) {
        // Only the owner may change; a group the user belongs to is still
        // worth keeping when the owner cannot be.
        if (otherOwner && ::fchown(m_fd, existing.st_uid, existing.st_gid) != 0) {
            [[maybe_unused]] const int rc = ::fchown(m_fd, static_cast<uid_t>(-1), existing.st_gid);
        }
        if (::fchmod(m_fd, existing.st_mode & 07777) != 0) {
            m_ok = false;
        }
    }
    return WriteResult::Ok;
}

bool AtomicWriter::write(const void* bytes, std::size_t count) {
    if (m_fd < 0) {
        m_ok = false;
    }
    if (m_ok && !writeAll(m_fd, bytes, count)) {
        m_ok = false;
    }
    return m_ok;
}

bool AtomicWriter::writeAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    if (m_fd < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        m_ok = false;
    }
    if (m_ok && !writeAllAt(m_fd, bytes, count, static_cast<off_t>(offset))) {
        m_ok = false;
    }
    return m_ok;
}

WriteResult AtomicWriter::commit() {
    if (m_fd < 0) {
        return WriteResult::WriteFailed;
    }
    FileSystem& sys = fileSystem();
    bool ok = m_ok && (!m_options.durable || sys.fsync(m_fd) == 0);
    // The lock goes with the last descriptor: a copy keeps the temporary
    // marked as this writer's until it is renamed.
    m_lockFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    const int fd = m_fd;
    m_fd = -1;
    ok = (sys.close(fd) == 0) && ok;
    if (!ok) {
        discard();
        return WriteResult::WriteFailed;
    }
    {
        const std::shared_lock replacing(replacementGate());
        if (sys.rename(m_temp.c_str(), m_path.c_str()) != 0) {
            discard();
            return WriteResult::RenameFailed;
        }
    }
    releaseLock();
    forgetLiveTemporary(m_temp);
    m_temp.clear();
    if (m_options.durable) {
        syncFolder(m_path.parent_path());
    }
    return WriteResult::Ok;
}

void AtomicWriter::releaseLock() {
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void holdFileReplacements() { replacementGate().lock(); }

InPlaceChange::InPlaceChange() { replacementGate().lock_shared(); }

InPlaceChange::~InPlaceChange() { replacementGate().unlock_shared(); }

WriteResult writeFileAtomically(const fs::path& target, const void* bytes, std::size_t count,
                                AtomicOptions options) {
    AtomicWriter writer(target, options);
    if (const WriteResult r = writer.open(); r != WriteResult::Ok) {
        return r;
    }
    writer.write(bytes, count);
    return writer.commit();
}

}  // namespace platform

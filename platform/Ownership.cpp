#include "platform/Ownership.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int OpenCommon = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lockWaiting(int fd) {
    int rc = 0;
    while ((rc = fileSystem().flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return rc;
}

// False when the object open at fd was removed or no longer stands at path.
bool stillThere(int fd, const fs::path& path) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0 || !standsAt(fd, path)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// Whether the object open at fd is the one named name in the folder open at
// folderFd (no link followed).
bool standsIn(int fd, int folderFd, const std::string& name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameObject(opened, named);
}

// A descriptor (O_CLOEXEC) of the object at path that a lock can be taken
// on, or -1 when it cannot be opened or is not of the kind. A file is
// opened for writing where the user may (nothing is written), else for
// reading; a link is never followed.
int openOwned(const fs::path& path, OwnedKind kind) {
    FileSystem& sys = fileSystem();
    int fd = -1;
    if (kind == OwnedKind::Folder) {
        fd = sys.open(path.c_str(), O_RDONLY | O_DIRECTORY | OpenCommon, 0);
    } else {
        // Open for writing where possible: a file system that carries out
        // flock as a byte-range lock locks only such a descriptor.
        fd = sys.open(path.c_str(), O_WRONLY | OpenCommon, 0);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
            fd = sys.open(path.c_str(), O_RDONLY | OpenCommon, 0);
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !(kind == OwnedKind::Folder ? S_ISDIR(opened.st_mode) : S_ISREG(opened.st_mode))) {
        sys.close(fd);
        return -1;
    }
    return fd;
}

// A lock taken by a sweep: on the object itself, or on the mark file of a
// folder that cannot be locked itself.
struct Held {
    int fd = -1;
    int markFd = -1;
    explicit operator bool() const { return fd >= 0; }
    void close() {
        if (markFd >= 0) {
            fileSystem().close(markFd);
        }
        if (fd >= 0) {
            fileSystem().close(fd);
        }
        fd = markFd = -1;
    }
};

// The mark file of the folder open at folderFd, locked without waiting, or
// -1 when there is none, it is no regular file or somebody holds it.
int lockFolderMark(int folderFd) {
    FileSystem& sys = fileSystem();
    const int fd = sys.openat(folderFd, FolderMarkName, O_WRONLY | OpenCommon, 0);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        sys.close(fd);
        return -1;
    }
    return fd;
}

// The object at path, locked by this call, when it is of the kind and
// still stands there; else nothing (all closed).
Held lockUnowned(const fs::path& path, OwnedKind kind) {
    Held held;
    held.fd = openOwned(path, kind);
    if (held.fd < 0) {
        return held;
    }
    if (fileSystem().flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by its owner, or no lock here: a folder may still carry
        // its mark on a file inside.
        const bool lockable = errno == EWOULDBLOCK || errno == EINTR;
        if (kind == OwnedKind::File || lockable || (held.markFd = lockFolderMark(held.fd)) < 0) {
            held.close();
            return held;
        }
    }
    if (!standsAt(held.fd, path)) {
        held.close();
    }
    return held;
}

}  // namespace

bool standsAt(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameObject(opened, named);
}

Claim claimOwnership(int fd, const fs::path& path) {
    const bool locked = lockWaiting(fd) == 0;
    // Whatever the lock gave, a removed object is gone.
    if (!stillThere(fd, path)) {
        return Claim::Gone;
    }
    return locked ? Claim::Claimed : Claim::Unmarked;
}

Claim claimOwnershipAt(int fd, int folderFd, const std::string& name) {
    const bool locked = lockWaiting(fd) == 0;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0 || !standsIn(fd, folderFd, name)) {
        errno = ENOENT;
        return Claim::Gone;
    }
    return locked ? Claim::Claimed : Claim::Unmarked;
}

Claim claimFolderOwnership(int fd, const fs::path& path, int& markFd) {
    markFd = -1;
    if (lockWaiting(fd) == 0) {
        return stillThere(fd, path) ? Claim::Claimed : Claim::Gone;
    }
    if (!stillThere(fd, path)) {
        return Claim::Gone;
    }
    const fs::path mark = path / FolderMarkName;
    FileSystem& sys = fileSystem();
    const int markOpen = sys.open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (markOpen < 0) {
        // Removed by a sweep in between, or nothing can be made in it.
        return stillThere(fd, path) ? Claim::Unmarked : Claim::Gone;
    }
    const Claim claim = claimOwnership(markOpen, mark);
    if (claim == Claim::Claimed && stillThere(fd, path)) {
        markFd = markOpen;
        return Claim::Claimed;
    }
    if (claim == Claim::Unmarked) {
        sys.unlink(mark.c_str());
    }
    sys.close(markOpen);
    return claim == Claim::Unmarked ? Claim::Unmarked : Claim::Gone;
}

bool isUnowned(const fs::path& path, OwnedKind kind) {
    Held held = lockUnowned(path, kind);
    const bool unowned = static_cast<bool>(held);
    held.close();
    return unowned;
}

bool removeUnowned(const fs::path& path, OwnedKind kind) {
    Held held = lockUnowned(path, kind);
    if (!held) {
        return false;
    }
    bool removed = false;
    if (kind == OwnedKind::Folder) {
        removed = removeTree(path);
    } else {
        removed = fileSystem().unlink(path.c_str()) == 0;
    }
    held.close();
    return removed;
}

bool removeOwnUnownedAt(int folderFd, const std::string& name) {
    const auto ownLeftover = [](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    };
    // Looked at first, so nothing else is even opened.
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !ownLeftover(named)) {
        return false;
    }
    FileSystem& sys = fileSystem();
    int fd = sys.openat(folderFd, name.c_str(), O_WRONLY | OpenCommon, 0);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fd = sys.openat(folderFd, name.c_str(), O_RDONLY | OpenCommon, 0);
    }
    if (fd < 0) {
        return false;
    }
    struct stat opened {};
    const bool removed = ::fstat(fd, &opened) == 0 && ownLeftover(opened) && sys.flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         standsIn(fd, folderFd, name) && sys.unlinkat(folderFd, name.c_str(), 0) == 0;
    sys.close(fd);
    return removed;
}

std::optional<std::vector<gid_t>> accountGroups(uid_t uid) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || found == nullptr) {
        return std::nullopt;
    }
    const std::string name = entry.pw_name;
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(name.c_str(), entry.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        if (count <= static_cast<int>(groups.size())) {
            return std::nullopt;
        }
        groups.resize(static_cast<std::size_t>(count));
    }
    return std::nullopt;
}

}  // namespace platform

#include "platform/Ownership.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The object open at fd, locked by this call, when it is of the kind and
// still stands at path; else -1 (closed).
int lockUnowned(const fs::path& path, OwnedKind kind) {
    const int fd = openOwned(path, kind);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !standsAt(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int openOwned(const fs::path& path, OwnedKind kind) {
    const int common = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    if (kind == OwnedKind::Folder) {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | common);
    } else {
        fd = ::open(path.c_str(), O_RDONLY | common);
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path.c_str(), O_WRONLY | common);
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !(kind == OwnedKind::Folder ? S_ISDIR(opened.st_mode) : S_ISREG(opened.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool standsAt(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameObject(opened, named);
}

bool claimOwnership(int fd, const fs::path& path) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0 ||
        !sameObject(opened, named)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

bool isUnowned(const fs::path& path, OwnedKind kind) {
    const int fd = lockUnowned(path, kind);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool removeUnowned(const fs::path& path, OwnedKind kind) {
    const int fd = lockUnowned(path, kind);
    if (fd < 0) {
        return false;
    }
    std::error_code ec;
    bool removed = false;
    if (kind == OwnedKind::Folder) {
        fs::remove_all(path, ec);
        removed = !ec;
    } else {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace platform

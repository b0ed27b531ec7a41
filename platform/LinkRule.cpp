#include "platform/LinkRule.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A folder opened for reading where it may be read, else only as a place.
FileDescriptor openFolder(int at, const fs::path& folder) {
    FileSystem& sys = fileSystem();
    const char* name = folder.empty() ? "." : folder.c_str();
    FileDescriptor fd(sys.openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd && errno == EACCES) {
        fd.reset(sys.openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    }
    return fd;
}

bool namesAFolder(const fs::path& name) { return name.empty() || name == "." || name == ".."; }

// A folder on the way, opened only as a place and closed directly: a look,
// as fstatat is, not a step of the save.
class Place {
public:
    explicit Place(int fd = -1) noexcept : m_fd(fd) {}
    ~Place() { reset(-1); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    int get() const noexcept { return m_fd; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    void reset(int fd) noexcept {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

constexpr int PlaceFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder path names from the folder at `at` (AT_FDCWD: the working
// folder) one name at a time, never letting the kernel follow a link: a link
// on the way is read and followed here, only where mayFollowLink allows it
// in the folder it lies in. ".." is the parent of the folder reached, as the
// kernel takes it after a link. links counts the links followed, up to
// MostHops. A place (O_PATH), or -1 with errno.
int walkToFolder(int at, const std::string& path, int& links) {
    const bool absolute = path.starts_with('/');
    Place place(::openat(absolute ? AT_FDCWD : at, absolute ? "/" : ".", PlaceFlags));
    std::string rest = path;
    while (place.get() >= 0 && !rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest.erase(0, slash == std::string::npos ? slash : slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        const int next = ::openat(place.get(), name.c_str(), PlaceFlags);
        if (next >= 0) {
            place.reset(next);
            continue;
        }
        struct stat link {};
        if ((errno != ENOTDIR && errno != ELOOP) ||
            ::fstatat(place.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            return -1;
        }
        struct stat folder {};
        if (!S_ISLNK(link.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (links == MostHops) {
            errno = ELOOP;
            return -1;
        }
        ++links;
        if (::fstat(place.get(), &folder) != 0) {
            return -1;
        }
        if (!mayFollowLink(folder, link)) {
            errno = EACCES;
            return -1;
        }
        std::string body(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(place.get(), name.c_str(), body.data(), body.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= body.size()) {
            if (length >= 0) {
                errno = length == 0 ? ENOENT : ENAMETOOLONG;
            }
            return -1;
        }
        body.resize(static_cast<std::size_t>(length));
        if (body.starts_with('/')) {
            place.reset(::openat(AT_FDCWD, "/", PlaceFlags));
        }
        rest = rest.empty() ? body : body + '/' + rest;
    }
    return place.release();
}

// The folder path names from `at` (AT_FDCWD: the working folder), opened as
// openFolder opens it, when it is the folder walkToFolder reaches: where a
// link on the way is one the rule refuses, or the two differ (a folder
// swapped meanwhile, EAGAIN), none.
FileDescriptor openFolderOnTheWay(int at, const fs::path& path, int& links) {
    FileDescriptor fd = openFolder(at, path);
    if (!fd) {
        return fd;
    }
    const Place place(walkToFolder(at, path.native(), links));
    struct stat opened {};
    struct stat walked {};
    if (place.get() >= 0 && ::fstat(fd.get(), &opened) == 0 && ::fstat(place.get(), &walked) == 0 &&
        opened.st_dev == walked.st_dev && opened.st_ino == walked.st_ino) {
        return fd;
    }
    const int error = place.get() >= 0 ? EAGAIN : errno;
    fd.reset();
    errno = error;
    return fd;
}

}  // namespace

bool findFinalName(const fs::path& path, bool follow, FinalName& out) {
    // The kernel would take the name only up to the byte: no such file.
    if (path.native().find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    fs::path folderPath = path.parent_path();
    fs::path name = path.filename();
    if (namesAFolder(name)) {
        errno = EISDIR;
        return false;
    }
    int links = 0;
    FileDescriptor folder = openFolderOnTheWay(AT_FDCWD, folderPath, links);
    if (!folder) {
        return false;
    }
    // The first name, replaced itself when the chain ends nowhere.
    FinalName first{FileDescriptor(), name.string(), path};
    for (int hop = 0;; ++hop) {
        struct stat link {};
        if (::fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            if (hop > 0) {
                out = std::move(first);
                return true;
            }
            break;
        }
        if (!follow || !S_ISLNK(link.st_mode)) {
            break;
        }
        if (links == MostHops) {
            errno = ELOOP;
            return false;
        }
        ++links;
        struct stat folderInfo {};
        if (::fstat(folder.get(), &folderInfo) != 0) {
            return false;
        }
        if (!mayFollowLink(folderInfo, link)) {
            errno = EACCES;
            return false;
        }
        std::string body(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), body.data(), body.size());
        if (length < 0) {
            return false;
        }
        if (length == 0 || static_cast<std::size_t>(length) >= body.size()) {
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        body.resize(static_cast<std::size_t>(length));
        const fs::path text(body);
        if (namesAFolder(text.filename())) {
            // A text ending in '/' names a folder, as the kernel takes it.
            errno = EISDIR;
            return false;
        }
        if (hop == 0) {
            first.folder = std::move(folder);
            folder = FileDescriptor(::fcntl(first.folder.get(), F_DUPFD_CLOEXEC, 0));
            if (!folder) {
                return false;
            }
        }
        if (text.has_parent_path()) {
            FileDescriptor next =
                openFolderOnTheWay(text.is_absolute() ? AT_FDCWD : folder.get(), text.parent_path(), links);
            if (!next) {
                return false;
            }
            folder = std::move(next);
            folderPath = text.is_absolute() ? text.parent_path() : folderPath / text.parent_path();
        }
        name = text.filename();
    }
    out.folder = std::move(folder);
    out.name = name.string();
    out.path = folderPath / name;
    return true;
}

}  // namespace platform

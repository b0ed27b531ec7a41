#include "platform/LinkRule.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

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

}  // namespace

bool findFinalName(const fs::path& path, bool follow, FinalName& out) {
    fs::path folderPath = path.parent_path();
    fs::path name = path.filename();
    if (namesAFolder(name)) {
        errno = EISDIR;
        return false;
    }
    FileDescriptor folder = openFolder(AT_FDCWD, folderPath);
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
        if (hop == MostHops) {
            errno = ELOOP;
            return false;
        }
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
            FileDescriptor next = openFolder(text.is_absolute() ? AT_FDCWD : folder.get(), text.parent_path());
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

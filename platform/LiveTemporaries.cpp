#include "platform/LiveTemporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A temporary, and a copy of the descriptor of the folder it was made in
// (-1 for one made by path): removed there, so a folder on the way swapped
// meanwhile does not keep it from going. Copied and closed directly, as
// bookkeeping, not through the seam.
struct Entry {
    fs::path path;
    int folder;
};

struct Live {
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Never destroyed: the ending path may run while static objects go.
Live& live() {
    static Live* temporaries = new Live;
    return *temporaries;
}

}  // namespace

int createLiveTemporary(const fs::path& path, int flags, mode_t mode) {
    return createLiveTemporaryAt(AT_FDCWD, path, flags, mode);
}

int createLiveTemporaryAt(int folderFd, const fs::path& path, int flags, mode_t mode) {
    Live& temporaries = live();
    const std::lock_guard lock(temporaries.mutex);
    // Room and name first: once the file is made, noting it cannot fail.
    temporaries.entries.reserve(temporaries.entries.size() + 1);
    Entry noted{path, folderFd == AT_FDCWD ? -1 : ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)};
    const int fd = folderFd == AT_FDCWD ? fileSystem().open(path.c_str(), flags, mode)
                                        : fileSystem().openat(folderFd, path.filename().c_str(), flags, mode);
    if (fd >= 0) {
        temporaries.entries.push_back(std::move(noted));
    } else if (noted.folder >= 0) {
        const int saved = errno;
        ::close(noted.folder);
        errno = saved;
    }
    return fd;
}

void forgetLiveTemporary(const fs::path& path) noexcept {
    Live& temporaries = live();
    const std::lock_guard lock(temporaries.mutex);
    const auto found = std::find_if(temporaries.entries.begin(), temporaries.entries.end(),
                                    [&](const Entry& entry) { return entry.path == path; });
    if (found != temporaries.entries.end()) {
        if (found->folder >= 0) {
            const int saved = errno;
            ::close(found->folder);
            errno = saved;
        }
        temporaries.entries.erase(found);
    }
}

void removeLiveTemporaries() noexcept {
    Live& temporaries = live();
    // Kept locked: no temporary is made any more.
    temporaries.mutex.lock();
    const int saved = errno;
    for (const Entry& entry : temporaries.entries) {
        if (entry.folder >= 0) {
            fileSystem().unlinkat(entry.folder, entry.path.filename().c_str(), 0);
        } else {
            fileSystem().unlink(entry.path.c_str());
        }
    }
    // The copies of the folders stay open: the process ends right after.
    temporaries.entries.clear();
    errno = saved;
}

}  // namespace platform

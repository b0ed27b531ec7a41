#include "platform/LiveTemporaries.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Live {
    std::mutex mutex;
    std::vector<fs::path> paths;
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
    temporaries.paths.reserve(temporaries.paths.size() + 1);
    fs::path noted = path;
    const int fd = folderFd == AT_FDCWD ? fileSystem().open(path.c_str(), flags, mode)
                                        : fileSystem().openat(folderFd, path.filename().c_str(), flags, mode);
    if (fd >= 0) {
        temporaries.paths.push_back(std::move(noted));
    }
    return fd;
}

void forgetLiveTemporary(const fs::path& path) noexcept {
    Live& temporaries = live();
    const std::lock_guard lock(temporaries.mutex);
    const auto found = std::find(temporaries.paths.begin(), temporaries.paths.end(), path);
    if (found != temporaries.paths.end()) {
        temporaries.paths.erase(found);
    }
}

void removeLiveTemporaries() noexcept {
    Live& temporaries = live();
    // Kept locked: no temporary is made any more.
    temporaries.mutex.lock();
    const int saved = errno;
    for (const fs::path& path : temporaries.paths) {
        fileSystem().unlink(path.c_str());
    }
    temporaries.paths.clear();
    errno = saved;
}

}  // namespace platform

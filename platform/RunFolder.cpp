#include "platform/RunFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* RunPrefix = "run-";

struct Made {
    fs::path base;
    fs::path folder;
    int fd;     // holds the owner mark
    pid_t pid;  // a child made by fork that ends through exit leaves it
};

struct RunFolders {
    std::mutex mutex;
    std::vector<Made> made;
    std::set<fs::path> swept;
    bool atExitRegistered = false;
};

// Never destroyed: the removal at exit and an ending signal's removal use it
// after static objects may be gone.
RunFolders& runFolders() {
    static RunFolders* folders = new RunFolders;
    return *folders;
}

fs::path key(const fs::path& base) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(base, ec);
    return (ec ? base : absolute).lexically_normal();
}

bool stillStands(const Made& made) { return standsAt(made.fd, made.folder); }

void removeMade(const Made& made) {
    if (made.pid == ::getpid() && stillStands(made)) {
        std::error_code ec;
        fs::remove_all(made.folder, ec);
    }
    ::close(made.fd);
}

void removeAllMade(RunFolders& folders) {
    for (const Made& made : folders.made) {
        removeMade(made);
    }
    folders.made.clear();
}

// Folders "run-<digits>-<six>" of runs whose owner mark nobody holds.
void sweep(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::size_t dash = name.rfind('-');
        if (!name.starts_with(RunPrefix) || dash == std::string::npos || dash <= 4 || name.size() - dash != 7 ||
            name.find_first_not_of("0123456789", 4) != dash) {
            continue;
        }
        removeUnowned(it->path(), OwnedKind::Folder);
    }
}

std::vector<Made>::iterator findMade(RunFolders& folders, const fs::path& base) {
    for (auto it = folders.made.begin(); it != folders.made.end(); ++it) {
        if (it->base == base) {
            return it;
        }
    }
    return folders.made.end();
}

}  // namespace

fs::path runFolder(const fs::path& folder) {
    const fs::path base = key(folder);
    RunFolders& folders = runFolders();
    const std::lock_guard lock(folders.mutex);
    if (const auto found = findMade(folders, base); found != folders.made.end()) {
        if (stillStands(*found)) {
            return found->folder;
        }
        ::close(found->fd);
        folders.made.erase(found);
    }
    if (folders.swept.insert(base).second) {
        sweep(base);
    }
    if (!folders.atExitRegistered) {
        folders.atExitRegistered = std::atexit(removeRunFolders) == 0;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string pattern = (base / (RunPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return {};
        }
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && claimOwnership(fd, pattern)) {
            folders.made.push_back({base, pattern, fd, ::getpid()});
            return pattern;
        }
        // Removed by another run's sweep before it was marked: another one.
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return {};
}

fs::path madeRunFolder(const fs::path& folder) {
    const fs::path base = key(folder);
    RunFolders& folders = runFolders();
    const std::lock_guard lock(folders.mutex);
    const auto found = findMade(folders, base);
    return found != folders.made.end() && stillStands(*found) ? found->folder : fs::path();
}

void removeRunFolders() {
    RunFolders& folders = runFolders();
    const std::lock_guard lock(folders.mutex);
    removeAllMade(folders);
}

void prepareAbruptEnd() {
    holdFileReplacements();
    removeLiveTemporaries();
    RunFolders& folders = runFolders();
    // Kept locked: no run folder is made any more.
    folders.mutex.lock();
    removeAllMade(folders);
}

}  // namespace platform

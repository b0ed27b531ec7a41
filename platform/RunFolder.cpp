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
#include "platform/FileSystem.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* RunPrefix = "run-";

struct Made {
    fs::path base;
    fs::path folder;
    int fd;      // holds the owner mark
    int markFd;  // holds it where the folder cannot be locked itself, or -1
    bool marked;
    pid_t pid;  // a child made by fork that ends through exit leaves it
};

void closeMade(const Made& made) {
    if (made.markFd >= 0) {
        ::close(made.markFd);
    }
    ::close(made.fd);
}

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

void removeMade(Made made) {
    // The mark file is let go before it goes: NFS keeps a file removed while
    // open under another name, and with it the folder. A sweep that takes
    // the folder meanwhile does no more than this.
    if (made.markFd >= 0) {
        ::close(made.markFd);
        made.markFd = -1;
    }
    if (made.pid == ::getpid() && stillStands(made)) {
        std::error_code ec;
        fs::remove_all(made.folder, ec);
    }
    closeMade(made);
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
        closeMade(*found);
        folders.made.erase(found);
    }
    if (folders.swept.insert(base).second) {
        sweep(base);
    }
    if (!folders.atExitRegistered) {
        folders.atExitRegistered = std::atexit(removeRunFolders) == 0;
    }
    FileSystem& sys = fileSystem();
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string pattern = (base / (RunPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (sys.mkdtemp(pattern.data()) == nullptr) {
            return {};
        }
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Gone already, or of no use: nothing of it is left.
            ::rmdir(pattern.c_str());
            continue;
        }
        int markFd = -1;
        const Claim claim = claimFolderOwnership(fd, pattern, markFd);
        if (claim != Claim::Gone) {
            // Unmarked where the file system takes no lock: still private,
            // and no sweep there can lock it either.
            folders.made.push_back({base, pattern, fd, markFd, claim == Claim::Claimed, ::getpid()});
            return pattern;
        }
        // Removed by another run's sweep before it was marked: another one.
        ::close(fd);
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

bool runFolderMarked(const fs::path& folder) {
    const fs::path base = key(folder);
    RunFolders& folders = runFolders();
    const std::lock_guard lock(folders.mutex);
    const auto found = findMade(folders, base);
    return found != folders.made.end() && found->marked;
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

#include "platform/RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* RunPrefix = "run-";
// Between the process id and the six characters of mkdtemp in the name of a
// run folder that carries no owner mark.
constexpr const char* UnmarkedInfix = "unmarked-";
// The note in such a folder of the process that owns it.
constexpr const char* OwnerNoteName = ".owner:process";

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
        fileSystem().close(made.markFd);
    }
    fileSystem().close(made.fd);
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
        fileSystem().close(made.markFd);
        made.markFd = -1;
    }
    if (made.pid == ::getpid() && stillStands(made)) {
        removeTree(made.folder);
    }
    closeMade(made);
}

void removeAllMade(RunFolders& folders) {
    for (const Made& made : folders.made) {
        removeMade(made);
    }
    folders.made.clear();
}

// The text of a small regular file (of /proc, or a note), or nothing when
// it cannot be read; `missing` tells a file that is not there. No link is
// followed and nothing blocks.
std::optional<std::string> readSmall(const std::string& path, bool* missing = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT || errno == ESRCH;
        }
        return std::nullopt;
    }
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string text;
    char buffer[1024];
    while (read && text.size() < 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            read = errno == EINTR;
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return read ? std::optional<std::string>(text) : std::nullopt;
}

// A process as a sweep on this host can find it again: the boot, the pid
// namespace, the id in it and the start time, which tells the process from
// a later one given the same id.
struct ProcessNote {
    std::string boot;
    unsigned long long pidNamespace = 0;
    long long pid = 0;
    unsigned long long start = 0;
    bool operator==(const ProcessNote&) const = default;
};

// The id and the start time (clock ticks after boot) in a /proc stat text.
// The name in parentheses may hold blanks; the start is the 20th field
// after it.
std::optional<std::pair<long long, unsigned long long>> idAndStart(const std::string& stat) {
    std::istringstream fields(stat.substr(std::min(stat.rfind(')') + 1, stat.size())));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return std::pair(std::strtoll(stat.c_str(), nullptr, 10), start);
}

// The start time of process pid from the /proc of this pid namespace;
// `missing` when there is no such process.
std::optional<unsigned long long> startTime(long long pid, bool& missing) {
    missing = false;
    const std::optional<std::string> stat = readSmall("/proc/" + std::to_string(pid) + "/stat", &missing);
    const auto found = stat ? idAndStart(*stat) : std::nullopt;
    return found ? std::optional(found->second) : std::nullopt;
}

// This process, or nothing where /proc does not show it as itself (another
// pid namespace's /proc, or none).
std::optional<ProcessNote> thisProcess() {
    ProcessNote note;
    const std::optional<std::string> boot = readSmall("/proc/sys/kernel/random/boot_id");
    const std::optional<std::string> self = readSmall("/proc/self/stat");
    const auto found = self ? idAndStart(*self) : std::nullopt;
    struct stat ns {};
    if (!boot || !found || found->first != ::getpid() || ::stat("/proc/self/ns/pid", &ns) != 0) {
        return std::nullopt;
    }
    std::istringstream(*boot) >> note.boot;
    note.pidNamespace = ns.st_ino;
    note.pid = found->first;
    note.start = found->second;
    return note.boot.empty() ? std::nullopt : std::optional<ProcessNote>(note);
}

// Writes the note of this process into the folder; false when it cannot be
// written (no sweep then takes the folder).
bool noteOwner(const fs::path& folder) {
    const std::optional<ProcessNote> me = thisProcess();
    if (!me) {
        return false;
    }
    const std::string text = me->boot + " " + std::to_string(me->pidNamespace) + " " + std::to_string(me->pid) + " " +
                             std::to_string(me->start) + "\n";
    return writeNewFile(folder / OwnerNoteName, text.data(), text.size());
}

// True only when the folder's note names a process of this host's boot and
// of this pid namespace (me, the sweeping process) that is gone: no such
// process, or one started at another time under the same id. A folder
// without a readable note, or of another host or namespace, may belong to a
// live process.
bool ownerGone(const fs::path& folder, const ProcessNote& me) {
    const std::optional<std::string> text = readSmall((folder / OwnerNoteName).string());
    if (!text) {
        return false;
    }
    ProcessNote owner;
    std::istringstream fields(*text);
    if (!(fields >> owner.boot >> owner.pidNamespace >> owner.pid >> owner.start) || owner.pid <= 0 ||
        owner.boot != me.boot || owner.pidNamespace != me.pidNamespace || owner == me) {
        return false;
    }
    bool missing = false;
    const std::optional<unsigned long long> start = startTime(owner.pid, missing);
    return start ? *start != owner.start : missing;
}

// Which form of run folder a name has: "run-<digits>-<six>" (marked),
// "run-<digits>-unmarked-<six>", or none.
enum class RunForm { None, Marked, Unmarked };

RunForm formOf(const std::string& name) {
    const std::size_t dash = name.find('-', 4);
    if (!name.starts_with(RunPrefix) || dash == std::string::npos || dash == 4 ||
        name.find_first_not_of("0123456789", 4) != dash) {
        return RunForm::None;
    }
    const std::string rest = name.substr(dash + 1);
    if (rest.size() == 6 && rest.find('-') == std::string::npos) {
        return RunForm::Marked;
    }
    const std::string infix = UnmarkedInfix;
    return rest.size() == infix.size() + 6 && rest.starts_with(infix) &&
                   rest.find('-', infix.size()) == std::string::npos
               ? RunForm::Unmarked
               : RunForm::None;
}

// Folders of runs whose owner is gone: a marked one whose mark nobody
// holds, an unmarked one whose process its note shows gone. A lock taken
// here says nothing about an unmarked folder: its owner could not lock it.
void sweep(const fs::path& base) {
    const std::optional<ProcessNote> me = thisProcess();
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        switch (formOf(it->path().filename().string())) {
        case RunForm::Marked:
            removeUnowned(it->path(), OwnedKind::Folder);
            break;
        case RunForm::Unmarked:
            if (me && !it->is_symlink() && it->is_directory() && ownerGone(it->path(), *me)) {
                removeTree(it->path());
            }
            break;
        case RunForm::None:
            break;
        }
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

// A folder below base made with mkdtemp from the name's head, and opened;
// empty when none can be made.
std::pair<std::string, int> makeFolder(const fs::path& base, const std::string& head) {
    FileSystem& sys = fileSystem();
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string pattern = (base / (head + "XXXXXX")).string();
        if (sys.mkdtemp(pattern.data()) == nullptr) {
            return {};
        }
        const int fd = sys.open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            return {pattern, fd};
        }
        // Gone already, or of no use: nothing of it is left.
        sys.rmdir(pattern.c_str());
    }
    return {};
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
    const std::string head = RunPrefix + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto [made, fd] = makeFolder(base, head);
        if (made.empty()) {
            return {};
        }
        int markFd = -1;
        const Claim claim = claimFolderOwnership(fd, made, markFd);
        if (claim == Claim::Claimed) {
            folders.made.push_back({base, made, fd, markFd, true, ::getpid()});
            return made;
        }
        sys.close(fd);
        if (claim == Claim::Gone) {
            // Removed by another run's sweep before it was marked.
            continue;
        }
        // A sweep whose lock succeeds would take this one for a killed
        // run's: a folder of the form that goes only with its process takes
        // its place.
        sys.rmdir(made.c_str());
        const auto [unmarked, unmarkedFd] = makeFolder(base, head + UnmarkedInfix);
        if (unmarked.empty()) {
            return {};
        }
        // Without its note the folder is still private; no sweep takes it.
        noteOwner(unmarked);
        folders.made.push_back({base, unmarked, unmarkedFd, -1, false, ::getpid()});
        return unmarked;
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

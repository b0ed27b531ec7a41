#include "logzipper/LogZipper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/LinkRule.h"
#include "platform/Utf.h"
#include "qtsupport/core/QtPath.h"

namespace logzipper {

namespace {

const QByteArray CompanyFolder = QByteArrayLiteral("Korvane Drives");
const QByteArray ProductLabel = QByteArrayLiteral("Tessel");
const QByteArray Separator = QByteArrayLiteral("/");
constexpr std::size_t BlockSize = 256 * 1024;
const std::string LeftOut = "Left out, no longer there: ";
const std::string FailedToRead = "Failed to read: ";
// The stamps a run tries, one a second, while other runs hold them.
constexpr int MostStamps = 10;

// Why the console's output first failed in this run (a reader that went,
// a full disk), or 0.
int g_outputError = 0;

void line(std::ostream& out, const std::string& text = std::string()) {
    out << text << '\n';
    out.flush();
    if (!out && g_outputError == 0) {
        g_outputError = errno != 0 ? errno : EIO;
    }
}

using qtsupport::printablePath;

// The private temporary folder as an absolute path without "." or ".."
// parts or a closing separator.
QByteArray temporaryFolder() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(platform::tempDirectory(), ec).lexically_normal();
    std::string bytes = dir.string();
    while (bytes.size() > 1 && bytes.back() == '/') {
        bytes.pop_back();
    }
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

using platform::FileDescriptor;

struct MadeFolder {
    FileDescriptor folder;  // invalid when no folder results
    bool othersLink = false;
    int error = 0;  // why no folder results, when not for a link
};

constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The folder at `path`, made where missing (a Linux account may have no
// desktop folder yet), held open: each link on the way is followed only
// where the kernel's rule for shared folders lets it (platform/LinkRule.h),
// and each part made is a folder of the user's. Each step is taken from
// the descriptor of the folder before it, so the folder held is the one
// the checks found, whatever is renamed or linked on the way later.
MadeFolder makeFolderWithoutOthersLinks(const QByteArray& path) {
    MadeFolder made;
    FileDescriptor& at = made.folder;
    const auto failed = [](int error) {
        MadeFolder none;
        none.error = error != 0 ? error : EIO;
        return none;
    };
    at.reset(::open(path.startsWith('/') ? "/" : ".", FolderFlags));
    std::vector<QByteArray> rest;  // the parts still to go, the next one last
    const auto goThrough = [&rest](const QByteArray& more) {
        const QList<QByteArray> parts = more.split('/');
        rest.insert(rest.end(), parts.crbegin(), parts.crend());
    };
    goThrough(path);
    int hops = 0;
    while (at && !rest.empty()) {
        const QByteArray part = std::move(rest.back());
        rest.pop_back();
        if (part.isEmpty() || part == ".") {
            continue;
        }
        struct stat st {};
        if (part != ".." && ::fstatat(at.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || (::mkdirat(at.get(), part.constData(), 0777) != 0 && errno != EEXIST) ||
                ::fstatat(at.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return failed(errno);
            }
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder {};
            if (::fstat(at.get(), &folder) != 0) {
                return failed(errno);
            }
            if (!platform::mayFollowLink(folder, st)) {
                return {FileDescriptor(), true};
            }
            if (++hops > platform::MostHops) {
                return failed(ELOOP);
            }
            std::vector<char> body(PATH_MAX);
            const ssize_t length = ::readlinkat(at.get(), part.constData(), body.data(), body.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= body.size()) {
                return failed(length < 0 ? errno : ENAMETOOLONG);
            }
            const QByteArray target(body.data(), static_cast<int>(length));
            if (target.startsWith('/')) {
                at.reset(::open("/", FolderFlags));
            }
            goThrough(target);
            continue;
        }
        // O_NOFOLLOW: a link put in the folder's place since is not gone through.
        at.reset(::openat(at.get(), part.constData(), FolderFlags | O_NOFOLLOW));
    }
    if (!at) {
        made.error = errno != 0 ? errno : EIO;
    }
    return made;
}

// "*.log" and "*.log.1" to "*.log.9", without case.
bool isLogName(const QByteArray& name) {
    const std::string_view text(name.constData(), static_cast<std::size_t>(name.size()));
    auto endsWithLog = [](std::string_view t) {
        return t.size() >= 4 && platform::asciiEqualsIgnoringCase(t.substr(t.size() - 4), ".log");
    };
    if (endsWithLog(text)) {
        return true;
    }
    const std::size_t n = text.size();
    return n >= 2 && text[n - 2] == '.' && text[n - 1] >= '1' && text[n - 1] <= '9' &&
           endsWithLog(text.substr(0, n - 2));
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The folder at `name` below `parent` (or at the path when parent is
// AT_FDCWD), opened without following a link.
Dir openFolder(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
    }
    return Dir(dir);
}

// The entry's type without following a link.
mode_t entryType(DIR* dir, const dirent& entry) {
    switch (entry.d_type) {
    case DT_REG:
        return S_IFREG;
    case DT_DIR:
        return S_IFDIR;
    case DT_LNK:
        return S_IFLNK;
    case DT_UNKNOWN:
        break;
    default:
        return 0;  // a link, FIFO, socket or device
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    return st.st_mode & S_IFMT;
}

// A folder below the log folders as a listing met it, or a log in it.
struct Pending {
    QByteArray path;
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    // A link in the place of a log or folder: named on the console, not read.
    bool link = false;
};

// Reads the whole folder at `at` and closes it again before anything below
// it is opened, so that the walk holds one descriptor however deep the
// folders go: its subfolders and logs go on `pending` so that the last one
// popped is the first one listed, and the walk keeps the order of Qt's
// recursive iterator (the system's order, each subfolder entered where it
// is met); hidden entries are left out, as Qt leaves them out unless asked
// for them. `at` carries the identity its parent's listing saw (none for
// the root): a folder that is no longer that one, say one swapped for a
// link since, is not read. The errno that stopped the reading, or 0 (what
// was read before a failure is kept).
int readFolder(const Pending& at, bool checkIdentity, std::vector<Pending>& pending) {
    const Dir dir = openFolder(AT_FDCWD, at.path.constData());
    if (!dir) {
        return errno;
    }
    struct stat self {};
    if (checkIdentity &&
        (::fstat(::dirfd(dir.get()), &self) != 0 || self.st_dev != at.device || self.st_ino != at.inode)) {
        return ENOENT;
    }
    std::vector<Pending> listed;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) {
            continue;
        }
        const mode_t type = entryType(dir.get(), *entry);
        const QByteArray child = at.path + Separator + name;
        if (type == S_IFDIR) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                listed.push_back({child, true, st.st_dev, st.st_ino});
            }
        } else if (type == S_IFREG && isLogName(name)) {
            listed.push_back({child, false});
        } else if (type == S_IFLNK) {
            // Said, so that a log or folder a dotfile manager linked there
            // is not left out unseen.
            struct stat target {};
            if (isLogName(name) ||
                (::fstatat(::dirfd(dir.get()), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode))) {
                listed.push_back({child, false, 0, 0, true});
            }
        }
    }
    pending.insert(pending.end(), std::make_move_iterator(listed.rbegin()), std::make_move_iterator(listed.rend()));
    return error;
}

// An add failed: the unfinished archive is no use to anyone.
void discardArchive(ZipWriter& writer, int folder, const QByteArray& archive, const QByteArray& copies,
                    std::ostream& out) {
    writer.close();
    ::unlinkat(folder, archive.constData(), 0);
    removeFolderRecursively(copies, out);
}

enum class Copy { Made, SourceGone, Failed };

// Copies an active log into the copies folder, dated as the log was when
// it was opened (the archive dates each entry with its file's modification
// time); fails when the copy's name is taken. A failed copy is removed.
Copy copyFile(const QByteArray& source, const QByteArray& target) {
    // Non-blocking, so a FIFO put in the log's place cannot hang the open.
    const FileDescriptor in = platform::openRegularFile(source.constData());
    if (!in) {
        return errno == ENOENT ? Copy::SourceGone : Copy::Failed;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Copy::Failed;
    }
    FileDescriptor copy(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!copy) {
        return Copy::Failed;
    }
    std::vector<char> buffer(BlockSize);
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        if (!platform::writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n))) {
            copied = false;
            break;
        }
    }
    // Last, since every write dates the copy anew.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    copied = copied && ::futimens(copy.get(), times) == 0;
    copied = platform::fileSystem().close(copy.release()) == 0 && copied;
    if (!copied) {
        ::unlink(target.constData());
        return Copy::Failed;
    }
    return Copy::Made;
}

// The copy's name in the copies folder: the entry name, or, when that is
// longer than a file name may be, a short one made of its digest, so that
// a copy can be made however long or deep the log's path. Entry names are
// made distinct before, so each log gets its own copy.
QByteArray copyName(const QByteArray& entry) {
    if (entry.size() <= NAME_MAX) {
        return entry;
    }
    return QCryptographicHash::hash(entry, QCryptographicHash::Sha1).toHex() + ".log";
}

// A copies folder's or archive's stamp: "LOGS_yyyy-MM-dd hh-mm-ss".
bool isStampName(std::string_view name) {
    constexpr std::string_view Form = "LOGS_0000-00-00 00-00-00";
    if (name.size() != Form.size()) {
        return false;
    }
    for (std::size_t i = 0; i < Form.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (Form[i] == '0' ? !digit : name[i] != Form[i]) {
            return false;
        }
    }
    return true;
}

// The random part of a partial archive's name: 16 of these, 80 bits.
constexpr std::string_view NameLetters = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t RandomLength = 16;
// The partial names a run tries while each is taken.
constexpr int MostPartialNames = 100;

// The archive is written under a name of its own beside its final one, and
// put in place only when whole: ".LOGS_<stamp>.zip.~<16 random letters>.tmp",
// a name nobody can guess and plant beforehand. Empty when the system gives
// no random bytes.
QByteArray partialName(const QByteArray& archive) {
    unsigned char bytes[RandomLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return {};
    }
    QByteArray letters;
    for (const unsigned char b : bytes) {
        letters += NameLetters[b % NameLetters.size()];
    }
    return "." + archive + ".~" + letters + ".tmp";
}

// Whether the name is a partial archive's.
bool isPartialName(std::string_view name) {
    constexpr std::string_view Mark = ".zip.~";
    constexpr std::string_view End = ".tmp";
    constexpr std::size_t Stamp = 24;
    if (name.size() != 1 + Stamp + Mark.size() + RandomLength + End.size() || !name.starts_with('.') ||
        !isStampName(name.substr(1, Stamp)) || name.substr(1 + Stamp, Mark.size()) != Mark || !name.ends_with(End)) {
        return false;
    }
    const std::string_view random = name.substr(1 + Stamp + Mark.size(), RandomLength);
    return std::all_of(random.begin(), random.end(), [](char c) { return NameLetters.find(c) != std::string_view::npos; });
}

// Locks a copies folder as its run's own for as long as the descriptor
// stays open: the kernel lets go when the run ends, however it ends.
FileDescriptor lockFolder(int parent, const char* name) {
    FileDescriptor held(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        held.reset();
    }
    return held;
}

// Removes what runs that are gone left behind (ended by SIGKILL, or a
// power loss): copies folders and partial archives on the desktop that no
// run holds locked (a run holds both from their making to its end); only
// the user's own, never through a link, and each held locked while it is
// removed, so that a run that makes the name anew meanwhile finds it taken.
// Whether a run's pid lives says nothing: a run in another pid namespace,
// or on another host sharing the folder, lives while its pid here does not.
void sweepEndedRuns(const QByteArray& temp, int desktop, std::ostream& out) {
    std::vector<QByteArray> names;
    if (const Dir dir = openFolder(AT_FDCWD, temp.constData())) {
        while (const dirent* entry = ::readdir(dir.get())) {
            if (isStampName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
    }
    for (const QByteArray& name : names) {
        const QByteArray path = temp + Separator + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        if (const FileDescriptor held = lockFolder(AT_FDCWD, path.constData())) {
            removeFolderRecursively(path, out);
        }
    }
    if (desktop < 0) {
        return;
    }
    names.clear();
    if (const Dir dir = openFolder(desktop, ".")) {
        while (const dirent* entry = ::readdir(dir.get())) {
            if (isPartialName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
    }
    platform::FileSystem& fs = platform::fileSystem();
    for (const QByteArray& name : names) {
        // Non-blocking: a FIFO at the name is opened without a writer, and left.
        const FileDescriptor held(
            fs.openat(desktop, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
        struct stat st {};
        struct stat there {};
        if (held && ::fstat(held.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            fs.flock(held.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(desktop, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
            there.st_ino == st.st_ino) {
            fs.unlinkat(desktop, name.constData(), 0);
        }
    }
}

// What holds a name the run wanted, as the console says it.
std::string holderOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return "a link";
    }
    if (S_ISDIR(st.st_mode)) {
        return "a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        return "a file that is no regular file";
    }
    if (st.st_uid != ::geteuid()) {
        return "another user's file";
    }
    return st.st_nlink > 1 ? "a file of yours with more than one name" : "a file of yours";
}

// Why the archive's name cannot be had, and what the user can do.
std::string nameTaken(const struct stat& st) {
    return "The name is taken by " + holderOf(st) +
           ": the archive is only ever made as a new file. Move it away, or ask its owner to, and run again.";
}

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

sigset_t endingSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : EndingSignals) {
        ::sigaddset(&set, signal);
    }
    return set;
}

// Holds the ending signals back for its scope; one that comes meanwhile
// waits until then.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        const sigset_t set = endingSignals();
        ::sigprocmask(SIG_BLOCK, &set, &m_old);
    }
    ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t m_old {};
};

// What a caught ending signal removes: the partial archive, the copies, and
// a file made at the archive's name that is not whole yet. Set before the
// handlers are installed (the file while the signals are held back) and
// read by them alone, with calls safe in a signal handler.
struct Leftovers {
    volatile std::sig_atomic_t armed = 0;
    int desktop = -1;
    int copies = -1;  // the copies folder, read to empty it
    char archive[NAME_MAX + 1] = {};
    char copiesPath[PATH_MAX] = {};
    // The file at the archive's name, by its identity, while it is written.
    volatile std::sig_atomic_t madeArmed = 0;
    char made[NAME_MAX + 1] = {};
    dev_t madeDevice = 0;
    ino_t madeInode = 0;
    // The line said on standard error.
    char said[256] = {};
    std::size_t saidLength = 0;
};
Leftovers g_leftovers;

// The copies folder holds files only (copy names hold no separator).
void removeCopiesNow() {
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 64; ++pass) {
        if (::lseek(g_leftovers.copies, 0, SEEK_SET) != 0) {
            break;
        }
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, g_leftovers.copies, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode, offset, record length, type, name.
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                    removed = ::unlinkat(g_leftovers.copies, name, 0) == 0 || removed;
                }
                at += length;
            }
        }
        if (!removed) {
            break;
        }
    }
    ::rmdir(g_leftovers.copiesPath);
}

extern "C" void endRunMidway(int signal) {
    const int saved = errno;
    if (g_leftovers.armed != 0) {
        g_leftovers.armed = 0;
        if (g_leftovers.archive[0] != '\0') {
            ::unlinkat(g_leftovers.desktop, g_leftovers.archive, 0);
        }
        struct stat st {};
        if (g_leftovers.madeArmed != 0 &&
            ::fstatat(g_leftovers.desktop, g_leftovers.made, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == g_leftovers.madeDevice && st.st_ino == g_leftovers.madeInode) {
            ::unlinkat(g_leftovers.desktop, g_leftovers.made, 0);
        }
        removeCopiesNow();
        // The last line on screen named the archive: it was not made.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_leftovers.said, g_leftovers.saidLength);
    }
    // The handler was reset: the signal ends the process as it would have.
    ::raise(signal);
    errno = saved;
}

const std::string NotMade = "Stopped: the ZIP file was not made.";

// While it is armed, an ending signal (the console closed, SIGTERM, Ctrl+C)
// removes the copies, and the partial archive once there is one, before the
// process ends, and says that no archive was made. A signal the run was
// started with ignored (`nohup`) stays ignored.
class RemoveLeftoversOnSignal {
public:
    RemoveLeftoversOnSignal(int desktop, int copies, const QByteArray& copiesPath) {
        if (copiesPath.size() >= static_cast<int>(sizeof g_leftovers.copiesPath)) {
            return;
        }
        g_leftovers.desktop = desktop;
        g_leftovers.copies = copies;
        g_leftovers.archive[0] = '\0';
        std::memcpy(g_leftovers.copiesPath, copiesPath.constData(), static_cast<std::size_t>(copiesPath.size()) + 1);
        g_leftovers.madeArmed = 0;
        // At a terminal the line starts after the echoed ^C.
        const std::string said = (::isatty(STDERR_FILENO) == 1 ? "\n" : "") + NotMade + "\n";
        std::memcpy(g_leftovers.said, said.data(), said.size());
        g_leftovers.saidLength = said.size();
        g_leftovers.armed = 1;
        struct sigaction action {};
        action.sa_handler = endRunMidway;
        action.sa_flags = SA_RESETHAND;
        action.sa_mask = endingSignals();
        for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
            m_installed[i] = ::sigaction(EndingSignals[i], nullptr, &m_old[i]) == 0 &&
                             m_old[i].sa_handler != SIG_IGN &&
                             ::sigaction(EndingSignals[i], &action, nullptr) == 0;
        }
    }
    // The partial archive, once made; called with the ending signals held back.
    void setArchive(const QByteArray& archive) {
        if (archive.size() < static_cast<int>(sizeof g_leftovers.archive)) {
            std::memcpy(g_leftovers.archive, archive.constData(), static_cast<std::size_t>(archive.size()) + 1);
        }
    }
    ~RemoveLeftoversOnSignal() {
        g_leftovers.armed = 0;
        g_leftovers.madeArmed = 0;
        for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
            if (m_installed[i]) {
                ::sigaction(EndingSignals[i], &m_old[i], nullptr);
            }
        }
    }
    RemoveLeftoversOnSignal(const RemoveLeftoversOnSignal&) = delete;
    RemoveLeftoversOnSignal& operator=(const RemoveLeftoversOnSignal&) = delete;

private:
    struct sigaction m_old[std::size(EndingSignals)] {};
    bool m_installed[std::size(EndingSignals)] = {};
};

// The archive's name at the stamp: "LOGS_<stamp>.zip", Latin digits
// whatever the user's locale.
QByteArray stampName(const QDateTime& stamp) {
    return "LOGS_" + QLocale::c().toString(stamp, QStringLiteral("yyyy-MM-dd hh-mm-ss")).toLatin1();
}

void syncFolder(int folder) {
    const FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // As the atomic writer: a folder that cannot be synced is not reported.
    if (readable) {
        platform::fileSystem().fsync(readable.get());
    }
}

// Where the file system can neither rename without replacing nor link (a
// FUSE exFAT volume), the archive's name is made as a new file in the
// folder held, never through a link or over anything there (a name taken
// passes on to the next second's), and the whole archive copied into it
// and synced; an ending signal meanwhile removes it, found by its
// identity. `archive` becomes the name made. Called with the ending
// signals held back; they are let through while the bytes are copied.
bool copyToNewName(int folder, const QByteArray& partial, QByteArray& archive, const QDateTime& stamp) {
    platform::FileSystem& fs = platform::fileSystem();
    const FileDescriptor from(fs.openat(folder, partial.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat source {};
    if (!from || ::fstat(from.get(), &source) != 0) {
        return false;
    }
    FileDescriptor to;
    for (int next = 0; !to; ++next) {
        if (next == MostStamps) {
            errno = EEXIST;
            return false;
        }
        const QByteArray name = stampName(stamp.addSecs(next)) + ".zip";
        to.reset(fs.openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           source.st_mode & 07777));
        if (to) {
            archive = name;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat made {};
    if (::fstat(to.get(), &made) != 0) {
        const int error = errno;
        fs.unlinkat(folder, archive.constData(), 0);
        errno = error;
        return false;
    }
    std::memcpy(g_leftovers.made, archive.constData(), static_cast<std::size_t>(archive.size()) + 1);
    g_leftovers.madeDevice = made.st_dev;
    g_leftovers.madeInode = made.st_ino;
    g_leftovers.madeArmed = 1;

    const sigset_t ending = endingSignals();
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    std::vector<char> buffer(BlockSize);
    int error = 0;
    for (;;) {
        const ssize_t n = fs.read(from.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !platform::writeAll(to.get(), buffer.data(), static_cast<std::size_t>(n)))) {
            error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
    }
    if (error == 0 && fs.fsync(to.get()) != 0) {
        error = errno;
    }
    if (fs.close(to.release()) != 0 && error == 0) {
        error = errno;
    }
    const bool copied = error == 0;
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    g_leftovers.madeArmed = 0;

    if (!copied) {
        struct stat there {};
        if (::fstatat(folder, archive.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == made.st_dev &&
            there.st_ino == made.st_ino) {
            fs.unlinkat(folder, archive.constData(), 0);
        }
        errno = error;
        return false;
    }
    fs.unlinkat(folder, partial.constData(), 0);
    return true;
}

// Puts the whole archive at its name, never over anything there, and the
// name on the disk; called with the ending signals held back. errno EEXIST
// when the name was taken meanwhile.
bool moveIntoPlace(int folder, const QByteArray& partial, QByteArray& archive, const QDateTime& stamp) {
    platform::FileSystem& fs = platform::fileSystem();
    if (fs.renameat2(folder, partial.constData(), folder, archive.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system without the flag: a new link fails on a taken name too.
        if (fs.linkat(folder, partial.constData(), folder, archive.constData(), 0) == 0) {
            fs.unlinkat(folder, partial.constData(), 0);
        } else if (errno != EPERM || !copyToNewName(folder, partial, archive, stamp)) {
            return false;
        }
    }
    syncFolder(folder);
    return true;
}

// Waits, and ends the wait at an ending signal (held back by the caller):
// the archive is whole by then, so the run still ends with 0.
void waitUnlessEnded(std::chrono::milliseconds wait) {
    const sigset_t ending = endingSignals();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
        if (::sigtimedwait(&ending, nullptr, &timeout) >= 0 || errno != EINTR) {
            return;
        }
    }
}

// Entry names already in the archive; a second log of one entry name (the
// separators turned into " # " can make two paths one) gets " (2)", " (3)"
// ... before its log ending, so extracting one never overwrites another.
QByteArray distinctEntryName(std::set<QByteArray>& taken, const QByteArray& entry) {
    if (taken.insert(entry).second) {
        return entry;
    }
    // "*.log", or "*.log.N" of a rotated log.
    const int ending = entry.size() >= 6 && entry.at(entry.size() - 2) == '.' ? entry.size() - 6 : entry.size() - 4;
    for (int n = 2;; ++n) {
        QByteArray other = entry.left(ending) + " (" + QByteArray::number(n) + ")" + entry.mid(ending);
        if (taken.insert(other).second) {
            return other;
        }
    }
}

// The start of the second `seconds` after the one `now` falls in.
QDateTime secondAfter(const QDateTime& now, int seconds) {
    QDateTime start = now;
    start.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return start.addSecs(seconds);
}

// The file Qt reads the desktop's name from, when a FIFO is there: Qt's
// open of it blocks until someone writes, which would stall the run before
// its first line.
QString userDirsFifo() {
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    const QString file = config + QStringLiteral("/user-dirs.dirs");
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISFIFO(st.st_mode) ? file : QString();
}

}  // namespace

std::string printable(const QByteArray& name) {
    return platform::printable(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
}

void collectLogFiles(const QByteArray& folder, std::vector<QByteArray>& files, std::vector<UnreadFolder>& unread) {
    // Only what lies in the log folders: a link, whether to a file, to a
    // folder or in the place of the root, may lead anywhere; and regular
    // files only, so no folder named like a log and no FIFO, socket or
    // device. Names are taken as the bytes they are, UTF-8 or not.
    std::vector<Pending> pending;
    // No log folder, or a file in its place, is no log at all; a link there
    // is said (ELOOP), as below.
    const int error = readFolder({folder, true}, false, pending);
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unread.push_back({folder, ELOOP});
    } else if (error != 0 && error != ENOENT && error != ELOOP && error != ENOTDIR) {
        unread.push_back({folder, error});
    }
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.link) {
            unread.push_back({next.path, ELOOP});
        } else if (!next.folder) {
            files.push_back(next.path);
        } else if (const int failed = readFolder(next, true, pending); failed != 0) {
            unread.push_back({next.path, failed});
        }
    }
}

QByteArray entryName(const QByteArray& absolutePath, const QByteArray& prefix) {
    QByteArray name = absolutePath.mid(prefix.size());
    name.replace('\\', " # ");
    name.replace('/', " # ");
    return name;
}

bool removeFolderRecursively(const QByteArray& path, std::ostream& out) {
    struct stat self {};
    if (::lstat(path.constData(), &self) != 0) {
        return true;
    }
    if (S_ISLNK(self.st_mode)) {
        return ::unlink(path.constData()) == 0;
    }
    if (!S_ISDIR(self.st_mode)) {
        return true;
    }
    // Every entry, hidden ones too, folders first and then by name.
    std::vector<std::pair<bool, QByteArray>> entries;
    if (Dir dir = openFolder(AT_FDCWD, path.constData())) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                entries.emplace_back(entryType(dir.get(), *entry) != S_IFDIR, path + Separator + name);
            }
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [isFile, entry] : entries) {
        const bool removed = isFile ? ::unlink(entry.constData()) == 0 : removeFolderRecursively(entry, out);
        if (!removed) {
            line(out, "Failed to remove: " + printable(entry));
            return false;
        }
    }
    return ::rmdir(path.constData()) == 0;
}

namespace {

// The run, up to its exit code; `made` is the archive's path once it is whole.
int runSteps(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out,
             QString& made) {
    const QByteArray temp = temporaryFolder();

    if (const QString fifo = userDirsFifo(); !fifo.isEmpty()) {
        line(out, FailedToRead + printablePath(fifo));
        line(out, "It is a FIFO, not a file: put there the file that names your desktop folder, or remove it to "
                  "zip to ~/Desktop.");
        return ArchiveFailed;
    }

    // Said as the user knows the desktop; made, and removed on failure, in
    // the folder the walk holds open, so that no link is followed between
    // the check and the file's creation.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const MadeFolder madeIn = makeFolderWithoutOthersLinks(QFile::encodeName(desktop));
    const int desktopFolder = madeIn.folder.get();
    sweepEndedRuns(temp, desktopFolder, out);

    // The stamp names both the copies folder and the archive. A run holds
    // its copies folder locked from its making to its end, so two runs of
    // one user never share a stamp: a name another run holds, or an archive
    // of the user's already at the name (a run that ended in that second),
    // passes on to the next second's name; whatever else holds a name fails
    // the run, said with what holds it.
    QDateTime stamp;
    QByteArray name;
    QByteArray copies;
    QString shown;
    QByteArray archive;
    FileDescriptor copiesLock;
    for (int next = 0;; ++next) {
        if (next == MostStamps) {
            line(out, "Failed to create: " + printable(name));
            line(out, "Other runs took the names of " + std::to_string(MostStamps) +
                          " seconds in a row: try again when they are done.");
            return TempFolderFailed;
        }
        stamp = secondAfter(now, next);
        if (const qint64 ahead = QDateTime::currentDateTime().msecsTo(stamp); ahead > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ahead));
        }
        name = stampName(stamp);
        copies = temp + Separator + name;
        shown = desktop + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".zip");
        archive = name + ".zip";
        if (::mkdir(copies.constData(), 0700) != 0) {
            const int error = errno;
            struct stat st {};
            const bool present = error == EEXIST && ::lstat(copies.constData(), &st) == 0;
            if (present && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
                continue;  // another run's
            }
            line(out, "Failed to create: " + printable(name));
            line(out, present ? "The name is taken by " + holderOf(st) +
                                    ": the copies folder is only ever made new. Move it away and run again."
                              : std::string(std::strerror(error)));
            return TempFolderFailed;
        }
        // A sweep may take a folder between its making and its locking; it
        // then goes, and the run goes on to the next name.
        copiesLock = lockFolder(AT_FDCWD, copies.constData());
        struct stat held {};
        struct stat there {};
        if (!copiesLock || ::fstat(copiesLock.get(), &held) != 0 || held.st_nlink == 0 ||
            ::lstat(copies.constData(), &there) != 0 || there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
            copiesLock.reset();
            continue;
        }
        struct stat st {};
        if (desktopFolder >= 0 && ::fstatat(desktopFolder, archive.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // An archive has one name: a second one is a hard link someone
            // put there, maybe another user who may write to the desktop.
            if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
                removeFolderRecursively(copies, out);
                copiesLock.reset();
                continue;
            }
            line(out, "Failed to create ZIP file: " + printablePath(shown));
            line(out, nameTaken(st));
            removeFolderRecursively(copies, out);
            return ArchiveFailed;
        }
        break;
    }

    // From here on, a run ended midway leaves nothing behind.
    std::optional<RemoveLeftoversOnSignal> removeOnSignal;
    removeOnSignal.emplace(desktopFolder, copiesLock.get(), copies);

    std::vector<QByteArray> files;
    std::vector<UnreadFolder> unread;
    collectLogFiles(temp + Separator + CompanyFolder, files, unread);

    // Written under a name of its own and put in place when whole, so the
    // archive's name never shows a part of one. A name taken is anyone's
    // (the names cannot be guessed, but a sweep may hold one): another is
    // drawn. Held back meanwhile, an ending signal finds the partial
    // archive's name set once it is made.
    QByteArray partial;
    bool created = false;
    int createError = 0;
    {
        const EndingSignalsHeld held;
        for (int tries = 0; desktopFolder >= 0 && !created && tries < MostPartialNames; ++tries) {
            partial = partialName(archive);
            if (partial.isEmpty()) {
                break;
            }
            created = writer.create(desktopFolder, partial);
            if (!created && errno != EEXIST) {
                break;
            }
        }
        createError = errno;
        if (created) {
            removeOnSignal->setArchive(partial);
        }
    }
    if (!created) {
        line(out, "Failed to create ZIP file: " + printablePath(shown));
        if (madeIn.othersLink) {
            line(out, "The desktop folder is reached through another user's link. Name one reached through your "
                      "own links in user-dirs.dirs, or ask the link's owner to remove it.");
        } else if (desktopFolder >= 0) {
            line(out, std::strerror(createError));
        } else {
            line(out, "The desktop folder " + printablePath(desktop) + " cannot be made or opened (" +
                          std::strerror(madeIn.error) +
                          "): make it a folder you may write to, or name another in user-dirs.dirs.");
        }
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }

    line(out, (CompanyFolder + " " + ProductLabel + " logzipper").toStdString());
    line(out);
    line(out, "Starting procedure. ZIP file with logs should arrive to your Desktop soon!");
    line(out, "Making temporary copies of active log files to...");
    line(out, printable(copies));
    line(out, "Creating ZIP file to...");
    line(out, printablePath(shown));

    // Logs rotate and folders go while the programs that write them run:
    // what is gone is named and left out, and the rest is still archived.
    for (const UnreadFolder& folder : unread) {
        if (folder.error == ENOENT) {
            line(out, LeftOut + printable(folder.path));
        } else if (folder.error == ELOOP) {
            line(out, "Left out, a link: " + printable(folder.path) +
                          " (only what lies in the log folders is zipped: put the folder or log itself there)");
        } else {
            line(out, FailedToRead + printable(folder.path) + " (" + std::strerror(folder.error) +
                          "): its logs are left out.");
        }
    }
    const QByteArray prefix = temp + Separator;
    std::set<QByteArray> entries;
    for (const QByteArray& absolute : files) {
        const QByteArray natural = entryName(absolute, prefix);
        const QByteArray entry = distinctEntryName(entries, natural);
        if (entry != natural) {
            line(out, "Another log has the entry name of " + printable(absolute) + ", zipped as: " + printable(entry));
        }
        QByteArray source = absolute;
        // Active logs are still being written: zip a still copy of them.
        if (absolute.endsWith(".log")) {
            const QByteArray copy = copies + Separator + copyName(entry);
            const Copy copied = copyFile(absolute, copy);
            if (copied == Copy::SourceGone) {
                line(out, LeftOut + printable(absolute));
                continue;
            }
            if (copied == Copy::Made) {
                source = copy;
            } else {
                line(out, "Failed to copy: " + printable(copy));
            }
        }
        const int added = writer.add(entry, source);
        const int addError = errno;
        if (added == ZipWriter::SourceGone) {
            line(out, LeftOut + printable(absolute));
            continue;
        }
        line(out, "Zipped: " + printable(entry));
        if (added != 0) {
            line(out, "Failed to zip: " + printable(absolute));
            line(out, std::string(std::strerror(addError != 0 ? addError : EIO)) +
                          ": the unfinished archive is removed; run again once that is mended.");
            discardArchive(writer, desktopFolder, partial, copies, out);
            return AddFailed;
        }
    }

    // The central directory is written here; without it no reader opens the
    // archive, so a failed close is a failed archive. The close puts it on
    // the disk, and the move its name, before "Done!" is said.
    errno = 0;
    if (writer.close() != 0) {
        const int error = errno;
        line(out, "Failed to create ZIP file: " + printablePath(shown));
        line(out, std::string(std::strerror(error != 0 ? error : EIO)) +
                      ": the unfinished archive is removed; run again once that is mended.");
        ::unlinkat(desktopFolder, partial.constData(), 0);
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }
    // From the move on, an ending signal waits: once the archive has its
    // name, the run is done whatever comes.
    const EndingSignalsHeld held;
    if (!moveIntoPlace(desktopFolder, partial, archive, stamp)) {
        const int error = errno;
        line(out, "Failed to create ZIP file: " + printablePath(shown));
        struct stat st {};
        if (error == EEXIST && ::fstatat(desktopFolder, archive.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            line(out, nameTaken(st));
        } else {
            line(out, std::strerror(error));
        }
        ::unlinkat(desktopFolder, partial.constData(), 0);
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }
    removeOnSignal.reset();
    shown = desktop + QLatin1Char('/') + QString::fromLatin1(archive);
    made = shown;
    line(out, "Cleaning up.");
    removeFolderRecursively(copies, out);

    line(out, "Done! ZIP file location:");
    line(out);
    line(out, printablePath(shown));
    line(out);
    line(out);
    line(out, "This window will auto-close in 10 seconds.");
    // Nobody reads a console whose output is gone.
    if (out) {
        waitUnlessEnded(wait);
    }
    return Done;
}

}  // namespace

int run(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out,
        std::ostream& err) {
    g_outputError = 0;
    QString made;
    const int code = runSteps(now, wait, writer, out, made);
    out.flush();
    if (out) {
        return code;
    }
    // A reader that went (a pipe's, as with `| head`) or a full disk: the
    // run went on without its console, and says how it ended here.
    const int error = g_outputError != 0 ? g_outputError : EIO;
    err << "Failed to write to standard output: " << std::strerror(error) << '\n';
    if (code == Done) {
        err << "The ZIP file was made all the same: " << printablePath(made) << '\n';
    } else {
        err << "The ZIP file was not made.\n";
    }
    err.flush();
    return code == Done ? OutputFailed : code;
}

}  // namespace logzipper

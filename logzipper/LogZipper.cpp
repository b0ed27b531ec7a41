#include "logzipper/LogZipper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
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

void line(std::ostream& out, const std::string& text = std::string()) {
    out << text << '\n';
    out.flush();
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

// The folder of this run's copies; it must be new, so that a second run in
// the same second, or a link placed there, is never written into or cleaned.
bool createTempFolder(const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; }

// An open descriptor, closed when it goes.
struct Descriptor {
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() { reset(-1); }
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int opened) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = opened;
    }
    int fd = -1;
};

struct MadeFolder {
    Descriptor folder;  // -1 when no folder results
    bool othersLink = false;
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
    Descriptor& at = made.folder;
    at.reset(::open(path.startsWith('/') ? "/" : ".", FolderFlags));
    std::vector<QByteArray> rest;  // the parts still to go, the next one last
    const auto goThrough = [&rest](const QByteArray& more) {
        const QList<QByteArray> parts = more.split('/');
        rest.insert(rest.end(), parts.crbegin(), parts.crend());
    };
    goThrough(path);
    int hops = 0;
    while (at.fd >= 0 && !rest.empty()) {
        const QByteArray part = std::move(rest.back());
        rest.pop_back();
        if (part.isEmpty() || part == ".") {
            continue;
        }
        struct stat st {};
        if (part != ".." && ::fstatat(at.fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || (::mkdirat(at.fd, part.constData(), 0777) != 0 && errno != EEXIST) ||
                ::fstatat(at.fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return {};
            }
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder {};
            if (::fstat(at.fd, &folder) != 0) {
                return {};
            }
            if (!platform::mayFollowLink(folder, st)) {
                return {Descriptor(), true};
            }
            if (++hops > platform::MostHops) {
                return {};
            }
            std::vector<char> body(PATH_MAX);
            const ssize_t length = ::readlinkat(at.fd, part.constData(), body.data(), body.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= body.size()) {
                return {};
            }
            const QByteArray target(body.data(), static_cast<int>(length));
            if (target.startsWith('/')) {
                at.reset(::open("/", FolderFlags));
            }
            goThrough(target);
            continue;
        }
        // O_NOFOLLOW: a link put in the folder's place since is not gone through.
        at.reset(::openat(at.fd, part.constData(), FolderFlags | O_NOFOLLOW));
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
    const Descriptor in(platform::openRegularFile(source.constData()).release());
    if (in.fd < 0) {
        return errno == ENOENT ? Copy::SourceGone : Copy::Failed;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Copy::Failed;
    }
    const int copy = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0) {
        return Copy::Failed;
    }
    std::vector<char> buffer(BlockSize);
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        if (!platform::writeAll(copy, buffer.data(), static_cast<std::size_t>(n))) {
            copied = false;
            break;
        }
    }
    // Last, since every write dates the copy anew.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    copied = copied && ::futimens(copy, times) == 0;
    copied = ::close(copy) == 0 && copied;
    if (!copied) {
        ::unlink(target.constData());
        return Copy::Failed;
    }
    return Copy::Made;
}

// The copy's name in the copies folder: the entry name, or, when that is
// longer than a file name may be, a short one made of its digest, so that
// a copy can be made however long or deep the log's path. One entry name
// still gives one copy name: of two logs of one entry name, the second is
// zipped from where it lies.
QByteArray copyName(const QByteArray& entry) {
    if (entry.size() <= NAME_MAX) {
        return entry;
    }
    return QCryptographicHash::hash(entry, QCryptographicHash::Sha1).toHex() + ".log";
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
    // No log folder, or a link or file in its place, is no log at all.
    const int error = readFolder({folder, true}, false, pending);
    if (error != 0 && error != ENOENT && error != ELOOP && error != ENOTDIR) {
        unread.push_back({folder, error});
    }
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (!next.folder) {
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

int run(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out) {
    const QByteArray temp = temporaryFolder();
    // Latin digits whatever the user's locale.
    const QByteArray name =
        "LOGS_" + QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd hh-mm-ss")).toLatin1();
    const QByteArray copies = temp + Separator + name;
    if (!createTempFolder(copies)) {
        line(out, "Failed to create: " + printable(name));
        return TempFolderFailed;
    }

    std::vector<QByteArray> files;
    std::vector<UnreadFolder> unread;
    collectLogFiles(temp + Separator + CompanyFolder, files, unread);

    // Said as the user knows the desktop; made, and removed on failure, in
    // the folder the walk holds open, so that no link is followed between
    // the check and the file's creation.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString shown = desktop + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".zip");
    const MadeFolder madeIn = makeFolderWithoutOthersLinks(QFile::encodeName(desktop));
    const int desktopFolder = madeIn.folder.fd;
    const QByteArray archive = name + ".zip";
    if (desktopFolder < 0 || !writer.create(desktopFolder, archive)) {
        const bool taken = desktopFolder >= 0 && errno == EEXIST;
        line(out, "Failed to create ZIP file: " + printablePath(shown));
        if (madeIn.othersLink) {
            line(out, "The desktop folder is reached through another user's link.");
        } else if (taken) {
            line(out, "The name is taken: the archive is only ever made as a new file.");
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
        line(out, (folder.error == ENOENT ? LeftOut : FailedToRead) + printable(folder.path));
    }
    const QByteArray prefix = temp + Separator;
    for (const QByteArray& absolute : files) {
        const QByteArray entry = entryName(absolute, prefix);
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
        if (added == ZipWriter::SourceGone) {
            line(out, LeftOut + printable(absolute));
            continue;
        }
        line(out, "Zipped: " + printable(entry));
        if (added != 0) {
            line(out, "Failed to zip: " + printable(absolute));
            discardArchive(writer, desktopFolder, archive, copies, out);
            return AddFailed;
        }
    }

    // The central directory is written here; without it no reader opens the
    // archive, so a failed close is a failed archive.
    if (writer.close() != 0) {
        line(out, "Failed to create ZIP file: " + printablePath(shown));
        ::unlinkat(desktopFolder, archive.constData(), 0);
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }
    line(out, "Cleaning up.");
    removeFolderRecursively(copies, out);

    line(out, "Done! ZIP file location:");
    line(out);
    line(out, printablePath(shown));
    line(out);
    line(out);
    line(out, "This window will auto-close in 10 seconds.");
    std::this_thread::sleep_for(wait);
    return Done;
}

}  // namespace logzipper

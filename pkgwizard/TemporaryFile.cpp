#include "pkgwizard/TemporaryFile.h"

#include "platform/AtomicFile.h"
#include "platform/LiveTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Anything at the name, a dangling link included, takes it.
bool nameTaken(const QString& name) {
    struct stat st;
    return ::lstat(QFile::encodeName(name).constData(), &st) == 0;
}

// The files this process holds, for removeLive.
struct Live {
    std::mutex mutex;
    std::set<QByteArray> paths;
};

Live& live() {
    static Live* const instance = new Live;  // never destroyed: an ending signal may come at any time
    return *instance;
}

// The folder, locked: shared while a file is made and locked, so a sweep
// (exclusive) never finds one made but not yet locked.
int lockFolder(const QByteArray& folder, int operation) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, operation) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray folderOf(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int slash = name.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
}

}  // namespace

TemporaryFile::TemporaryFile(const QString& name) : QFile(name) {}

TemporaryFile::~TemporaryFile() {
    if (m_created) {
        close();
        const QByteArray path = QFile::encodeName(fileName());
        {
            Live& files = live();
            const std::lock_guard<std::mutex> guard(files.mutex);
            remove();
            files.paths.erase(path);
        }
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

bool TemporaryFile::openUnique(int first) {
    const QString base = fileName();
    const int folder = lockFolder(folderOf(base), LOCK_SH);
    bool made = false;
    for (int i = std::max(first, 0); i < kCandidates && !made; ++i) {
        const QString candidate = i == 0 ? base : QStringLiteral("%1(%2)").arg(base).arg(i);
        if (nameTaken(candidate))
            continue;
        setFileName(candidate);
        // Exclusive create: never opens a file someone else placed here.
        if (open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            made = true;
            m_candidate = i;
            break;
        }
        if (!nameTaken(candidate))
            break;
    }
    if (made) {
        m_created = true;
        // Held through a copy of the descriptor, which stays open when the
        // file is closed after its write.
        m_lock = ::fcntl(handle(), F_DUPFD_CLOEXEC, 0);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX | LOCK_NB);
        Live& files = live();
        const std::lock_guard<std::mutex> guard(files.mutex);
        files.paths.insert(QFile::encodeName(fileName()));
    } else {
        setFileName(base);
    }
    if (folder >= 0)
        ::close(folder);
    return made;
}

void TemporaryFile::sweepUnheld(const QString& folder) {
    const int held = lockFolder(QFile::encodeName(folder), LOCK_EX);
    if (held < 0)
        return;
    std::vector<std::string> names;
    const int listing = ::dup(held);
    if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    } else if (listing >= 0) {
        ::close(listing);
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(held, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Removed only when its lock is free: no live wizard holds it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(held, name.c_str(), 0);
        ::close(fd);
    }
    ::close(held);
}

void TemporaryFile::removeLive() {
    Live& files = live();
    const std::lock_guard<std::mutex> guard(files.mutex);
    for (const QByteArray& path : files.paths)
        ::unlink(path.constData());
    files.paths.clear();
}

void TemporaryFile::removeBeforeEnd() {
    removeLive();
    // A save under way (Finish, an export) would leave its temporary beside
    // the user's file: no rename after this, and the temporary goes.
    platform::holdFileReplacements();
    platform::removeLiveTemporaries();
}

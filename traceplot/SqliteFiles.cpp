#include "traceplot/SqliteFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace traceplot {

namespace {

thread_local unsigned refusedOpens = 0;
thread_local std::string lastRefusal;

// The owner of each database file opened so far, by the name SQLite gave:
// its journal and WAL files are named after it.
std::mutex ownersMutex;
std::map<std::string, uid_t> databaseOwners;

bool mayOpen(const struct stat &st)
{
    // SQLite parks a descriptor below 3 on /dev/null when a standard stream
    // is closed, and seeds its random numbers (temporary file names among
    // them) from /dev/urandom: those two devices are let through too.
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
           (S_ISCHR(st.st_mode) && (st.st_rdev == makedev(1, 3) || st.st_rdev == makedev(1, 9)));
}

int refuse(int fd, std::string why)
{
    if (fd >= 0)
        ::close(fd);
    ++refusedOpens;
    lastRefusal = std::move(why);
    errno = EACCES;
    return -1;
}

std::string baseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For a journal, WAL or WAL index of a database opened before, that
// database's owner.
bool companionOwner(const std::string &path, uid_t &owner)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const std::size_t length = std::strlen(suffix);
        if (path.size() <= length || path.compare(path.size() - length, length, suffix) != 0)
            continue;
        std::lock_guard<std::mutex> lock(ownersMutex);
        const auto found = databaseOwners.find(path.substr(0, path.size() - length));
        if (found == databaseOwners.end())
            return false;
        owner = found->second;
        return true;
    }
    return false;
}

// SQLite's open(2), as its unix layer calls it. O_NONBLOCK makes the open of
// a FIFO return at once; on a regular file it changes nothing, and it is
// taken off again for SQLite's own descriptor all the same. O_NOCTTY keeps
// a terminal named as a recording from becoming the process's own.
int openRegularFile(const char *path, int flags, int mode)
{
    const std::string name(path);
    uid_t owner = 0;
    const bool companion = companionOwner(name, owner);
    int fd = -1;
    if (companion && (flags & O_CREAT) && owner != ::geteuid()) {
        // Made by us, it would be ours beside another's recording, and its
        // owner's writer could not use it: only an existing one is read.
        fd = ::open(path, (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 && errno == ENOENT)
            return refuse(-1, baseName(name) + " is missing, and only the recording's owner may make it");
    } else {
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    }
    if (fd < 0)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !mayOpen(st))
        return refuse(fd, "not a regular file");
    // Another user may put a journal or WAL file beside a recording in a
    // shared folder; read with it, the recording would show their data.
    if (companion && S_ISREG(st.st_mode) && st.st_uid != owner)
        return refuse(fd, baseName(name) + " is not owned by the recording's owner");
    // SQLite writes a WAL index even for a reader: one with a second name
    // (a hard link to another file) would have that file overwritten.
    if (companion && S_ISREG(st.st_mode) && st.st_nlink > 1)
        return refuse(fd, baseName(name) + " has more than one name (a hard link), so another file would be written");
    if (!companion && S_ISREG(st.st_mode) && !(flags & O_EXCL)) {
        std::lock_guard<std::mutex> lock(ownersMutex);
        databaseOwners[name] = st.st_uid;
    }
    if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace

void guardSqliteOpens()
{
    static const bool installed = [] {
        // Every unix VFS of the library shares this one table of calls.
        sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
        const auto guard = reinterpret_cast<sqlite3_syscall_ptr>(&openRegularFile);
        return vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall && vfs->xGetSystemCall &&
               vfs->xSetSystemCall(vfs, "open", guard) == SQLITE_OK && vfs->xGetSystemCall(vfs, "open") == guard;
    }();
    if (!installed)
        throw std::runtime_error("SQLite's file opens cannot be limited to regular files");
}

unsigned refusedSqliteOpens()
{
    return refusedOpens;
}

std::string lastRefusedSqliteOpen()
{
    return lastRefusal;
}

} // namespace traceplot

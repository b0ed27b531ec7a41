#include "traceplot/SqliteFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace traceplot {

namespace {

thread_local unsigned refusedOpens = 0;

bool mayOpen(const struct stat &st)
{
    // SQLite parks a descriptor below 3 on /dev/null when a standard stream
    // is closed, and seeds its random numbers (temporary file names among
    // them) from /dev/urandom: those two devices are let through too.
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
           (S_ISCHR(st.st_mode) && (st.st_rdev == makedev(1, 3) || st.st_rdev == makedev(1, 9)));
}

// SQLite's open(2), as its unix layer calls it. O_NONBLOCK makes the open of
// a FIFO return at once; on a regular file it changes nothing, and it is
// taken off again for SQLite's own descriptor all the same.
int openRegularFile(const char *path, int flags, int mode)
{
    const int fd = ::open(path, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && mayOpen(st)) {
        if (!(flags & O_NONBLOCK)) {
            const int status = ::fcntl(fd, F_GETFL);
            if (status != -1)
                ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        }
        return fd;
    }
    ::close(fd);
    ++refusedOpens;
    errno = EINVAL;
    return -1;
}

} // namespace

void guardSqliteOpens()
{
    static const bool installed = [] {
        // Every unix VFS of the library shares this one table of calls.
        sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
        return vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall &&
               vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openRegularFile)) ==
                   SQLITE_OK;
    }();
    if (!installed)
        throw std::runtime_error("SQLite's file opens cannot be limited to regular files");
}

unsigned refusedSqliteOpens()
{
    return refusedOpens;
}

} // namespace traceplot

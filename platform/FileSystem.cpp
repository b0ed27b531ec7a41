/*
 * Routes file work through a replaceable object and builds the larger file operations on top of
 * it. The helpers ask fileSystem() for the current object, which is the forwarding one until a
 * ScopedFileSystem swaps in another, so a failure injected by FailingFileSystem reaches them as a
 * failed system call would. Errors travel in errno, and the cleanup paths take care over which
 * value survives. Readers open without waiting, check the type on the open descriptor and then
 * read from that same descriptor.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

// Never destroyed: run folders are removed at exit, after static objects
// may be gone.
FileSystem& posix() {
    static FileSystem* fs = new FileSystem;
    return *fs;
}

// Null stands for the forwarding implementation, so nothing has to be installed at start-up.
std::atomic<FileSystem*> g_current{nullptr};

// Repeats a short or interrupted write until every byte is out.
template <class WriteSome>
bool writeEvery(const void* bytes, std::size_t n, WriteSome writeSome) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = writeSome(p, n);
        if (w < 0) {
            // Nothing was written when a signal interrupted the call, so the same bytes are tried
            // again with p and n unchanged.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// The leading :: in these forwarders picks the system function; without it the name would find the
// member itself and recurse.
int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t FileSystem::write(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }
ssize_t FileSystem::pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
    return ::pwrite(fd, bytes, count, offset);
}
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::flock(int fd, int operation) { return ::flock(fd, operation); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }
char* FileSystem::mkdtemp(char* pattern) { return ::mkdtemp(pattern); }
int FileSystem::openat(int folderFd, const char* name, int flags, mode_t mode) {
    return ::openat(folderFd, name, flags, mode);
}
int FileSystem::renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to) {
    return ::renameat(fromFolderFd, from, toFolderFd, to);
}
int FileSystem::renameat2(int fromFolderFd, const char* from, int toFolderFd, const char* to, unsigned flags) {
    return ::renameat2(fromFolderFd, from, toFolderFd, to, flags);
}
int FileSystem::linkat(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags) {
    return ::linkat(fromFolderFd, from, toFolderFd, to, flags);
}
int FileSystem::unlinkat(int folderFd, const char* name, int flags) { return ::unlinkat(folderFd, name, flags); }
int FileSystem::rmdir(const char* path) { return ::rmdir(path); }
int FileSystem::bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }

int FileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    return ::fsetxattr(fd, name, value, size, flags);
}
int FileSystem::fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }

FileSystem& fileSystem() {
    // Loaded once, so the pointer tested is the one used even if another is installed in between.
    FileSystem* fs = g_current.load();
    return fs != nullptr ? *fs : posix();
}

// Keeps the object it displaces, so nested scopes work as long as they end in reverse order. The
// installed object is not owned and must outlive the scope.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : m_previous(g_current.exchange(&fs)) {}
ScopedFileSystem::~ScopedFileSystem() { g_current.store(m_previous); }

FailingFileSystem::FailingFileSystem(Op op, int n, int error) : m_op(op), m_n(n), m_error(error) {}

// Decides whether this call is the one to fail, and sets errno if so. A call of another operation
// leaves at the first test, before the counter moves. With n = 2 the first matching call passes,
// the second fails and the third passes again; with EveryCall the count never matches but the
// second comparison lets each one fail.
bool FailingFileSystem::failNow(Op op) {
    if (op != m_op || (++m_calls != m_n && m_n != EveryCall)) {
        return false;
    }
    m_fired = true;
    errno = m_error;
    return true;
}

// In this and the overrides below, except close, a played failure returns before the system is
// reached, so nothing on disk changes.
int FailingFileSystem::open(const char* path, int flags, mode_t mode) {
    return failNow(Op::Open) ? -1 : FileSystem::open(path, flags, mode);
}
ssize_t FailingFileSystem::read(int fd, void* buffer, std::size_t count) {
    return failNow(Op::Read) ? -1 : FileSystem::read(fd, buffer, count);
}
ssize_t FailingFileSystem::write(int fd, const void* bytes, std::size_t count) {
    return failNow(Op::Write) ? -1 : FileSystem::write(fd, bytes, count);
}
ssize_t FailingFileSystem::pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
    return failNow(Op::Write) ? -1 : FileSystem::pwrite(fd, bytes, count, offset);
}
int FailingFileSystem::fsync(int fd) { return failNow(Op::Fsync) ? -1 : FileSystem::fsync(fd); }
int FailingFileSystem::renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to) {
    return failNow(Op::Rename) ? -1 : FileSystem::renameat(fromFolderFd, from, toFolderFd, to);
}
// Shares the Rename count with rename and renameat, so a switch between the three keeps the
// numbering of a test.
int FailingFileSystem::renameat2(int fromFolderFd, const char* from, int toFolderFd, const char* to, unsigned flags) {
    return failNow(Op::Rename) ? -1 : FileSystem::renameat2(fromFolderFd, from, toFolderFd, to, flags);
}
int FailingFileSystem::linkat(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags) {
    return failNow(Op::Link) ? -1 : FileSystem::linkat(fromFolderFd, from, toFolderFd, to, flags);
}
int FailingFileSystem::unlinkat(int folderFd, const char* name, int flags) {
    return failNow(Op::Unlink) ? -1 : FileSystem::unlinkat(folderFd, name, flags);
}
int FailingFileSystem::rename(const char* from, const char* to) {
    return failNow(Op::Rename) ? -1 : FileSystem::rename(from, to);
}
int FailingFileSystem::close(int fd) {
    if (failNow(Op::Close)) {
        // A failed close still releases the descriptor, as on Linux.
        FileSystem::close(fd);
        // Set again because the real close may have changed errno.
        errno = m_error;
        return -1;
    }
    return FileSystem::close(fd);
}

int FailingFileSystem::flock(int fd, int operation) {
    return failNow(Op::Lock) ? -1 : FileSystem::flock(fd, operation);
}
int FailingFileSystem::unlink(const char* path) { return failNow(Op::Unlink) ? -1 : FileSystem::unlink(path); }
char* FailingFileSystem::mkdtemp(char* pattern) {
    return failNow(Op::Mkdtemp) ? nullptr : FileSystem::mkdtemp(pattern);
}
int FailingFileSystem::openat(int folderFd, const char* name, int flags, mode_t mode) {
    return failNow(Op::Open) ? -1 : FileSystem::openat(folderFd, name, flags, mode);
}
int FailingFileSystem::rmdir(const char* path) { return failNow(Op::Rmdir) ? -1 : FileSystem::rmdir(path); }
int FailingFileSystem::bind(int fd, const sockaddr* address, socklen_t length) {
    return failNow(Op::Bind) ? -1 : FileSystem::bind(fd, address, length);
}

int FailingFileSystem::mkdir(const char* path, mode_t mode) {
    return failNow(Op::Mkdir) ? -1 : FileSystem::mkdir(path, mode);
}
int FailingFileSystem::fchmod(int fd, mode_t mode) { return failNow(Op::Chmod) ? -1 : FileSystem::fchmod(fd, mode); }
int FailingFileSystem::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    return failNow(Op::Xattr) ? -1 : FileSystem::fsetxattr(fd, name, value, size, flags);
}
int FailingFileSystem::fremovexattr(int fd, const char* name) {
    return failNow(Op::Xattr) ? -1 : FileSystem::fremovexattr(fd, name);
}

// Works depth first: each entry is removed by a recursive call, then the emptied folder itself. A
// failure does not stop the walk; the remaining entries are still tried, and the first error is
// the one reported.
bool removeTree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    FileSystem& sys = fileSystem();
    std::error_code ec;
    // Looks at the link itself, so a link to a folder is not a directory here and goes to unlink,
    // leaving its target alone.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        errno = ec.value();
        return ec == std::errc::no_such_file_or_directory;
    }
    if (status.type() != fs::file_type::directory) {
        // ENOENT means someone else removed it after the check, which serves the caller just as
        // well.
        return sys.unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    bool removed = true;
    int firstError = 0;
    // The error_code forms keep the iterator from throwing; an error ends the loop and is judged
    // below.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (!removeTree(it->path()) && firstError == 0) {
            removed = false;
            firstError = errno;
        }
    }
    // A listing that broke off counts as a failure, unless the folder vanished or an entry's error
    // is already kept.
    if (ec && ec != std::errc::no_such_file_or_directory && firstError == 0) {
        removed = false;
        firstError = ec.value();
    }
    const bool gone = sys.rmdir(path.c_str()) == 0 || errno == ENOENT;
    if (!removed) {
        // With an entry left behind, rmdir has failed too and overwritten errno, so the original
        // cause is put back.
        errno = firstError;
        return false;
    }
    return gone;
}

// Closing keeps errno, so a descriptor can go out of scope on an error path without hiding the
// reason from the caller. A negative value held means there is nothing to close.
void FileDescriptor::reset(int fd) noexcept {
    if (m_fd >= 0) {
        const int saved = errno;
        fileSystem().close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

namespace {

// O_NONBLOCK keeps the open from waiting on a pipe, O_NOCTTY keeps a terminal from becoming the
// controlling one, and O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int ReadWithoutWaiting = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The descriptor when it is a regular file's; else closed, with errno saying
// what it was.
FileDescriptor regularOnly(FileDescriptor fd) {
    struct stat st {};
    // An invalid descriptor skips the check, so errno from the failed open stays. If fstat fails,
    // the zeroed mode is no directory and the error becomes EINVAL.
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        fd.reset();
        errno = error;
    }
    return fd;
}

}  // namespace

FileDescriptor openRegularFileAt(int folderFd, const char* name, int extraFlags) {
    return regularOnly(FileDescriptor(fileSystem().openat(folderFd, name, ReadWithoutWaiting | extraFlags, 0)));
}

FileDescriptor openRegularFile(const std::filesystem::path& path, int extraFlags) {
    return regularOnly(FileDescriptor(fileSystem().open(path.c_str(), ReadWithoutWaiting | extraFlags, 0)));
}

bool writeAll(int fd, const void* bytes, std::size_t n) {
    return writeEvery(bytes, n, [fd](const char* p, std::size_t count) { return fileSystem().write(fd, p, count); });
}

bool writeAllAt(int fd, const void* bytes, std::size_t n, off_t offset) {
    // The offset is captured by reference so that it moves on between rounds: 10 bytes at offset
    // 100, of which 4 are accepted, continue with 6 bytes at 104.
    return writeEvery(bytes, n, [fd, &offset](const char* p, std::size_t count) {
        const ssize_t w = fileSystem().pwrite(fd, p, count, offset);
        // A result of -1 must not shift the offset, because an interrupted call is repeated at the
        // same place.
        if (w > 0) {
            offset += w;
        }
        return w;
    });
}

bool writeNewFile(const std::filesystem::path& file, const void* bytes, std::size_t count) {
    FileSystem& fs = fileSystem();
    // O_EXCL makes the open fail when the name exists, so the unlink below can only follow a file
    // this call created.
    const int fd = fs.open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes, count);
    // The close comes first in the condition so that it runs even after a failed write. Its own
    // failure counts as well, since some file systems report a write error only then.
    if (fs.close(fd) != 0 || !written) {
        fs.unlink(file.c_str());
        return false;
    }
    return true;
}

ReadResult readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t limit,
                    Excess excess) {
    out.clear();
    const FileDescriptor fd = openRegularFile(path);
    if (!fd) {
        // A folder, device, pipe or socket is refused without a byte read.
        return errno == EISDIR || errno == EINVAL ? ReadResult::NotRegular
               : errno == ENOENT || errno == ENOTDIR ? ReadResult::NotFound
                                                     : ReadResult::OpenFailed;
    }
    return readOpenFile(fd.get(), out, limit, excess);
}

// Reads from the descriptor's current position, first into a buffer of the size fstat gave, then
// through a small probe that looks for the end. The bytes gather in a local vector and reach out
// only on success.
ReadResult readOpenFile(int fd, std::vector<std::uint8_t>& out, std::size_t limit, Excess excess) {
    out.clear();
    FileSystem& fs = fileSystem();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return ReadResult::ReadFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return ReadResult::NotRegular;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit && excess == Excess::Refuse) {
        errno = EFBIG;
        return ReadResult::TooLarge;
    }
    // The file may change while it is read: read what it holds now, up to
    // the limit, and one byte more to see whether it grew past it.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    // A file that reports size 0 starts with an empty buffer and goes straight to the probe, so
    // content is found even where the reported size is no guide, as in /proc.
    std::vector<std::uint8_t> bytes(want);
    std::size_t got = 0;
    // Throughout the loop got is at most bytes.size(), which is at most limit.
    for (;;) {
        if (got == bytes.size()) {
            // Truncate has all it wants at the limit; Refuse must still probe to learn whether
            // more follows.
            if (got >= limit && excess == Excess::Truncate) {
                break;
            }
            // Mostly the file still holds what it held when it was opened:
            // a small read finds its end without growing (and zero-filling)
            // the buffer, which the caller may keep. A byte past the limit
            // says the file grew past it.
            std::uint8_t probe[4096];
            const ssize_t p = fs.read(fd, probe, sizeof probe);
            if (p < 0 && errno == EINTR) {
                continue;
            }
            if (p < 0) {
                return ReadResult::ReadFailed;
            }
            if (p == 0) {
                break;
            }
            // At the limit this is 0, so any byte probed makes taken smaller than p and marks the
            // excess.
            const std::size_t taken = std::min(static_cast<std::size_t>(p), limit - got);
            // Grows to double or by 64 KiB, whichever is more, but not past the limit. With 1000
            // bytes held, 4096 probed and no limit in the way, the buffer becomes 66536 bytes;
            // with a limit of 5000 it becomes 5000 and 4000 probed bytes are kept.
            bytes.resize(std::max(got + taken, std::min(limit, std::max<std::size_t>(got * 2, got + 64 * 1024))));
            std::memcpy(bytes.data() + got, probe, taken);
            got += taken;
            if (taken < static_cast<std::size_t>(p)) {
                if (excess == Excess::Truncate) {
                    break;
                }
                errno = EFBIG;
                return ReadResult::TooLarge;
            }
            continue;
        }
        const ssize_t r = fs.read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return ReadResult::ReadFailed;
        }
        // The file ended before the buffer was full, as when it shrank after fstat.
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    // Cuts off the zero-filled tail left by growth or by a file that shrank.
    bytes.resize(got);
    out = std::move(bytes);
    return ReadResult::Ok;
}

}  // namespace platform

#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// The file-system calls that create, change or remove files and folders for
// the savers, that open and read files for openRegularFile and readFile
// (every reader of a file others may control), the owner marks
// (platform/Ownership.h), the run folders
// (platform/RunFolder.h), the run's temporary folders, the staging of
// update packages, the append to the installed version-mapping file and
// the names of the local channels (platform/LocalSocket.h), and the mode and
// access ACL the atomic writer gives its temporary, behind one seam
// so that tests can make any of them fail. The POSIX implementation forwards to
// the system; every call keeps errno as the system call leaves it. Status
// queries (fstat, lstat) and the listing of folders go to the system
// directly.
namespace platform {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t count);
    virtual ssize_t write(int fd, const void* bytes, std::size_t count);
    virtual ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset);
    virtual int fsync(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int close(int fd);
    virtual int flock(int fd, int operation);
    virtual int unlink(const char* path);
    virtual char* mkdtemp(char* pattern);
    virtual int openat(int folderFd, const char* name, int flags, mode_t mode);
    virtual int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to);
    // With RENAME_NOREPLACE and the like; EINVAL where the file system lacks the flag.
    virtual int renameat2(int fromFolderFd, const char* from, int toFolderFd, const char* to, unsigned flags);
    virtual int linkat(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags);
    virtual int unlinkat(int folderFd, const char* name, int flags);
    virtual int rmdir(const char* path);
    virtual int mkdir(const char* path, mode_t mode);
    // Gives a local socket its name, a node in a folder.
    virtual int bind(int fd, const sockaddr* address, socklen_t length);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
    virtual int fremovexattr(int fd, const char* name);
};

// The implementation in use: the POSIX one unless a test installed another.
FileSystem& fileSystem();

// Installs a file system for the scope (tests only; not for use while other
// threads do file work).
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* m_previous;
};

// A test file system that fails the n-th call (counted from 1) of one
// operation, or every call of it (EveryCall), with an error number; only
// the calls of that operation are counted. Write counts write and pwrite
// alike, Open open and openat, Rename rename and renameat, Unlink unlink and
// unlinkat, Xattr fsetxattr and fremovexattr.
class FailingFileSystem : public FileSystem {
public:
    enum class Op { Open, Read, Write, Fsync, Rename, Close, Lock, Unlink, Mkdtemp, Rmdir, Mkdir, Bind, Link, Chmod, Xattr };
    static constexpr int EveryCall = -1;
    FailingFileSystem(Op op, int n, int error);

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t read(int fd, void* buffer, std::size_t count) override;
    ssize_t write(int fd, const void* bytes, std::size_t count) override;
    ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) override;
    int fsync(int fd) override;
    int rename(const char* from, const char* to) override;
    int close(int fd) override;
    int flock(int fd, int operation) override;
    int unlink(const char* path) override;
    char* mkdtemp(char* pattern) override;
    int openat(int folderFd, const char* name, int flags, mode_t mode) override;
    int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to) override;
    int renameat2(int fromFolderFd, const char* from, int toFolderFd, const char* to, unsigned flags) override;
    int linkat(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags) override;
    int unlinkat(int folderFd, const char* name, int flags) override;
    int rmdir(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;
    int bind(int fd, const sockaddr* address, socklen_t length) override;
    int fchmod(int fd, mode_t mode) override;
    int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override;
    int fremovexattr(int fd, const char* name) override;

    // Whether the failure was played.
    bool fired() const noexcept { return m_fired; }

private:
    bool failNow(Op op);

    Op m_op;
    int m_n;
    int m_error;
    int m_calls = 0;
    bool m_fired = false;
};

// A descriptor that is closed (through the seam) when it goes; moved, never
// copied.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Hands the descriptor over to the caller.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held (errno kept) and holds fd.
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// Opens the regular file at path (relative to folderFd when given) for
// reading, once and without waiting (a pipe would wait for a writer), so
// that what is checked is what is read: the one way to open a file another
// user may control (docs/platform.md, Files others may control). The open
// goes through the seam; extra flags are added (O_NOFOLLOW, say). Invalid
// when the open fails (errno as it left it) or the file is no regular file
// (errno EISDIR for a folder, else EINVAL).
FileDescriptor openRegularFile(const std::filesystem::path& path, int extraFlags = 0);
FileDescriptor openRegularFileAt(int folderFd, const char* name, int extraFlags = 0);

// Writes all bytes to the open file through the seam, going on after
// interruptions and partial writes; false on any failure.
bool writeAll(int fd, const void* bytes, std::size_t count);
// Same at an offset of the file, leaving the file position alone.
bool writeAllAt(int fd, const void* bytes, std::size_t count, off_t offset);
// Makes the file, which must not exist yet (a link there is neither followed
// nor replaced), mode 0600, with the bytes; false on any failure, which
// leaves no file of that name.
bool writeNewFile(const std::filesystem::path& file, const void* bytes, std::size_t count);

// Removes the file, or the folder with everything in it, at path through
// the seam (unlink and rmdir); a link is removed, never followed. True when
// nothing is left of it, also when there was nothing; on a failure what
// could not be removed stays, and errno says why.
bool removeTree(const std::filesystem::path& path);

enum class ReadResult {
    Ok,
    NotFound,    // the file or a folder on its path is missing
    OpenFailed,  // it exists but cannot be opened (errno says why)
    NotRegular,  // a folder, device, pipe or socket
    TooLarge,    // larger than the limit
    ReadFailed
};

enum class Excess {
    Refuse,  // a file larger than the limit gives TooLarge and nothing is read
    Truncate  // only the first limit bytes are read
};

// Reads a regular file whole (or its head) into out. The file is checked
// before any byte is read: a pipe or device is never opened for reading
// (opening does not block) and a file beyond the limit costs no memory.
// out is empty unless the result is Ok.
ReadResult readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                    std::size_t limit = SIZE_MAX, Excess excess = Excess::Refuse);
// The same for a file the caller opened (without blocking) and checked;
// the descriptor stays open.
ReadResult readOpenFile(int fd, std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX,
                        Excess excess = Excess::Refuse);

}  // namespace platform

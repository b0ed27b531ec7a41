/*
 * Reads a whole regular file into memory through POSIX calls: fstat gives the size, then a loop
 * fills a buffer of that size.
 */
#include "projshell/DrivesExplorer/WorkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readWorkFile(const std::string& path, std::vector<std::uint8_t>& bytes, bool followLink) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bytes.resize(ok ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A read of 0 bytes before the size is reached means the file got shorter, and counts as
        // failure.
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    if (!ok) {
        bytes.clear();
    }
    return ok;
}

#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace platform {

namespace {

std::atomic<unsigned> g_counter{0};

}  // namespace

bool writeAll(int fd, const void* bytes, std::size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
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

WriteResult writeFileAtomically(const std::filesystem::path& target, const void* bytes, std::size_t count) {
    std::error_code ec;
    std::filesystem::path path = target;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) {
            path = resolved;
        }
    }
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;

    int fd = -1;
    std::filesystem::path temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path;
        temp += ".~" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            return WriteResult::OpenFailed;
        }
    }
    if (fd < 0) {
        return WriteResult::OpenFailed;
    }
    bool ok = writeAll(fd, bytes, count);
    if (ok && exists) {
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return WriteResult::WriteFailed;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return WriteResult::RenameFailed;
    }
    return WriteResult::Ok;
}

}  // namespace platform

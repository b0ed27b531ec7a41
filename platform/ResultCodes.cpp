/*
 * Keeps one Win32 error number per thread and translates errno values into such numbers, so a
 * failed POSIX call can be reported through getLastError.
 */
#include "platform/ResultCodes.h"

#include <cerrno>

namespace platform {

namespace {
// Each thread starts at ERROR_SUCCESS and sees just its own failures, so no lock is needed.
thread_local std::uint32_t t_lastError = ERROR_SUCCESS;
}

std::uint32_t getLastError() noexcept { return t_lastError; }

void setLastError(std::uint32_t error) noexcept { t_lastError = error; }

std::uint32_t win32ErrorFromErrno(int errnoValue) noexcept {
    switch (errnoValue) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EIO:
        return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOLCK:
        return ERROR_LOCK_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// errno must still be that of the failed call, so run this before another library call can
// overwrite it. ENOSPC, for example, leaves 112.
void setLastErrorFromErrno() noexcept { t_lastError = win32ErrorFromErrno(errno); }

}  // namespace platform

#include "common/RunTempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/Directories.h"
#include "common/FileHelper.h"
#include "platform/FileSystem.h"

RunTempFolder::RunTempFolder() : m_path(CFileHelper::createTempDirectoryIn(GetRunDirectory()) + "/") {}

RunTempFolder::~RunTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

bool RunTempFolder::writeNewFile(const std::string& name, const void* data, std::size_t size) const {
    const std::string file = m_path + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = platform::writeAll(fd, data, size);
    if (::close(fd) != 0 || !written) {
        ::unlink(file.c_str());
        return false;
    }
    return true;
}

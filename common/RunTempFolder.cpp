#include "common/RunTempFolder.h"

#include <fcntl.h>

#include "common/Directories.h"
#include "common/FileHelper.h"
#include "platform/FileSystem.h"

RunTempFolder::RunTempFolder() : m_path(CFileHelper::createTempDirectoryIn(GetRunDirectory()) + "/") {}

RunTempFolder::~RunTempFolder() { platform::removeTree(m_path); }

bool RunTempFolder::writeNewFile(const std::string& name, const void* data, std::size_t size) const {
    platform::FileSystem& fs = platform::fileSystem();
    const std::string file = m_path + name;
    const int fd = fs.open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = platform::writeAll(fd, data, size);
    if (fs.close(fd) != 0 || !written) {
        fs.unlink(file.c_str());
        return false;
    }
    return true;
}

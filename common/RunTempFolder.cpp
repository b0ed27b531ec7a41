#include "common/RunTempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/Logger.h"
#include "platform/FileSystem.h"

std::unique_ptr<RunTempFolder> RunTempFolder::make(std::string* why) {
    try {
        return std::make_unique<RunTempFolder>(Token());
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::ERR) << "No folder of the run's own: " << e.what();
        if (why) {
            *why = e.what();
        }
        return nullptr;
    }
}

RunTempFolder::RunTempFolder(Token) : m_path(CFileHelper::createTempDirectoryIn(GetRunDirectory()) + "/") {}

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

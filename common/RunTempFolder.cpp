/*
 * Ties a folder's life to an object: the constructor creates it and lets failures throw, make
 * turns runtime errors into null, and the destructor removes the tree.
 */
#include "common/RunTempFolder.h"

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

// The slash is added here because writeNewFile joins the name straight onto the path.
RunTempFolder::RunTempFolder(Token) : m_path(CFileHelper::createTempDirectoryIn(GetRunDirectory()) + "/") {}

RunTempFolder::~RunTempFolder() { platform::removeTree(m_path); }

bool RunTempFolder::writeNewFile(const std::string& name, const void* data, std::size_t size) const {
    return platform::writeNewFile(m_path + name, data, size);
}

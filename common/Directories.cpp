#include "common/Directories.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/RunFolder.h"

namespace reg = platform::registry;

namespace {

std::string withSeparator(std::string dir) {
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

// The value as a buffer of 1024 bytes takes it; "" when it does not fit.
std::string registryCommonFiles() {
    reg::Key key;
    if (reg::openKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key) !=
        reg::Status::Ok) {
        return {};
    }
    char buffer[1024] = {};
    std::uint32_t size = sizeof buffer;
    reg::ValueType type{};
    if (reg::queryValue(key, "CommonFilesDir", &type, buffer, &size) != reg::Status::Ok ||
        type != reg::ValueType::String) {
        return {};
    }
    return buffer;
}

}  // namespace

std::string GetTempDirectory() { return withSeparator(platform::tempDirectory().string()); }

std::string GetProgramDirectory() { return withSeparator(platform::programDirectory().string()); }

std::string GetWorkDirectory() {
    const ProductProfile& profile = GetProductProfile();
    return withSeparator(
        platform::privateLevelsBelow(platform::tempDirectory(), {profile.companyFolder, profile.displayShortName})
            .string());
}

std::string GetRunDirectory() {
    const std::string work = GetWorkDirectory();
    const std::filesystem::path run = platform::runFolder(work);
    if (run.empty()) {
        throw std::runtime_error("Could not create the run's own folder in " + work);
    }
    if (!platform::runFolderMarked(work)) {
        // Said once per folder: the folder is private all the same.
        static std::mutex mutex;
        static std::set<std::filesystem::path> told;
        const std::lock_guard lock(mutex);
        if (told.insert(run).second) {
            KV_LOG(KV::Log::WAR) << "The run's folder " << run.string()
                                 << " cannot be marked as in use (the file system takes no locks): it is not "
                                    "removed should this run be killed";
        }
    }
    return withSeparator(run.string());
}

std::string GetMadeRunDirectory() {
    const std::filesystem::path run = platform::madeRunFolder(GetWorkDirectory());
    return run.empty() ? std::string() : withSeparator(run.string());
}

std::string GetCommonFilesDirectory() {
    std::string dir = registryCommonFiles();
    if (dir.empty()) {
        const char* env = std::getenv("CommonProgramFiles");
        dir = env != nullptr ? env : "";
    }
    if (dir.empty()) {
        dir = "/usr/local/share";
    }
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) {
        dir.pop_back();
    }
    return dir;
}

std::string GetCompanyCommonFilesDirectory() {
    return GetCommonFilesDirectory() + "/" + GetProductProfile().companyFolder;
}

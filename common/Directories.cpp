#include "common/Directories.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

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
    const std::string path = GetTempDirectory();
    if (!platform::makeDirectoryNoFollow(path)) {
        return path;
    }
    const std::string level1 = path + profile.companyFolder + "/";
    if (!platform::makeDirectoryNoFollow(level1)) {
        return path;
    }
    const std::string level2 = level1 + profile.displayShortName + "/";
    return platform::makeDirectoryNoFollow(level2) ? level2 : level1;
}

std::string GetRunDirectory() {
    const std::string work = GetWorkDirectory();
    const std::filesystem::path run = platform::runFolder(work);
    return run.empty() ? work : withSeparator(run.string());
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

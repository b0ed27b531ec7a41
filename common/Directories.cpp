/*
 * Turns platform paths, a registry value and the environment into folder texts. The work folder is
 * worked out anew at each call, and both run-folder functions look below whatever it gives at that
 * moment. The only state kept here is the flag that limits the warning about an unmarked run
 * folder to one.
 */
#include "common/Directories.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/RunFolder.h"
#include "platform/Utf.h"

namespace reg = platform::registry;

namespace {

// "/tmp" becomes "/tmp/" and "/tmp/" stays as it is, so callers can append a name directly.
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
    // A value of another type counts as absent, and the caller then turns to the environment.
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
        // Said once a run, on standard error too: the folder is private all
        // the same, but only a later run on this host can tell when it is
        // left over.
        static std::mutex mutex;
        // The flag is shared by all threads; the lock lets just one of several first callers find
        // it false and print.
        static bool told = false;
        const std::lock_guard lock(mutex);
        if (!told) {
            told = true;
            const std::string said = "The run's folder " + platform::printable(run.string()) +
                                     " cannot be marked as in use (the file system refused the lock): should this "
                                     "run be killed, only a later run on this host removes it";
            KV_LOG(KV::Log::WAR) << said;
            std::cerr << said << std::endl;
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
        // A variable that is set but empty is treated like an unset one, because the next test
        // looks at the text alone.
        const char* env = std::getenv("CommonProgramFiles");
        dir = env != nullptr ? env : "";
    }
    if (dir.empty()) {
        dir = "/usr/local/share";
    }
    // "/opt/common//" becomes "/opt/common". A plain "/" becomes empty, and
    // GetCompanyCommonFilesDirectory, which adds its own "/", then still yields a path with a
    // single leading slash.
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) {
        dir.pop_back();
    }
    return dir;
}

std::string GetCompanyCommonFilesDirectory() {
    return GetCommonFilesDirectory() + "/" + GetProductProfile().companyFolder;
}

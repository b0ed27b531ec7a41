/*
 * Feeds arbitrary bytes to the package reader and checks what it leaves on disk. Each run empties
 * the staging folder, points the settings at a folder of its own, unpacks the bytes and then looks
 * for stray entries beside the staging folder and for temporary files in it.
 */
#include "PackageFuzz.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "UpdFiles/PatchFile.h"
#include "fuzz/FuzzEntry.h"

namespace packagefuzz {

using fuzzentry::broken;
namespace fs = std::filesystem;

namespace {

// "<name>.~<random>.tmp" (16 hex digits), as the atomic writer names its
// temporary files, or "<name>.~<pid>-<n>.tmp" of earlier versions; a staged
// file may well be named with ".~" otherwise.
bool isTemporary(const std::string& name) {
    if (!name.ends_with(".tmp")) return false;
    const std::size_t mark = name.rfind(".~");
    // ".~" and ".tmp" take six characters together; the subtraction below must not go under zero.
    if (mark == std::string::npos || mark + 6 > name.size()) return false;
    const std::string middle = name.substr(mark + 2, name.size() - mark - 6);
    if (middle.size() == 16 && middle.find_first_not_of("0123456789abcdef") == std::string::npos) return true;
    const std::size_t dash = middle.find('-');
    // Needs something on both sides of the dash: "a.~41-7.tmp" is a match, "a.~-7.tmp" is not.
    return dash != std::string::npos && dash > 0 && dash + 1 < middle.size() &&
           middle.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

void updatePackage(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = fuzzentry::scratch("package-fuzz-");
    const fs::path staging = dir / "Staging";
    std::error_code ec;
    // Files of an earlier run would otherwise be blamed on this input.
    fs::remove_all(staging, ec);
    fs::create_directories(staging / "ToolConf");
    fs::create_directories(dir / "settings");

    // Registered parameter DLLs are looked up in an empty registry.
    std::optional<std::string> oldSettings;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("KV_SETTINGS_DIR")) oldSettings = old;
    ::setenv("KV_SETTINGS_DIR", (dir / "settings").c_str(), 1);

    // "Common Files" is never created, so no PUD file counts as installed and none is skipped.
    const upd_files::Config config{staging.string() + "/", (dir / "Common Files").string()};
    const upd_files::Bytes bytes(data, data + size);
    // Starts behind the decompression, so the input reaches the parser without having to be a
    // valid compressed stream.
    fuzzentry::tolerate([&] { upd_files::unpackPatch(config, bytes); });
    if (oldSettings) {
        ::setenv("KV_SETTINGS_DIR", oldSettings->c_str(), 1);
    } else {
        ::unsetenv("KV_SETTINGS_DIR");
    }

    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Folders count as well as files. An entry that got one level up, such as "../x", would
        // show here.
        if (name != "Staging" && name != "settings") broken("a file was written outside the staging folder");
    }
    for (const auto& e : fs::recursive_directory_iterator(staging)) {
        if (isTemporary(e.path().filename().string())) broken("a temporary file was left");
    }
}

}  // namespace packagefuzz

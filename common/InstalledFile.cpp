/*
 * Loads a file in three steps: the name is resolved through its links to a final folder and name,
 * that entry is opened relative to the folder, and the bytes are read from the open descriptor up
 * to the limit. A missing file ends as an empty optional, while other failures go through refuse,
 * which reports and throws. readOptionalFile turns that exception into an empty optional.
 */
#include "common/InstalledFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/FileSystem.h"
#include "platform/LinkRule.h"
#include "platform/Utf.h"

namespace installed {

namespace {

// The same text is printed and thrown, so a catcher need not print it again.
[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why, const std::string& todo) {
    const std::string line = "Installed file " + platform::printable(file.string()) + " not read: " + why + "; " + todo;
    std::cerr << line << std::endl;
    throw Refused(line);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file, std::size_t limit) {
    constexpr const char* Reinstall = "put the installed file back in its place";
    platform::FinalName final;
    if (!platform::findFinalName(file, true, final)) {
        // ENOTDIR means a parent in the path is no folder, so no file can be there either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        if (errno == EACCES) {
            refuse(file, "it is a link another user owns in a shared folder, which is not followed",
                   "remove the link and " + std::string(Reinstall));
        }
        if (errno == EISDIR) {
            refuse(file, "it is a folder", Reinstall);
        }
        refuse(file, std::strerror(errno), Reinstall);
    }
    // O_NOFOLLOW keeps a link put at the final name after the lookup above from being followed.
    const platform::FileDescriptor fd = platform::openRegularFileAt(final.folder.get(), final.name.c_str(), O_NOFOLLOW);
    if (!fd) {
        // ELOOP: the chain ends in a name that does not exist.
        if (errno == ENOENT || errno == ELOOP) {
            return std::nullopt;
        }
        if (errno == EISDIR || errno == EINVAL) {
            refuse(file,
                   errno == EISDIR ? "it is a folder" : "it is no regular file (a pipe, device or socket)",
                   "remove what is at its name and " + std::string(Reinstall));
        }
        refuse(file, std::strerror(errno), "make it readable or " + std::string(Reinstall));
    }
    std::vector<std::uint8_t> bytes;
    // Reading through the descriptor stays with the file that was opened, even if its name now
    // leads elsewhere.
    switch (platform::readOpenFile(fd.get(), bytes, limit)) {
        case platform::ReadResult::Ok: return bytes;
        case platform::ReadResult::TooLarge:
            refuse(file, "it is larger than " + std::to_string(limit) + " bytes", Reinstall);
        default: refuse(file, std::strerror(errno), Reinstall);
    }
}

std::optional<std::vector<std::uint8_t>> readOptionalFile(const std::filesystem::path& file, std::size_t limit) {
    try {
        return readFile(file, limit);
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace installed

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

// The per-user settings folder that holds the registry files and the
// profile: $KV_SETTINGS_DIR when set, else "tessel-tools" below the XDG
// config folder ($XDG_CONFIG_HOME, or ~/.config). Read anew on every call so
// that tests can point it at a temporary folder.
std::filesystem::path settingsDirectory();

// Settings another user controls could name a library to load: a settings
// folder or file is used only when it belongs to the user or to root and
// nobody else may write it, as ssh requires of its files, checked on what
// is opened, so that what is checked is what is read and written.
enum class SettingsAccess {
    Trusted,  // opened and checked
    Missing,  // not there (nothing is read)
    Refused,  // another user controls it; said once per file on standard error
    Failed    // there but cannot be opened, or no folder or regular file (errno)
};

// Opens the folder of file (in the settings folder). A link at its name is
// followed only where mayFollowLink allows (platform/LinkRule.h); the folder
// itself is opened O_DIRECTORY|O_NOFOLLOW and checked by fstat. folder holds
// it only when Trusted.
SettingsAccess openSettingsFolder(const std::filesystem::path& file, FileDescriptor& folder);

// Opens file (its last name) in the folder opened by openSettingsFolder,
// without following a link and without waiting, and checks it by fstat. out
// holds it only when Trusted.
SettingsAccess openSettingsFile(int folderFd, const std::filesystem::path& file, FileDescriptor& out);

// The folder of the running program (from /proc/self/exe).
std::filesystem::path programDirectory();

// The user's private temporary folder: "tessel-<uid>" below $TMPDIR (or
// /tmp), mode 0700, owned by the user, created without following links.
// When that name is taken by something that is not such a folder, a private
// folder "tessel-<uid>-XXXXXX" is used instead, so no other user can ever
// place files where the programs write: the one an earlier run made, else a
// fresh one, chosen once per process.
std::filesystem::path tempDirectory();

// Test hooks: replace the folders above until reset with std::nullopt.
void setProgramDirectoryOverride(std::optional<std::filesystem::path> dir);
void setTempDirectoryOverride(std::optional<std::filesystem::path> dir);

// Creates the folder (mode 0700) when missing. True when it exists
// afterwards as a real folder; a link in its place counts as failure.
bool makeDirectoryNoFollow(const std::filesystem::path& dir);

// Creates the folder when missing and checks that it is a real folder of
// this user that nobody else can enter; tightens its mode when it is ours.
bool ensurePrivateDirectory(const std::filesystem::path& dir);

// The deepest of the folders top/levels[0]/levels[1]/... that is private.
// Each level is made (mode 0700) when missing and opened from the level
// above without following a link; it must be a folder of this user, whose
// looser mode is tightened to 0700, so nobody else can write to it or swap
// what lies below it. The walk ends at the first level that is not: top
// when that is the first (top itself is made when missing, not checked).
std::filesystem::path privateLevelsBelow(const std::filesystem::path& top, const std::vector<std::string>& levels);

}  // namespace platform

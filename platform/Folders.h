#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The per-user settings folder that holds the registry files and the
// profile: $KV_SETTINGS_DIR when set, else "tessel-tools" below the XDG
// config folder ($XDG_CONFIG_HOME, or ~/.config). Read anew on every call so
// that tests can point it at a temporary folder.
std::filesystem::path settingsDirectory();

// The folder of the running program (from /proc/self/exe).
std::filesystem::path programDirectory();

// The user's private temporary folder: "tessel-<uid>" below $TMPDIR (or
// /tmp), mode 0700, owned by the user, created without following links.
// When that name is taken by something that is not such a folder, a fresh
// private folder of a unique name is made once per process instead, so no
// other user can ever place files where the programs write.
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

}  // namespace platform

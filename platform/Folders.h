#pragma once

#include <sys/types.h>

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
// is opened, so that what is checked is what is read and written. Its group
// may write it when that group has no member but the user (a group of the
// user's own, as umask 002 leaves things); others may never write it.
enum class SettingsAccess {
    Trusted,  // opened and checked
    Missing,  // not there (nothing is read)
    Refused,  // another user controls it; said once per run on standard error
    Failed    // there but cannot be opened, or no folder or regular file (errno)
};

// Opens the folder of file (in the settings folder). A link at its name is
// followed only where mayFollowLink allows (platform/LinkRule.h); the folder
// itself is opened O_DIRECTORY|O_NOFOLLOW and checked by fstat. folder holds
// it only when Trusted.
SettingsAccess openSettingsFolder(const std::filesystem::path& file, FileDescriptor& folder);

// A settings file as it is read and saved.
struct SettingsFile {
    FileDescriptor file;  // open for reading when Trusted
    // Where a save replaces it: the name in the settings folder, or the
    // file a link of the user's there leads to (folder then holds the folder
    // of that file, checked).
    std::filesystem::path path;
    FileDescriptor folder;
};

// Opens file (its last name) in the folder opened by openSettingsFolder,
// without waiting, and checks it by fstat. A link there is used when the
// user owns it and it leads to a regular file that passes the same check in
// a folder that passes it too (a dotfile manager's link): reads and saves
// then go to that file. Any other link is Refused. out.file holds the file
// only when Trusted.
SettingsAccess openSettingsFile(int folderFd, const std::filesystem::path& file, SettingsFile& out);

// Who may write through a group, from the account databases. Tests install
// their own through ScopedGroupLookup.
class GroupLookup {
public:
    struct Group {
        std::string name;
        std::vector<std::string> members;  // the names the group lists
    };
    virtual ~GroupLookup() = default;
    // nullopt when the group cannot be looked up.
    virtual std::optional<Group> group(gid_t id);
    // Every account whose primary group it is; nullopt when the accounts
    // cannot be read.
    virtual std::optional<std::vector<uid_t>> primaryMembers(gid_t id);
    // nullopt when there is no such account.
    virtual std::optional<std::string> accountName(uid_t id);
};

// The lookup in use: the system's unless a test installed another.
GroupLookup& groupLookup();

// Installs a lookup for the scope (tests only).
class ScopedGroupLookup {
public:
    explicit ScopedGroupLookup(GroupLookup& lookup);
    ~ScopedGroupLookup();
    ScopedGroupLookup(const ScopedGroupLookup&) = delete;
    ScopedGroupLookup& operator=(const ScopedGroupLookup&) = delete;

private:
    GroupLookup* m_previous;
};

// Makes the settings folder's missing levels, each 0700 whatever the
// umask, so that settings the programs make are only the user's.
void makeSettingsFolder(const std::filesystem::path& folder);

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

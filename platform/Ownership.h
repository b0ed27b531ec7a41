#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Whether a file or folder left in a shared place is still in use. Its
// owner holds an exclusive flock on it for as long as it uses it; the lock
// goes with the owner's last descriptor, so also with a process that is
// killed. Anyone who can open the object can test it without knowing (or
// seeing) the owner's process: this works across pid namespaces, where a
// process id names another process or none. Every lock goes through the
// file-system seam (platform/FileSystem.h).
//
// Where a file system carries out an exclusive flock as a lock that needs a
// descriptor open for writing (NFS), a folder cannot be locked itself: its
// mark is then the lock of the file FolderMarkName inside it, which the
// owner makes. Where a file system takes no lock at all, nothing is marked
// and nothing is swept: an object a sweep cannot lock is left alone.
namespace platform {

enum class OwnedKind { File, Folder };

enum class Claim {
    Claimed,  // marked; no sweep takes it while the mark is held
    Gone,     // a sweep removed it before it was marked: make another
    Unmarked  // the lock is refused: usable; a sweep whose lock is refused too leaves it
};

// The file inside a folder whose lock marks the folder where the folder
// itself cannot be locked. A document name never holds ':'.
inline constexpr const char* FolderMarkName = ".owner:lock";

// Marks the object that fd (O_CLOEXEC, so programs started later do not
// inherit the lock) has open under path as owned by this process, waiting
// for a sweep that holds it at the moment. A file is marked on fd itself,
// which must then be open for writing where locks need it.
Claim claimOwnership(int fd, const std::filesystem::path& path);

// The same for the file made as name in the folder open at folderFd, looked
// at through that folder: a folder on the way swapped for another meanwhile
// does not make it seem gone.
Claim claimOwnershipAt(int fd, int folderFd, const std::string& name);

// Marks the folder this process made at path and has open at fd, as
// claimOwnership. Where the folder cannot be locked itself, markFd is the
// descriptor of its FolderMarkName file that holds the mark (else -1); the
// mark lasts while both stay open.
Claim claimFolderOwnership(int fd, const std::filesystem::path& path, int& markFd);

// True when the object open at fd still stands at path (no link followed).
bool standsAt(int fd, const std::filesystem::path& path);

// True when the object at path is a file (or folder) that can be opened,
// is no link, can be locked and nobody holds.
bool isUnowned(const std::filesystem::path& path, OwnedKind kind);

// Removes the file, or the folder with everything in it, at path when it
// is of that kind, no link, and nobody holds it. It holds the lock itself
// while it removes, so an owner that has just created the object finds it
// gone (claimOwnership) instead of losing it later. True when removed.
bool removeUnowned(const std::filesystem::path& path, OwnedKind kind);

// Removes the file name in the folder open at folderFd, as removeUnowned,
// only when it is provably this user's leftover: a regular file of the
// user's with that one name, no link, that nobody holds. Another user's
// file, even one the user may remove, is left. True when removed.
bool removeOwnUnownedAt(int folderFd, const std::string& name);

// The groups the account of uid belongs to (its primary group and every
// group that lists it), or nullopt when uid has no account or a lookup
// fails: whom a group or an ACL entry of a group reaches.
std::optional<std::vector<gid_t>> accountGroups(uid_t uid);

}  // namespace platform

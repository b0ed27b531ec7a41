#pragma once

#include <filesystem>

// Whether a file or folder left in a shared place is still in use. Its
// owner holds an exclusive flock on it for as long as it uses it; the lock
// goes with the owner's last descriptor, so also with a process that is
// killed. Anyone who can open the object can test it without knowing (or
// seeing) the owner's process: this works across pid namespaces, where a
// process id names another process or none.
namespace platform {

enum class OwnedKind { File, Folder };

// Marks the object that fd (O_CLOEXEC, so programs started later do not
// inherit the lock) has open under path as owned by this process, waiting
// for a sweep that holds it at the moment. False when a sweep removed it
// between its creation and this call; the caller then makes another.
bool claimOwnership(int fd, const std::filesystem::path& path);

// A descriptor (O_CLOEXEC) of the object at path that a lock can be taken
// on, or -1 when it cannot be opened or is not of the kind. A file the user
// may only write is opened for writing (nothing is written); a link is
// never followed.
int openOwned(const std::filesystem::path& path, OwnedKind kind);

// True when the object open at fd still stands at path (no link followed).
bool standsAt(int fd, const std::filesystem::path& path);

// True when the object at path is a file (or folder) that can be opened,
// is no link and nobody holds.
bool isUnowned(const std::filesystem::path& path, OwnedKind kind);

// Removes the file, or the folder with everything in it, at path when it
// is of that kind, no link, and nobody holds it. It holds the lock itself
// while it removes, so an owner that has just created the object finds it
// gone (claimOwnership) instead of losing it later. True when removed.
bool removeUnowned(const std::filesystem::path& path, OwnedKind kind);

}  // namespace platform

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

// As many links as the kernel follows in one path.
inline constexpr int MostHops = 40;

// The kernel's rule for links in shared folders (fs.protected_symlinks): a
// link in a sticky, world-writable folder is followed only for the user who
// owns it or for the folder's owner; links elsewhere are followed. Applied
// by our own code where it follows links, so it holds whatever the
// machine's setting.
inline bool mayFollowLink(const struct stat& folder, const struct stat& link) {
    constexpr mode_t Shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & Shared) != Shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The last name of a path and the folder it lies in, held open, so that
// what is made, replaced or removed there is made in that folder even when
// a folder on the way is swapped meanwhile.
struct FinalName {
    // Open for reading where the folder may be read (so it can be synced),
    // else O_PATH.
    FileDescriptor folder;
    std::string name;
    // The same as a path, for what is known by path (messages, temporaries
    // removed at the end of a process).
    std::filesystem::path path;
};

// Finds the name a save of path replaces. The folders on the way (of path
// and of each link's text) are walked one by one from the one before,
// without the kernel following a link: a link among them is followed only
// as mayFollowLink allows in the folder it lies in, and ".." after it is the
// parent of the folder it led to, as the kernel takes it; the folder held is
// the one that walk reaches (EAGAIN when one was swapped meanwhile). With
// follow, a
// link at the name is followed hop by hop as an open would, each hop checked
// by mayFollowLink in the folder it lies in (opened once; the link is read
// through it). At most MostHops links in all. A chain that ends in a name
// that does not exist (ENOENT there and only there) is a dangling link: the
// first name itself is replaced. Any other failure fails: ELOOP past
// MostHops, ENOTDIR for a link through a file, EACCES for a link the rule
// refuses, EISDIR for a link whose text ends in '/' or a path that names a
// folder, EINVAL for a path holding a NUL byte (no name the kernel takes).
// False with errno then.
bool findFinalName(const std::filesystem::path& path, bool follow, FinalName& out);

}  // namespace platform

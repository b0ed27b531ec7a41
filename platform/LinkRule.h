#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The kernel's rule for links in shared folders (fs.protected_symlinks): a
// link in a sticky, world-writable folder is followed only for the user who
// owns it or for the folder's owner; links elsewhere are followed. Applied
// by our own code where it follows links, so it holds whatever the
// machine's setting.
inline bool mayFollowLink(const struct stat& folder, const struct stat& link) {
    constexpr mode_t Shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & Shared) != Shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace platform

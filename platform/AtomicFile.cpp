#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Folders.h"
#include "platform/LinkRule.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"
#include "platform/Utf.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* TempMark = ".~";
constexpr const char* TempEnd = ".tmp";

bool allOf(std::string_view s, std::size_t most, bool (*digit)(char)) {
    if (s.empty() || s.size() > most) {
        return false;
    }
    for (char c : s) {
        if (!digit(c)) {
            return false;
        }
    }
    return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f'); }

// The random part of a temporary's name: RandomBytes bytes as hex digits.
constexpr std::size_t RandomBytes = 8;

// Whether entry is a temporary's name "<name>.~<random>.tmp", or one of
// earlier versions, "<name>.~<pid>-<n>.tmp". The name only says what the
// file may be: whether its maker still writes it is told by the lock it
// holds (platform/Ownership.h), whose it is by its owner.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::string head = std::string(name) + TempMark;
    if (!entry.starts_with(head) || !entry.ends_with(TempEnd) || entry.size() < head.size() + 4) {
        return false;
    }
    const std::string_view middle = entry.substr(head.size(), entry.size() - head.size() - 4);
    if (middle.size() == 2 * RandomBytes && allOf(middle, 2 * RandomBytes, isHex)) {
        return true;
    }
    const std::size_t dash = middle.find('-');
    return dash != std::string_view::npos && allOf(middle.substr(0, dash), 18, isDecimal) &&
           allOf(middle.substr(dash + 1), 18, isDecimal);
}

// RandomBytes bytes of the kernel's random source as hex digits; empty
// (errno set) where it gives none.
std::string randomPart() {
    unsigned char bytes[RandomBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            return std::string();
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    constexpr const char* Digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

void syncFolder(int folderFd) {
    // The file already holds the new content: a folder that cannot be
    // synced (one opened only as a place) makes the save no less complete,
    // so it is not reported.
    fileSystem().fsync(folderFd);
}

// The part of a file name its temporaries start with: the whole name, or
// its first bytes when the name is so long that a temporary named after all
// of it would pass the file system's 255-byte limit. The cut falls before a
// UTF-8 character it would split (a file system that takes only UTF-8 names
// refuses a lone lead byte); a name that is no UTF-8 there is cut at the
// limit.
constexpr std::size_t LongestTempStem = 200;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string tempStem(const std::string& name) {
    if (name.size() <= LongestTempStem) {
        return name;
    }
    std::size_t cut = LongestTempStem;
    while (cut > LongestTempStem - 3 && isContinuationByte(name[cut])) {
        --cut;
    }
    return name.substr(0, isContinuationByte(name[cut]) ? LongestTempStem : cut);
}

// Held shared by a commit while it renames and by an InPlaceChange, and
// for good by holdFileReplacements.
std::shared_mutex& replacementGate() {
    static std::shared_mutex gate;
    return gate;
}

}  // namespace

fs::path temporaryName(const fs::path& target) {
    const std::string random = randomPart();
    if (random.empty()) {
        return fs::path();
    }
    return target.parent_path() / (tempStem(target.filename().string()) + TempMark + random + TempEnd);
}

namespace {

// Stale temporaries of the folders this process has looked through, by the
// name of their file; a folder is looked through once, at its first save, so
// many saves into one folder do not read it again each time. A folder is
// known by its path and its inode, so a new folder that reuses either one is
// looked through anew.
struct FolderKey {
    std::string path;
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderKey&) const = default;
};

struct StaleTemporaries {
    std::mutex mutex;
    std::map<FolderKey, std::map<std::string, std::vector<std::string>>> byFolder;
};

StaleTemporaries& staleTemporaries() {
    static StaleTemporaries stale;
    return stale;
}

// The user's own temporaries in the folder open at folderFd, by the name
// they were made for: read through that folder, so a folder on the way
// swapped meanwhile is not read instead. Nothing where the folder may not
// be read.
std::map<std::string, std::vector<std::string>> scanForStaleTemporaries(int folderFd) {
    std::map<std::string, std::vector<std::string>> found;
    // A listing, as a look: opened directly, not through the seam.
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view text(entry->d_name);
        const std::size_t mark = text.rfind(TempMark);
        if (mark == std::string_view::npos || mark == 0) {
            continue;
        }
        const std::string_view name = text.substr(0, mark);
        struct stat st {};
        if (isTemporaryOf(text, name) && ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            found[std::string(name)].emplace_back(text);
        }
    }
    ::closedir(dir);
    return found;
}

// Removes the stale temporaries of the file name in the folder open at
// folderFd, which path (the file's) names.
void removeStaleTemporariesIn(int folderFd, const fs::path& path, const std::string& name) {
    struct stat folderInfo {};
    if (::fstat(folderFd, &folderInfo) != 0) {
        return;
    }
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    StaleTemporaries& stale = staleTemporaries();
    const std::lock_guard lock(stale.mutex);
    std::error_code ec;
    FolderKey key{fs::absolute(folder, ec).lexically_normal().string(), folderInfo.st_dev, folderInfo.st_ino};
    auto seen = stale.byFolder.find(key);
    if (seen == stale.byFolder.end()) {
        seen = stale.byFolder.emplace(std::move(key), scanForStaleTemporaries(folderFd)).first;
    }
    const auto ofTarget = seen->second.find(tempStem(name));
    if (ofTarget == seen->second.end()) {
        return;
    }
    for (const std::string& entry : ofTarget->second) {
        // Tested again: a writer may have taken it up since the look.
        removeOwnUnownedAt(folderFd, entry);
    }
    seen->second.erase(ofTarget);
}

}  // namespace

void removeStaleTemporaries(const fs::path& target) {
    FinalName final;
    if (findFinalName(target, true, final)) {
        removeStaleTemporariesIn(final.folder.get(), final.path, final.name);
    }
}

namespace {

// The access ACL as the kernel keeps it in its attribute: a version, then
// entries of tag, permissions and id (little-endian).
constexpr const char* AccessAcl = "system.posix_acl_access";
constexpr const char* DefaultAcl = "system.posix_acl_default";
constexpr std::size_t AclHeader = 4;
constexpr std::size_t AclEntry = 8;
constexpr unsigned AclUser = 0x02;
constexpr unsigned AclGroupObj = 0x04;
constexpr unsigned AclGroup = 0x08;
constexpr unsigned AclMask = 0x10;
constexpr unsigned AclOther = 0x20;

unsigned aclTag(const std::string& acl, std::size_t at) {
    return static_cast<unsigned char>(acl[at]) | (static_cast<unsigned char>(acl[at + 1]) << 8);
}

std::uint32_t aclId(const std::string& acl, std::size_t at) {
    std::uint32_t id = 0;
    for (int i = 3; i >= 0; --i) {
        id = (id << 8) | static_cast<unsigned char>(acl[at + 4 + static_cast<std::size_t>(i)]);
    }
    return id;
}

mode_t aclBits(const std::string& acl, std::size_t at) { return static_cast<unsigned char>(acl[at + 2]) & 07; }

// The permissions of the entry with the tag, or -1 when there is none.
int aclPermissions(const std::string& acl, unsigned tag) {
    for (std::size_t at = AclHeader; at + AclEntry <= acl.size(); at += AclEntry) {
        if (aclTag(acl, at) == tag) {
            return static_cast<int>(aclBits(acl, at));
        }
    }
    return -1;
}

bool hasEntry(const std::string& acl, unsigned tag, std::uint32_t id) {
    for (std::size_t at = AclHeader; at + AclEntry <= acl.size(); at += AclEntry) {
        if (aclTag(acl, at) == tag && aclId(acl, at) == id) {
            return true;
        }
    }
    return false;
}

// The old file, opened again (O_PATH) through the folder the writer holds
// and without following a link, so that what is read of it is of the file
// looked at: invalid (errno EAGAIN) when the name now names another file,
// as one that changed meanwhile. A look, as fstatat is: opened and closed
// directly, not through the seam that counts the steps of a save.
class OldFile {
public:
    OldFile(int folderFd, const std::string& name, const struct stat& existing)
        : m_fd(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat now {};
        if (!m_fd || ::fstat(m_fd.get(), &now) != 0) {
            const int error = errno == ENOENT ? EAGAIN : errno;
            m_fd.reset();
            errno = error;
        } else if (now.st_dev != existing.st_dev || now.st_ino != existing.st_ino) {
            m_fd.reset();
            errno = EAGAIN;
        }
    }
    int get() const noexcept { return m_fd.get(); }
    bool valid() const noexcept { return m_fd.valid(); }

private:
    FileDescriptor m_fd;
};

// Reads an attribute of what fd holds, also when it is held O_PATH (the
// kernel takes no such descriptor): then through its name in /proc.
ssize_t heldAttribute(int fd, const char* attribute, void* value, std::size_t size) {
    const ssize_t n = ::fgetxattr(fd, attribute, value, size);
    if (n >= 0 || errno != EBADF) {
        return n;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::getxattr(proc.c_str(), attribute, value, size);
}

// Reads the access ACL of the old file held (O_PATH): as heldAttribute,
// else, where there is no /proc, through a descriptor opened for reading
// (without waiting) that names the same file.
ssize_t oldAttribute(int folderFd, const std::string& name, int old, void* value, std::size_t size) {
    ssize_t n = heldAttribute(old, AccessAcl, value, size);
    if (n >= 0 || (errno != EBADF && errno != ENOENT)) {
        return n;
    }
    const int readable = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (readable < 0) {
        return -1;
    }
    struct stat held {};
    struct stat opened {};
    n = -1;
    if (::fstat(old, &held) == 0 && ::fstat(readable, &opened) == 0) {
        if (held.st_dev == opened.st_dev && held.st_ino == opened.st_ino) {
            n = ::fgetxattr(readable, AccessAcl, value, size);
        } else {
            errno = EAGAIN;
        }
    }
    const int saved = errno;
    ::close(readable);
    errno = saved;
    return n;
}

// An ACL read by read(value, size); empty when there is none (or the file
// system keeps none), nullopt when there is one that cannot be read.
template <class Read>
std::optional<std::string> readAcl(Read read) {
    std::string acl(AclHeader + 64 * AclEntry, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = read(acl.data(), acl.size());
        if (n >= 0) {
            acl.resize(static_cast<std::size_t>(n));
            return acl;
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            return std::string();
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
        const ssize_t size = read(nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        acl.resize(static_cast<std::size_t>(size) + AclEntry);
    }
    return std::nullopt;
}

// The access ACL of the old file held as old.
std::optional<std::string> readAccessAcl(int folderFd, const std::string& name, int old) {
    return readAcl([&](void* value, std::size_t size) { return oldAttribute(folderFd, name, old, value, size); });
}

mode_t currentUmask() {
    // Read where the kernel tells it; setting it to learn it would change it
    // for other threads for a moment.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        }
    }
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The group bits a new file of the user gets in the folder: what its
// default ACL gives the group class (its mask, else the owning group's
// entry); without one, 0666 less the umask where the old file's group is
// kept, else none (the group is then another than the file had).
mode_t newFileGroupBits(int folderFd, bool groupKept) {
    const std::optional<std::string> folderDefault =
        readAcl([&](void* value, std::size_t size) { return heldAttribute(folderFd, DefaultAcl, value, size); });
    if (folderDefault && !folderDefault->empty()) {
        int bits = aclPermissions(*folderDefault, AclMask);
        if (bits < 0) {
            bits = aclPermissions(*folderDefault, AclGroupObj);
        }
        return static_cast<mode_t>((bits < 0 ? 0 : bits) & 06) << 3;
    }
    return groupKept ? 0060 & ~currentUmask() : 0;
}

// The read and write bits that user (of groups), not the file's owner,
// has on the file of info that carries acl (empty: none), as the kernel
// decides them: a named-user entry, else the group entries that match
// (within the mask), else the others' bits.
mode_t accessOf(uid_t user, const std::vector<gid_t>& groups, const struct stat& info, const std::string& acl) {
    const auto member = [&](std::uint32_t group) {
        return std::find(groups.begin(), groups.end(), static_cast<gid_t>(group)) != groups.end();
    };
    if (acl.empty()) {
        return member(info.st_gid) ? (info.st_mode >> 3) & 06 : info.st_mode & 06;
    }
    const int maskEntry = aclPermissions(acl, AclMask);
    const mode_t mask = maskEntry < 0 ? 07 : static_cast<mode_t>(maskEntry);
    bool matched = false;
    mode_t bits = 0;
    for (std::size_t at = AclHeader; at + AclEntry <= acl.size(); at += AclEntry) {
        const unsigned tag = aclTag(acl, at);
        if (tag == AclUser && aclId(acl, at) == user) {
            return aclBits(acl, at) & mask & 06;
        }
        if ((tag == AclGroupObj && member(info.st_gid)) || (tag == AclGroup && member(aclId(acl, at)))) {
            matched = true;
            bits |= aclBits(acl, at);
        }
    }
    if (matched) {
        return bits & mask & 06;
    }
    const int other = aclPermissions(acl, AclOther);
    return static_cast<mode_t>(other < 0 ? 0 : other) & 06;
}

// Sets the temporary's mode. A volume that keeps no modes (FUSE FAT, whose
// fchmod gives ENOSYS or EPERM) fails no save where it already reports the
// old file's mode; otherwise the save is refused as ModeNotKept.
bool setMode(int fd, mode_t mode, mode_t oldMode, Refusal& why) {
    if (fileSystem().fchmod(fd, mode) == 0) {
        return true;
    }
    const int error = errno;
    struct stat now {};
    if ((error == ENOSYS || error == EPERM || error == EOPNOTSUPP) && ::fstat(fd, &now) == 0) {
        if ((now.st_mode & 07777) == (oldMode & 07777)) {
            return true;
        }
        why = Refusal::ModeNotKept;
    }
    errno = error;
    return false;
}

// Removes an access ACL the temporary inherited from the folder's default
// ACL; false only when one is left on it.
bool removeAccessAcl(int fd) {
    if (fileSystem().fremovexattr(fd, AccessAcl) == 0) {
        return true;
    }
    const int error = errno;
    if (::fgetxattr(fd, AccessAcl, nullptr, 0) < 0) {
        return true;
    }
    errno = error;
    return false;
}

// Another user's file the user may write becomes the user's (see
// carryAttributes); acl is the old file's.
bool takeOver(int fd, const struct stat& existing, int folderFd, const std::optional<std::string>& acl,
              bool groupKept, Refusal& why) {
    const bool hadAcl = !acl || !acl->empty();
    if (acl && hasEntry(*acl, AclUser, ::geteuid())) {
        // Shared with the user alone: the owner chose whom it reaches.
        why = Refusal::SharedWithUser;
        errno = EPERM;
        return false;
    }
    mode_t mode = existing.st_mode & 0606 & (0666 & ~currentUmask()) & ~static_cast<mode_t>(S_IWOTH);
    mode |= newFileGroupBits(folderFd, groupKept);
    // What the temporary inherited of the folder's default ACL is a new
    // file's, and stays; fchmod sets its mask to the group bits.
    if (!setMode(fd, mode, existing.st_mode, why)) {
        return false;
    }
    const std::optional<std::string> now =
        readAcl([&](void* value, std::size_t size) { return ::fgetxattr(fd, AccessAcl, value, size); });
    struct stat info {};
    if (!now || ::fstat(fd, &info) != 0) {
        why = Refusal::Other;
        return false;
    }
    bool namesGroups = false;
    for (std::size_t at = AclHeader; at + AclEntry <= now->size(); at += AclEntry) {
        namesGroups = namesGroups || aclTag(*now, at) == AclGroup;
    }
    if (!hadAcl && !groupKept && !namesGroups) {
        // Nothing of the new file is given to any group: the owner can be
        // no teammate (a file planted by someone else), so it is taken.
        return true;
    }
    const std::optional<std::vector<gid_t>> groups = accountGroups(existing.st_uid);
    if (!groups) {
        why = Refusal::OwnerUnknown;
        errno = EPERM;
        return false;
    }
    const auto member = [&](gid_t group) { return std::find(groups->begin(), groups->end(), group) != groups->end(); };
    bool teammate = groupKept && member(existing.st_gid);
    for (std::size_t at = AclHeader; at + AclEntry <= now->size(); at += AclEntry) {
        teammate = teammate || (aclTag(*now, at) == AclGroup && member(static_cast<gid_t>(aclId(*now, at))));
    }
    if (!teammate && !hadAcl) {
        return true;
    }
    const mode_t before = (existing.st_mode >> 6) & 06;
    if ((before & ~accessOf(existing.st_uid, *groups, info, *now)) != 0) {
        why = Refusal::OwnerLosesAccess;
        errno = EPERM;
        return false;
    }
    return true;
}

// Gives the temporary at fd (created 0600) the old file's owner, group,
// permissions and access ACL, as far as the user may, and never makes it
// open to more users than the old file was:
// - the group is carried over when the temporary got another (a setgid
//   folder's); where it cannot be, no group bit is set;
// - the ACL is copied after the mode (it sets the group bits to its mask);
//   where it cannot be, the group bits are what the ACL gave the group, and
//   an ACL inherited from the folder's default is removed.
// Where the owner cannot be carried over (another user's file), the file
// becomes the user's: its owner and others' bits are what a new file gets
// (0666 less the umask) within the old mode, never writable by others,
// never setuid or setgid; its group bits and ACL are a new file's of the
// user in that folder (the folder's default ACL, else the umask), so
// nothing of the old file's ACL is handed on. Such a file is not replaced
// when an ACL entry naming the user shares it, nor when its owner, of the
// kept group or of a group an ACL entry of the new file names (or whose
// file carried an ACL), would have less access to it than before.
// The old file is the one named in the folder held, checked to be the one
// looked at (existing). False when the permissions could not be set, or the
// file is not replaced (errno EAGAIN when the name names another file now;
// why says so where a line can tell the user more than errno).
bool carryAttributes(int fd, const struct stat& existing, int folderFd, const std::string& name, Refusal& why) {
    const OldFile old(folderFd, name, existing);
    struct stat temp {};
    if (!old.valid() || ::fstat(fd, &temp) != 0) {
        why = errno == EAGAIN ? Refusal::Changed : Refusal::Other;
        return false;
    }
    bool ownerKept = temp.st_uid == existing.st_uid;
    bool groupKept = temp.st_gid == existing.st_gid;
    if (!ownerKept && ::fchown(fd, existing.st_uid, existing.st_gid) == 0) {
        ownerKept = groupKept = true;
    }
    std::optional<std::string> acl = readAccessAcl(folderFd, name, old.get());
    if (!acl && errno == EAGAIN) {
        why = Refusal::Changed;
        return false;
    }
    if (!groupKept) {
        groupKept = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
    }
    if (!ownerKept) {
        return takeOver(fd, existing, folderFd, acl, groupKept, why);
    }
    mode_t mode = existing.st_mode & 07777;
    if (!groupKept) {
        mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    }
    if (acl && !acl->empty() && !groupKept) {
        // The owning group's entry was the old group's.
        for (std::size_t at = AclHeader; at + AclEntry <= acl->size(); at += AclEntry) {
            if (aclTag(*acl, at) == AclGroupObj) {
                (*acl)[at + 2] = 0;
                (*acl)[at + 3] = 0;
            }
        }
    }
    // With an ACL the group bits are its mask; never given to the group as such.
    if (!acl) {
        mode &= ~static_cast<mode_t>(S_IRWXG);
    } else if (!acl->empty()) {
        const int group = aclPermissions(*acl, AclGroupObj);
        const int mask = aclPermissions(*acl, AclMask);
        mode = (mode & ~static_cast<mode_t>(S_IRWXG)) |
               static_cast<mode_t>(((group < 0 ? 0 : group) & (mask < 0 ? 07 : mask)) << 3);
    }
    if (!setMode(fd, mode, existing.st_mode, why)) {
        return false;
    }
    if (acl && !acl->empty() && fileSystem().fsetxattr(fd, AccessAcl, acl->data(), acl->size(), 0) == 0) {
        // The mode's setuid and setgid bits stay as fchmod set them.
        struct stat now {};
        if (::fstat(fd, &now) == 0 && (now.st_mode & 07000) != (mode & 07000)) {
            return setMode(fd, (now.st_mode & 0777) | (mode & 07000), existing.st_mode, why);
        }
        return true;
    }
    // One inherited from the folder's default would open it further.
    return removeAccessAcl(fd);
}

// Why a save must leave the existing regular file name in the folder
// alone although the rename could replace it: its owner's write bit is off
// (this system's read-only mark, which binds root too), or the user may
// not write it (another user's file in a folder the user may write).
Refusal writeRefusal(int folderFd, const std::string& name, const struct stat& existing) {
    if ((existing.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return Refusal::ReadOnly;
    }
    if (::faccessat(folderFd, name.c_str(), W_OK, AT_EACCESS) != 0) {
        return Refusal::NotWritable;
    }
    return Refusal::None;
}

}  // namespace

AtomicWriter::AtomicWriter(fs::path target, AtomicOptions options) : m_path(std::move(target)), m_options(options) {}

AtomicWriter::~AtomicWriter() { discard(); }

void AtomicWriter::discard() {
    const int saved = errno;
    // Removed while still held, so no sweep meets it unheld.
    if (!m_temp.empty()) {
        fileSystem().unlinkat(m_folder.get(), m_temp.filename().c_str(), 0);
        forgetLiveTemporary(m_temp);
        m_temp.clear();
    }
    if (m_fd >= 0) {
        fileSystem().close(m_fd);
        m_fd = -1;
    }
    releaseLock();
    errno = saved;
}

WriteResult AtomicWriter::open() {
    discard();
    m_ok = true;
    m_refusal = Refusal::None;
    // A dangling link is replaced itself, as editors do; the folder the
    // name lies in is held, so the temporary is made and renamed there.
    FinalName final;
    if (!findFinalName(m_path, m_options.followLink, final)) {
        m_refusal = errno == ENOENT ? Refusal::NoFolder : Refusal::Other;
        return WriteResult::OpenFailed;
    }
    m_folder = std::move(final.folder);
    m_name = std::move(final.name);
    m_path = std::move(final.path);
    struct stat existing {};
    const bool exists = ::fstatat(m_folder.get(), m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno == ENAMETOOLONG) {
        // No name the file system takes: refused before any byte is written.
        m_refusal = Refusal::Other;
        return WriteResult::OpenFailed;
    }
    // Only a file (or a link where it is replaced itself) gives way to the
    // new one: a device, pipe, socket or folder is left as it is.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        m_refusal = Refusal::NotAFile;
        return WriteResult::OpenFailed;
    }
    if (m_options.checkWritable && exists && S_ISREG(existing.st_mode) &&
        (m_refusal = writeRefusal(m_folder.get(), m_name, existing)) != Refusal::None) {
        return WriteResult::OpenFailed;
    }
    removeStaleTemporariesIn(m_folder.get(), m_path, m_name);

    const bool keep = m_options.keepAttributes && exists && S_ISREG(existing.st_mode);
    // An existing file's temporary is private until its owner, group and
    // permissions are set (a setgid folder hands it the folder's group).
    const mode_t mode = keep ? 0600 : m_options.newFileMode;

    FileSystem& sys = fileSystem();
    // A random name nobody can guess: one that is taken all the same is
    // never written into (O_EXCL) but left to whoever made it, and another
    // is drawn. So many taken ones mean the file system refuses every name.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const fs::path temp = temporaryName(m_path);
        if (temp.empty()) {
            m_refusal = Refusal::Other;
            return WriteResult::OpenFailed;
        }
        // Open for writing, which a lock needs where flock is a byte-range
        // lock; unmarked where the file system takes no lock.
        m_fd = createLiveTemporaryAt(m_folder.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                     mode);
        if (m_fd < 0) {
            if (errno != EEXIST) {
                m_refusal = Refusal::Other;
                return WriteResult::OpenFailed;
            }
            continue;
        }
        // Checked in the folder held: the name there no longer names this
        // file only when a sweep took it before it was marked.
        if (claimOwnershipAt(m_fd, m_folder.get(), temp.filename().string()) == Claim::Gone) {
            forgetLiveTemporary(temp);
            sys.close(m_fd);
            m_fd = -1;
        } else {
            m_temp = temp;
        }
    }
    if (m_fd < 0) {
        m_refusal = Refusal::Other;
        return WriteResult::OpenFailed;
    }
    if (keep && !carryAttributes(m_fd, existing, m_folder.get(), m_name, m_refusal)) {
        if (m_refusal == Refusal::None) {
            m_refusal = Refusal::Other;
        }
        // Refused before a byte is written, as a file the user may not
        // write is, not as a write that failed (a full disk, say).
        discard();
        return WriteResult::OpenFailed;
    }
    return WriteResult::Ok;
}

bool AtomicWriter::write(const void* bytes, std::size_t count) {
    if (m_fd < 0) {
        m_ok = false;
    }
    if (m_ok && !writeAll(m_fd, bytes, count)) {
        m_ok = false;
    }
    return m_ok;
}

bool AtomicWriter::writeAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    if (m_fd < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        m_ok = false;
    }
    if (m_ok && !writeAllAt(m_fd, bytes, count, static_cast<off_t>(offset))) {
        m_ok = false;
    }
    return m_ok;
}

WriteResult AtomicWriter::commit() {
    if (m_fd < 0) {
        return WriteResult::WriteFailed;
    }
    FileSystem& sys = fileSystem();
    bool ok = m_ok && (!m_options.durable || sys.fsync(m_fd) == 0);
    // The lock goes with the last descriptor: a copy keeps the temporary
    // marked as this writer's until it is renamed.
    m_lockFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    const int fd = m_fd;
    m_fd = -1;
    ok = (sys.close(fd) == 0) && ok;
    if (!ok) {
        discard();
        return WriteResult::WriteFailed;
    }
    {
        const std::shared_lock replacing(replacementGate());
        if (sys.renameat(m_folder.get(), m_temp.filename().c_str(), m_folder.get(), m_name.c_str()) != 0) {
            discard();
            return WriteResult::RenameFailed;
        }
    }
    releaseLock();
    forgetLiveTemporary(m_temp);
    m_temp.clear();
    if (m_options.durable) {
        syncFolder(m_folder.get());
    }
    m_folder.reset();
    return WriteResult::Ok;
}

void AtomicWriter::releaseLock() {
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void holdFileReplacements() { replacementGate().lock(); }

InPlaceChange::InPlaceChange() { replacementGate().lock_shared(); }

InPlaceChange::~InPlaceChange() { replacementGate().unlock_shared(); }

WriteResult writeFileAtomically(const fs::path& target, const void* bytes, std::size_t count,
                                AtomicOptions options, Refusal* refusal) {
    AtomicWriter writer(target, options);
    const WriteResult opened = writer.open();
    if (refusal != nullptr) {
        *refusal = writer.refusal();
    }
    if (opened != WriteResult::Ok) {
        return opened;
    }
    writer.write(bytes, count);
    return writer.commit();
}

Refusal writeCheck(const fs::path& target) {
    // A look, as stat is: no step of a save, so not through the seam.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        return Refusal::None;
    }
    return writeRefusal(AT_FDCWD, target.string(), existing);
}

namespace {

// The owner of the file at path: its account's name, or its number.
std::string ownerOf(const fs::path& path, bool& mine) {
    struct stat info {};
    mine = false;
    if (::stat(path.c_str(), &info) != 0) {
        return "its owner";
    }
    mine = info.st_uid == ::geteuid();
    return groupLookup().accountName(info.st_uid).value_or("user " + std::to_string(info.st_uid));
}

// Whether the folder is sticky and another user's: there only a file's
// owner may rename over it, whatever the file's mode.
bool stickyFolderOfAnother(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0 && info.st_uid != ::geteuid();
}

}  // namespace

std::string refusalLine(const fs::path& file, Refusal refusal, int error) {
    const std::string name = printable(file.string());
    const std::string folder = printable(file.parent_path().empty() ? "." : file.parent_path().string());
    bool mine = false;
    const std::string owner = ownerOf(file, mine);
    const std::string groupFolder = "give the folder a default ACL that lets the group write (setfacl -d -m g::rw '" +
                                    folder + "')";
    switch (refusal) {
    case Refusal::ReadOnly:
        return name + " is marked read-only: save under another name, or make it writable (chmod u+w '" + name +
               "').";
    case Refusal::NotWritable:
        if (mine) {
            return name + " is not writable (" + std::strerror(error) + "): save under another name, or chmod u+w '" +
                   name + "'.";
        }
        return name + " belongs to " + owner + " and you may not write it: save under another name, or ask " + owner +
               " to let the group write it (chmod g+w '" + name + "') or to " + groupFolder + ".";
    case Refusal::SharedWithUser:
        return name + " belongs to " + owner +
               " and is shared with you only by an ACL entry naming you: saving would take it from its owner, so it "
               "is left as it is. Save under another name, or ask " +
               owner + " to save it.";
    case Refusal::OwnerLosesAccess:
        return name + " belongs to " + owner + ", who would lose access to it: the saved file would be yours, and " +
               "your umask or the folder's default ACL gives the group less. Save under another name, ask " + owner +
               " to save it, or " + groupFolder + ".";
    case Refusal::OwnerUnknown:
        return name + " belongs to " + owner +
               ", who has no account here, so whether they keep their access cannot be told: save under another "
               "name, or ask the administrator.";
    case Refusal::ModeNotKept:
        return name + ": the volume cannot store the file's mode (" + std::strerror(error) +
               ") and reports another: save under another name, or on a volume that keeps modes.";
    case Refusal::NoFolder:
        return name + ": the folder " + folder + " does not exist: save into an existing folder.";
    case Refusal::NotAFile:
        return name + " is no regular file and is left as it is: save under another name.";
    case Refusal::Changed:
        return name + " was replaced by another file while it was saved: save again.";
    case Refusal::None:
    case Refusal::Other:
        if (error == EPERM && !mine && stickyFolderOfAnother(file.parent_path().empty() ? "." : file.parent_path())) {
            return name + " belongs to " + owner + ", and its folder " + folder +
                   " is sticky: only a file's owner may replace it there. Save under another name, or ask " + owner +
                   " to save it.";
        }
        break;
    }
    return name + " cannot be saved (" + std::strerror(error) +
           "): save under another name, or check that you may write its folder " + folder + ".";
}

}  // namespace platform

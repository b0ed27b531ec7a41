#include "platform/Folders.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/LinkRule.h"
#include "platform/Utf.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_overrideMutex;
std::optional<fs::path> g_programOverride;
std::optional<fs::path> g_tempOverride;

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') {
        return std::nullopt;
    }
    return fs::path(v);
}

fs::path homeDirectory() {
    if (auto home = absoluteEnv("HOME")) {
        return *home;
    }
    return "/";
}

// Whether the folder open at fd is one of this user that nobody else can
// enter; a looser mode of our own folder is tightened.
bool isPrivateFolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    return (st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

bool isPrivateFolderAt(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = isPrivateFolder(fd);
    ::close(fd);
    return ok;
}

// A private folder "tessel-<uid>-XXXXXX" that an earlier run made in base
// (the first of them in name order), so runs do not make one each.
std::optional<fs::path> earlierFallback(const fs::path& base, const std::string& head) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == head.size() + 6 && name.starts_with(head)) {
            names.insert(name);
        }
    }
    for (const std::string& name : names) {
        if (isPrivateFolderAt(AT_FDCWD, (base / name).c_str())) {
            return base / name;
        }
    }
    return std::nullopt;
}

fs::path makeFallbackTemp(const fs::path& base) {
    const std::string head = "tessel-" + std::to_string(::geteuid()) + "-";
    if (auto earlier = earlierFallback(base, head)) {
        return *earlier;
    }
    std::string pattern = (base / (head + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        return pattern;
    }
    // Nothing writable in the temporary area: use a folder in the home.
    const fs::path home = homeDirectory() / ".cache" / "tessel-tools" / "tmp";
    std::error_code ec;
    fs::create_directories(home, ec);
    ensurePrivateDirectory(home);
    return home;
}

}  // namespace

fs::path settingsDirectory() {
    if (const char* v = std::getenv("KV_SETTINGS_DIR"); v != nullptr && *v != '\0') {
        return v;
    }
    if (auto xdg = absoluteEnv("XDG_CONFIG_HOME")) {
        return *xdg / "tessel-tools";
    }
    return homeDirectory() / ".config" / "tessel-tools";
}

// The system's lookups, as getgrgid_r, getpwent_r and getpwuid_r give them.
namespace {

// The largest account or group entry looked up.
constexpr std::size_t MostEntryBytes = std::size_t{1} << 24;

// Calls a reentrant lookup of the account databases with a buffer grown
// until the entry fits; true when it found one.
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, const Lookup& lookup) {
    Entry* found = nullptr;
    int rc = 0;
    while ((rc = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < MostEntryBytes) {
        buffer.resize(buffer.size() * 2);
    }
    return rc == 0 && found != nullptr;
}

}  // namespace

std::optional<GroupLookup::Group> GroupLookup::group(gid_t id) {
    std::vector<char> buffer(4096);
    struct group entry {};
    const auto byId = [id](struct group* e, char* b, std::size_t n, struct group** f) {
        return ::getgrgid_r(id, e, b, n, f);
    };
    if (!lookUp(entry, buffer, byId)) {
        return std::nullopt;
    }
    Group out{entry.gr_name, {}};
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        out.members.emplace_back(*member);
    }
    return out;
}

std::optional<std::vector<uid_t>> GroupLookup::primaryMembers(gid_t id) {
    // The account list is read through one stream per process.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::vector<uid_t> members;
    std::vector<char> buffer(4096);
    ::setpwent();
    bool ok = true;
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < MostEntryBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == ENOENT || (rc == 0 && found == nullptr)) {
            break;
        }
        if (rc != 0) {
            ok = false;
            break;
        }
        if (entry.pw_gid == id) {
            members.push_back(entry.pw_uid);
        }
    }
    ::endpwent();
    return ok ? std::optional(members) : std::nullopt;
}

std::optional<std::string> GroupLookup::accountName(uid_t id) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    const auto byId = [id](struct passwd* e, char* b, std::size_t n, struct passwd** f) {
        return ::getpwuid_r(id, e, b, n, f);
    };
    if (!lookUp(entry, buffer, byId)) {
        return std::nullopt;
    }
    return std::string(entry.pw_name);
}

namespace {

GroupLookup g_systemLookup;
GroupLookup* g_lookup = &g_systemLookup;

}  // namespace

GroupLookup& groupLookup() { return *g_lookup; }

ScopedGroupLookup::ScopedGroupLookup(GroupLookup& lookup) : m_previous(g_lookup) { g_lookup = &lookup; }

ScopedGroupLookup::~ScopedGroupLookup() { g_lookup = m_previous; }

namespace {

// Why a settings object may not be used, and what mends it.
struct Distrust {
    std::string why;  // empty when it may be used
    bool chmodMends = true;
};

// Whether the group may hold someone who is not the user: a listed member
// of another name, or an account of another user whose primary group it is.
// Empty when it holds nobody else; a lookup that fails counts as someone.
std::string otherGroupMembers(gid_t id) {
    GroupLookup& lookup = groupLookup();
    const auto group = lookup.group(id);
    const std::string name = group ? group->name : std::to_string(id);
    const auto user = lookup.accountName(::geteuid());
    const auto primary = lookup.primaryMembers(id);
    if (!group || !user || !primary) {
        return "writable by its group " + name + ", whose members cannot be looked up";
    }
    const bool others =
        std::any_of(group->members.begin(), group->members.end(), [&](const auto& m) { return m != *user; }) ||
        std::any_of(primary->begin(), primary->end(), [](uid_t uid) { return uid != ::geteuid(); });
    return others ? "writable by its group " + name + ", which has other members" : std::string();
}

// Whether the object is the user's or root's and nobody else may write it.
Distrust distrust(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return {"owned by another user", false};
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return {"writable by others"};
    }
    if ((st.st_mode & S_IWGRP) != 0) {
        return {otherGroupMembers(st.st_gid)};
    }
    return {};
}

// A path as a shell command takes it.
std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("/._+-@%:,=", c) != nullptr;
    });
    if (plain) {
        return text;
    }
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Says once per run and settings path why it is not used, and what to do.
SettingsAccess refuse(const fs::path& shown, const std::string& why, const std::string& remedy) {
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard lock(mutex);
    if (said.insert(shown.string()).second) {
        std::cerr << printable("Settings " + shown.string() + " not used: " + why + ".") << '\n'
                  << printable(remedy) << std::endl;
    }
    return SettingsAccess::Refused;
}

std::string chmodRemedy(const fs::path& path) { return "To use it, run: chmod go-w " + shellWord(path.string()); }

constexpr const char* OwnerRemedy =
    "Use settings of your own: HOME, XDG_CONFIG_HOME or KV_SETTINGS_DIR must lead to your own folder.";

// Whether the object opened as fd may be used; says once why not.
SettingsAccess checked(int fd, const fs::path& shown) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return SettingsAccess::Failed;
    }
    const Distrust d = distrust(st);
    if (d.why.empty()) {
        return SettingsAccess::Trusted;
    }
    return refuse(shown, d.why, d.chmodMends ? chmodRemedy(shown) : OwnerRemedy);
}

// The file a link of the user's in the settings folder leads to, opened
// when the link, the file and its folder pass the check; else refused with
// a line about the link.
SettingsAccess openLinkedFile(int folderFd, const fs::path& file, SettingsFile& out) {
    const std::string name = file.filename().string();
    struct stat link {};
    if (::fstatat(folderFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? SettingsAccess::Missing : SettingsAccess::Failed;
    }
    const std::string replace = "Replace the link with a file of your own, or remove it.";
    if (!S_ISLNK(link.st_mode)) {
        errno = ELOOP;
        return SettingsAccess::Failed;
    }
    if (link.st_uid != ::geteuid()) {
        return refuse(file, "a link owned by another user", replace);
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
        return SettingsAccess::Failed;
    }
    text.resize(static_cast<std::size_t>(length));
    // As the kernel reads the link: from the folder it lies in.
    const fs::path target = file.parent_path() / text;
    const fs::path shownTarget = target.lexically_normal();
    const std::string last = fs::path(text).filename().string();
    const std::string leadsTo = "a link to " + shownTarget.string();
    if (last.empty() || last == "." || last == "..") {
        return refuse(file, leadsTo + ", which is no regular file", replace);
    }
    const fs::path within = fs::path(text).parent_path();
    constexpr int Flags = O_DIRECTORY | O_CLOEXEC;
    FileSystem& sys = fileSystem();
    const char* folderName = within.empty() ? "." : within.c_str();
    FileDescriptor folder(sys.openat(folderFd, folderName, O_RDONLY | Flags, 0));
    if (!folder && errno == EACCES) {
        folder.reset(sys.openat(folderFd, folderName, O_PATH | Flags, 0));
    }
    if (!folder) {
        return errno == ENOENT ? refuse(file, leadsTo + ", which does not exist", replace) : SettingsAccess::Failed;
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        return SettingsAccess::Failed;
    }
    if (const Distrust d = distrust(st); !d.why.empty()) {
        const fs::path shownFolder = shownTarget.parent_path();
        return refuse(file, leadsTo + " in folder " + shownFolder.string() + ", " + d.why,
                      d.chmodMends ? chmodRemedy(shownFolder) : replace);
    }
    FileDescriptor fd = openRegularFileAt(folder.get(), last.c_str(), O_NOFOLLOW);
    if (!fd) {
        if (errno == ENOENT) {
            return refuse(file, leadsTo + ", which does not exist", replace);
        }
        if (errno == ELOOP || errno == EISDIR || errno == EINVAL) {
            return refuse(file, leadsTo + ", which is no regular file", replace);
        }
        return SettingsAccess::Failed;
    }
    if (::fstat(fd.get(), &st) != 0) {
        return SettingsAccess::Failed;
    }
    if (const Distrust d = distrust(st); !d.why.empty()) {
        return refuse(file, leadsTo + ", " + d.why, d.chmodMends ? chmodRemedy(shownTarget) : replace);
    }
    out.file = std::move(fd);
    out.folder = std::move(folder);
    out.path = target;
    return SettingsAccess::Trusted;
}

}  // namespace

void makeSettingsFolder(const fs::path& folder) {
    fs::path level;
    for (const fs::path& part : folder) {
        level /= part;
        if (part == level.root_path() || part.empty()) {
            continue;
        }
        fileSystem().mkdir(level.c_str(), 0700);
    }
}

SettingsAccess openSettingsFolder(const fs::path& file, FileDescriptor& folder) {
    folder.reset();
    const fs::path path = file.parent_path();
    // A link at the folder's name is followed only where the kernel would
    // follow it in a shared folder; the folder itself is then opened without
    // following one, so what is checked is what is read.
    FinalName final;
    if (!findFinalName(path, true, final)) {
        return errno == ENOENT ? SettingsAccess::Missing : SettingsAccess::Failed;
    }
    FileSystem& sys = fileSystem();
    constexpr int Flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    folder.reset(sys.openat(final.folder.get(), final.name.c_str(), O_RDONLY | Flags, 0));
    if (!folder && errno == EACCES) {
        folder.reset(sys.openat(final.folder.get(), final.name.c_str(), O_PATH | Flags, 0));
    }
    if (!folder) {
        return errno == ENOENT ? SettingsAccess::Missing : SettingsAccess::Failed;
    }
    const SettingsAccess access = checked(folder.get(), path);
    if (access != SettingsAccess::Trusted) {
        folder.reset();
    }
    return access;
}

SettingsAccess openSettingsFile(int folderFd, const fs::path& file, SettingsFile& out) {
    out.file.reset();
    out.folder.reset();
    out.path = file;
    FileDescriptor fd = openRegularFileAt(folderFd, file.filename().c_str(), O_NOFOLLOW);
    if (!fd && errno == ELOOP) {
        return openLinkedFile(folderFd, file, out);
    }
    if (!fd) {
        return errno == ENOENT ? SettingsAccess::Missing : SettingsAccess::Failed;
    }
    const SettingsAccess access = checked(fd.get(), file);
    if (access == SettingsAccess::Trusted) {
        out.file = std::move(fd);
    }
    return access;
}

fs::path programDirectory() {
    {
        std::lock_guard lock(g_overrideMutex);
        if (g_programOverride) {
            return *g_programOverride;
        }
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path tempDirectory() {
    {
        std::lock_guard lock(g_overrideMutex);
        if (g_tempOverride) {
            return *g_tempOverride;
        }
    }
    const fs::path base = absoluteEnv("TMPDIR").value_or("/tmp");
    const fs::path dir = base / ("tessel-" + std::to_string(::geteuid()));
    if (ensurePrivateDirectory(dir)) {
        return dir;
    }
    // Chosen once for the temporary area and kept, but chosen anew should
    // it vanish or be taken over.
    static std::mutex fallbackMutex;
    static std::optional<fs::path> fallbackBase;
    static fs::path fallback;
    std::lock_guard lock(fallbackMutex);
    if (fallbackBase != base || !ensurePrivateDirectory(fallback)) {
        fallback = makeFallbackTemp(base);
        fallbackBase = base;
    }
    return fallback;
}

void setProgramDirectoryOverride(std::optional<fs::path> dir) {
    std::lock_guard lock(g_overrideMutex);
    g_programOverride = std::move(dir);
}

void setTempDirectoryOverride(std::optional<fs::path> dir) {
    std::lock_guard lock(g_overrideMutex);
    g_tempOverride = std::move(dir);
}

bool makeDirectoryNoFollow(const fs::path& folder) {
    // A trailing '/' would make lstat follow a link in the last place.
    std::string dir = folder.string();
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensurePrivateDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return isPrivateFolderAt(AT_FDCWD, dir.c_str());
}

fs::path privateLevelsBelow(const fs::path& top, const std::vector<std::string>& levels) {
    makeDirectoryNoFollow(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    fs::path reached = top;
    for (const std::string& level : levels) {
        if (fd < 0) {
            break;
        }
        // Reached from the level above, never by its name from the top:
        // only a level checked here is entered.
        if (::mkdirat(fd, level.c_str(), 0700) != 0 && errno != EEXIST) {
            break;
        }
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0 || !isPrivateFolder(fd)) {
            break;
        }
        reached /= level;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return reached;
}

}  // namespace platform

#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/LinkRule.h"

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

namespace {

// Empty when the object is the user's or root's and nobody else may write
// it; otherwise why not.
std::string distrust(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return "owned by another user";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by others";
    }
    return {};
}

// Whether the object opened as fd may be used; says once per file why not.
SettingsAccess checked(int fd, const fs::path& shown, const fs::path& file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return SettingsAccess::Failed;
    }
    const std::string why = distrust(st);
    if (why.empty()) {
        return SettingsAccess::Trusted;
    }
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard lock(mutex);
    if (said.insert(file.string()).second) {
        std::cerr << "Settings " << shown.string() << " not used: " << why << "." << std::endl;
    }
    return SettingsAccess::Refused;
}

}  // namespace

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
    const SettingsAccess access = checked(folder.get(), file.parent_path(), file);
    if (access != SettingsAccess::Trusted) {
        folder.reset();
    }
    return access;
}

SettingsAccess openSettingsFile(int folderFd, const fs::path& file, FileDescriptor& out) {
    out = openRegularFileAt(folderFd, file.filename().c_str(), O_NOFOLLOW);
    if (!out) {
        return errno == ENOENT ? SettingsAccess::Missing : SettingsAccess::Failed;
    }
    const SettingsAccess access = checked(out.get(), file, file);
    if (access != SettingsAccess::Trusted) {
        out.reset();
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

#include "UpdFiles/FileHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "UpdFiles/StringHelpers.h"
#include "common/Logger.h"
#include "platform/AtomicFile.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/Ownership.h"
#include "platform/PeVersion.h"
#include "platform/ServerActivation.h"

namespace upd_files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void outsideWorkFolder(const std::string& path) {
    throw PatchFailed("Trying to create file outside of the Tessel temp directory: " + path);
}

// The kept old file bears a temporary's name, and every writer in the
// folder sweeps temporaries that nobody holds: held here until the package
// is done. -1 for one that cannot be opened (a link, a file without read or
// write right) or locked (a file system without locks), which no sweep can
// take either; -2 when a sweep removed it before it was held.
int holdKept(const std::string& name) {
    const int fd = platform::openOwned(name, platform::OwnedKind::File);
    if (fd < 0) {
        return -1;
    }
    const platform::Claim claim = platform::claimOwnership(fd, name);
    if (claim == platform::Claim::Claimed) {
        return fd;
    }
    ::close(fd);
    return claim == platform::Claim::Gone ? -2 : -1;
}

void release(int hold) {
    if (hold >= 0) {
        ::close(hold);
    }
}

}  // namespace

Bytes readFileContents(const std::string& path) {
    Bytes bytes;
    const platform::ReadResult result = platform::readFile(path, bytes);
    KV::Log::assume<PatchFailed>(result != platform::ReadResult::NotFound && result != platform::ReadResult::OpenFailed,
                                 "hFile != INVALID_HANDLE_VALUE");
    KV::Log::assume<PatchFailed>(result == platform::ReadResult::Ok, "readSuccess && bytesRead == file.size()");
    return bytes;
}

std::string getDirectoryOf(const std::string& path) {
    const PathParts parts = splitPath(path);
    std::string dir = parts.drive + parts.directory;
    if (dir.empty() || !isSeparator(dir.back())) {
        dir += '/';
    }
    return dir;
}

void createFolderSkeleton(const std::string& root) {
    for (const std::string& folder : {root, root + "Wellspring", root + "XMLDB"}) {
        ::mkdir(folder.c_str(), 0777);
    }
}

std::string createDirectories(const std::string& path, const Config& config) {
    const std::string& temp = config.tempDirectory;
    // The lexical test catches ".." and absolute parts that the plain prefix
    // test lets through.
    if (path.compare(0, temp.size(), temp) != 0 || !liesBelow(path, temp)) {
        outsideWorkFolder(path);
    }
    const std::string target = normaliseLexically(path);
    // Each folder below the work folder is made, or must be a folder and
    // not a link: a planted link would lead the write elsewhere.
    const std::string base = normaliseLexically(temp);
    std::string folder = base;
    std::size_t start = base.size() + 1;
    for (std::size_t slash = target.find('/', start); slash != std::string::npos;
         start = slash + 1, slash = target.find('/', start)) {
        folder += '/' + target.substr(start, slash - start);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            ::mkdir(folder.c_str(), 0777);
        } else if (!S_ISDIR(st.st_mode)) {
            outsideWorkFolder(path);
        }
    }
    return target;
}

std::string writeFile(const std::string& path, const Config& config, const Bytes& data) {
    const std::string target = createDirectories(path, config);
    // Staged files are data: never executable, whatever was there before.
    const platform::AtomicOptions options{.followLink = false, .keepAttributes = false};
    switch (platform::writeFileAtomically(target, data.data(), data.size(), options)) {
        case platform::WriteResult::Ok: return target;
        case platform::WriteResult::OpenFailed: throw FileCreationFailed(target);
        default: throw PatchFailed("Failed to write " + target);
    }
}

Staging::~Staging() {
    if (!m_done) {
        rollback();
    }
}

std::string Staging::write(const std::string& path, const Bytes& data) {
    const std::string target = createDirectories(path, m_config);
    const bool seen = m_targets.contains(target);
    std::string previous;
    int hold = -1;
    struct stat st {};
    if (!seen && ::lstat(target.c_str(), &st) == 0) {
        // A second name for the old file (or link) keeps it until the
        // package is done; the replace below only moves the first name.
        for (int attempt = 0; attempt < 100 && previous.empty(); ++attempt) {
            const std::string name = platform::temporaryName(target).string();
            if (platform::fileSystem().link(target.c_str(), name.c_str()) == 0) {
                hold = holdKept(name);
                if (hold != -2) {
                    previous = name;
                }
            } else if (errno != EEXIST) {
                throw PatchFailed("Failed to write " + target);
            }
        }
        if (previous.empty()) {
            throw PatchFailed("Failed to write " + target);
        }
    }
    try {
        writeFile(path, m_config, data);
    } catch (...) {
        if (!previous.empty()) {
            ::unlink(previous.c_str());
        }
        release(hold);
        throw;
    }
    if (!seen) {
        m_staged.push_back({target, std::move(previous), hold});
        m_targets.insert(target);
    }
    return target;
}

void Staging::commit() {
    m_done = true;
    for (const Staged& s : m_staged) {
        if (!s.previous.empty()) {
            ::unlink(s.previous.c_str());
        }
        release(s.hold);
    }
    m_staged.clear();
    m_targets.clear();
}

void Staging::rollback() noexcept {
    m_done = true;
    for (auto it = m_staged.rbegin(); it != m_staged.rend(); ++it) {
        if (it->previous.empty()) {
            ::unlink(it->target.c_str());
        } else if (::rename(it->previous.c_str(), it->target.c_str()) != 0) {
            KV_LOG(KV::Log::ERR) << "Could not restore " << it->target << "; its previous content is kept as "
                                 << it->previous;
        }
        release(it->hold);
    }
    m_staged.clear();
    m_targets.clear();
}

std::string dllPathOfProgID(const std::string& progId) { return pdll::inprocServerPath(progId); }

std::string fileVersionOf(const std::string& path) { return platform::peFileVersionOfFile(path); }

std::string findInstalledPud(const std::string& folder, const std::string& prefix) {
    const std::string head = prefix + "V";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= head.size() + 4 && platform::asciiEqualsIgnoringCase(name.substr(0, head.size()), head) &&
            platform::asciiEqualsIgnoringCase(name.substr(name.size() - 4), ".pud")) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return {};
    }
    return *std::min_element(names.begin(), names.end(),
                             [](const std::string& a, const std::string& b) { return platform::asciiToUpper(a) < platform::asciiToUpper(b); });
}

}  // namespace upd_files

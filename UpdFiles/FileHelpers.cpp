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
#include "platform/PeVersion.h"
#include "platform/ServerActivation.h"

namespace upd_files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void outsideWorkFolder(const std::string& path) {
    throw PatchFailed("Trying to create file outside of the Tessel temp directory: " + path);
}

}  // namespace

Bytes readFileContents(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    KV::Log::assume<PatchFailed>(fd >= 0, "hFile != INVALID_HANDLE_VALUE");
    struct stat st {};
    Bytes bytes;
    bool readSuccess = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t bytesRead = 0;
    if (readSuccess) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        while (bytesRead < bytes.size()) {
            const ssize_t r = ::read(fd, bytes.data() + bytesRead, bytes.size() - bytesRead);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                readSuccess = r == 0;
                break;
            }
            bytesRead += static_cast<std::size_t>(r);
        }
    }
    ::close(fd);
    KV::Log::assume<PatchFailed>(readSuccess && bytesRead == bytes.size(), "readSuccess && bytesRead == file.size()");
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
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    return target;
}

std::string writeFile(const std::string& path, const Config& config, const Bytes& data) {
    const std::string target = createDirectories(path, config);
    // Staged files are data: never executable.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw FileCreationFailed(target);
    }
    const bool written = platform::writeAll(fd, data.data(), data.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(target.c_str());
        throw PatchFailed("Failed to write " + target);
    }
    return target;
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

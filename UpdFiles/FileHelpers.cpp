/*
 * Guards the writing of package files and looks up what is already installed. writeFile passes its
 * path through createDirectories, which refuses a path outside the staging folder, makes the
 * folders in between and hands back the normalised path that is then written. getDirectoryOf and
 * createFolderSkeleton prepare the root that entries are staged under, while the lookups supply
 * the installed versions that entries are compared with.
 */
#include "UpdFiles/FileHelpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "UpdFiles/StringHelpers.h"
#include "common/Logger.h"
#include "platform/AtomicFile.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/PeVersion.h"
#include "platform/ServerActivation.h"

namespace upd_files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void outsideStagingFolder(const std::string& path) {
    throw PatchFailed("Trying to create file outside of the Tessel temp directory: " + path);
}

}  // namespace

std::string getDirectoryOf(const std::string& path) {
    const PathParts parts = splitPath(path);
    std::string dir = parts.drive + parts.directory;
    // A bare file name has no directory and yields "/", and "C:x" yields "C:/". Callers append
    // names directly, so the final separator must be there.
    if (dir.empty() || !isSeparator(dir.back())) {
        dir += '/';
    }
    return dir;
}

// The subfolder names are appended as they stand, so root must end in a separator. It is made
// first because the other two lie in it.
void createFolderSkeleton(const std::string& root) {
    for (const std::string& folder : {root, root + "Wellspring", root + "XMLDB"}) {
        platform::fileSystem().mkdir(folder.c_str(), 0777);
    }
}

std::string createDirectories(const std::string& path, const Config& config) {
    const std::string& temp = config.tempDirectory;
    // The lexical test catches ".." and absolute parts that the plain prefix
    // test lets through.
    if (path.compare(0, temp.size(), temp) != 0 || !liesBelow(path, temp)) {
        outsideStagingFolder(path);
    }
    const std::string target = normaliseLexically(path);
    // Each folder below the staging folder is made, or must be a folder and
    // not a link: a planted link would lead the write elsewhere.
    const std::string base = normaliseLexically(temp);
    std::string folder = base;
    // Skips the staging folder and its separator. With base "/t/s" and target "/t/s/a/b/f.dll",
    // start is 5 and the loop visits "/t/s/a" and "/t/s/a/b"; no slash follows "f.dll", so the
    // file name is never made a folder.
    std::size_t start = base.size() + 1;
    for (std::size_t slash = target.find('/', start); slash != std::string::npos;
         start = slash + 1, slash = target.find('/', start)) {
        folder += '/' + target.substr(start, slash - start);
        struct stat st {};
        // lstat reports a link itself, not what it points to, so a link to a folder fails the
        // S_ISDIR test below.
        if (::lstat(folder.c_str(), &st) != 0) {
            platform::fileSystem().mkdir(folder.c_str(), 0777);
        } else if (!S_ISDIR(st.st_mode)) {
            outsideStagingFolder(path);
        }
    }
    return target;
}

std::string writeFile(const std::string& path, const Config& config, const Bytes& data) {
    const std::string target = createDirectories(path, config);
    // Staged files are data: never executable, whatever was there before.
    // They live only until the service has answered, so they are not
    // flushed; the installed copies are.
    const platform::AtomicOptions options{
        .followLink = false, .keepAttributes = false, .durable = false, .checkWritable = false};
    switch (platform::writeFileAtomically(target, data.data(), data.size(), options)) {
        case platform::WriteResult::Ok: return target;
        case platform::WriteResult::OpenFailed: throw FileCreationFailed(target);
        default: throw PatchFailed("Failed to write " + target);
    }
}

std::string dllPathOfProgID(const std::string& progId) { return pdll::inprocServerPath(progId); }

std::string fileVersionOf(const std::string& path) { return platform::peFileVersionOfFile(path); }

std::string findInstalledPud(const std::string& folder, const std::string& prefix) {
    const std::string head = prefix + "V";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The extra 4 keeps head and ".pud" from sharing characters: with head "ABV" the shortest
        // match is "ABV.pud".
        if (name.size() >= head.size() + 4 && platform::asciiEqualsIgnoringCase(name.substr(0, head.size()), head) &&
            platform::asciiEqualsIgnoringCase(name.substr(name.size() - 4), ".pud")) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return {};
    }
    // Directory iteration has no fixed order, so the smallest name is picked. The comparison is by
    // characters, not by number: "ABV10.pud" comes before "ABV9.pud".
    return *std::min_element(names.begin(), names.end(),
                             [](const std::string& a, const std::string& b) { return platform::asciiToUpper(a) < platform::asciiToUpper(b); });
}

}  // namespace upd_files

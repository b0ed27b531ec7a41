#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace upd_files {

using Bytes = std::vector<std::uint8_t>;

// Folders supplied by the caller. tempDirectory is the folder the package
// is staged in, a private one of the caller's, with its final separator:
// nothing of the package is written anywhere else (the expanded stream
// goes to a folder of the run's own). commonFilesDirectory has no final
// separator.
struct Config {
    std::string lzmaExeDirectory;
    std::string tempDirectory;
    std::string commonFilesDirectory;
};

class PatchFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileCreationFailed : public PatchFailed {
public:
    explicit FileCreationFailed(const std::string& path) : PatchFailed("Failed to create " + path), m_path(path) {}
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
};

// A whole file's bytes; PatchFailed when it cannot be opened or read whole,
// or is no regular file.
Bytes readFileContents(const std::string& path);

// The drive and directory part of path, ending in a separator.
std::string getDirectoryOf(const std::string& path);

// Creates root and its "Wellspring" and "XMLDB" folders; existing ones are
// no error.
void createFolderSkeleton(const std::string& root);

// Checks that path lies below the work folder and creates its folders there;
// a link among the folders below the work folder counts as leading outside.
// Returns the normalised path. Throws PatchFailed otherwise.
std::string createDirectories(const std::string& path, const Config& config);

// Writes data to path below the work folder and returns the file actually
// written. The data goes to a new temporary file beside the target, which
// then replaces it, so a link at the target is replaced, never followed, and
// a failed write leaves the old file as it was. PatchFailed when path lies
// elsewhere or the write fails, FileCreationFailed when the file cannot be
// created.
std::string writeFile(const std::string& path, const Config& config, const Bytes& data);

// The files one package stages. Each write goes through writeFile; a file it
// replaces is kept (as a second link beside it) until commit, so that
// rollback, or dropping the staging uncommitted, restores every replaced
// file and removes every new one.
class Staging {
public:
    explicit Staging(const Config& config) : m_config(config) {}
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    std::string write(const std::string& path, const Bytes& data);
    void commit();
    void rollback() noexcept;

private:
    struct Staged {
        std::string target;
        std::string previous;  // the kept old file; empty when there was none
        int hold = -1;         // the lock that keeps it ours, or -1
    };
    const Config& m_config;
    std::vector<Staged> m_staged;
    std::unordered_set<std::string> m_targets;  // those of m_staged
    bool m_done = false;
};

// The file registered as in-process server of a ProgID, or empty.
std::string dllPathOfProgID(const std::string& progId);

// The "FileVersion" text of a library file, or empty. The file is only read.
std::string fileVersionOf(const std::string& path);

// The first installed file of folder matching prefix + "V*.pud", compared
// without regard to case, in name order; empty when there is none.
std::string findInstalledPud(const std::string& folder, const std::string& prefix);

}  // namespace upd_files

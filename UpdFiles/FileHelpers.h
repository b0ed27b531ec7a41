#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace upd_files {

using Bytes = std::vector<std::uint8_t>;

// Folders supplied by the caller. tempDirectory is the staging folder, one
// the caller has just made for the package, with its final separator:
// nothing of the package is written anywhere else. commonFilesDirectory has
// no final separator.
struct Config {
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

// The drive and directory part of path, ending in a separator.
std::string getDirectoryOf(const std::string& path);

// Creates root and its "Wellspring" and "XMLDB" folders; existing ones are
// no error.
void createFolderSkeleton(const std::string& root);

// Checks that path lies below the staging folder and creates its folders
// there; a link among the folders below it counts as leading outside.
// Returns the normalised path. Throws PatchFailed otherwise.
std::string createDirectories(const std::string& path, const Config& config);

// Writes data to path below the staging folder and returns the file actually
// written. The staging folder is new and goes once the package is handed
// on, so nothing is flushed to disk; a name the package stages twice holds
// its later file, and a link planted at the name is replaced, never
// followed. PatchFailed when path lies elsewhere or the write fails,
// FileCreationFailed when the file cannot be created.
std::string writeFile(const std::string& path, const Config& config, const Bytes& data);

// The file registered as in-process server of a ProgID, or empty.
std::string dllPathOfProgID(const std::string& progId);

// The "FileVersion" text of a library file, or empty. The file is only read.
std::string fileVersionOf(const std::string& path);

// The first installed file of folder matching prefix + "V*.pud", compared
// without regard to case, in name order; empty when there is none.
std::string findInstalledPud(const std::string& folder, const std::string& prefix);

}  // namespace upd_files

#pragma once

#include <cstddef>

#include "csvremap/Automation.h"

namespace csvremap {

// The file-system object on local files. Text read is decoded as UTF-8 when
// valid, else as Windows-1252, read through one open that never waits (a
// pipe, folder or device is refused as a file access error), after a leading UTF-8 byte-order mark is
// dropped (a file of the mark alone reads as empty); text written is UTF-8
// as given. A writer puts
// the whole file in place atomically on every write, so a failed write
// leaves the old file and fails at once; closing a writer that never wrote
// creates the empty file.
class FileSystem : public IFileSystem {
public:
    static constexpr const char* Source = "FileSystem";
    // The most a text file read may hold: as much as an output table may
    // (MaxTableBytes); a larger one is refused as a file access error.
    static constexpr std::size_t MaxTextFileBytes = 64 * 1024 * 1024;

    bool fileExists(const std::string& path) override;
    std::unique_ptr<ITextReader> openTextFile(const std::string& path, int mode) override;
    std::unique_ptr<ITextWriter> createTextFile(const std::string& path, bool overwrite) override;
    // The atomic writer's own sweep (platform::removeStaleTemporaries): the
    // user's temporaries of that name that nobody holds locked.
    void removeLeftTemporaries(const std::string& path) override;
};

}  // namespace csvremap

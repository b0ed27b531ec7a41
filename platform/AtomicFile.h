#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

enum class WriteResult {
    Ok,
    OpenFailed,   // the temporary file could not be created
    WriteFailed,  // writing, syncing or closing the temporary file failed
    RenameFailed  // the temporary file could not replace the target
};

// Writes all bytes to the open file, going on after interruptions and
// partial writes; false on any failure.
bool writeAll(int fd, const void* bytes, std::size_t count);

// Replaces the file with the bytes: they go to a temporary file in the
// target's folder, which is renamed over the target only after a complete,
// synced write. On any failure the old file stays as it was and the
// temporary file is removed. A link is followed, so the file it names is
// replaced. A new file gets the usual mode (0666 less the umask); an existing
// one keeps its mode.
WriteResult writeFileAtomically(const std::filesystem::path& target, const void* bytes, std::size_t count);

}  // namespace platform

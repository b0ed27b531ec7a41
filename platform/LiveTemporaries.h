#pragma once

#include <sys/types.h>

#include <filesystem>

// The temporary files this process is writing (a save's new content before
// it replaces the file), known by name and by the folder they were made in
// (removed there, even when a folder on the way was swapped since), so that
// a process ending through _exit, where no writer's destructor runs,
// removes them (an ending signal of the prompt, platform/RunFolder.h).
namespace platform {

// Creates the file at path (fileSystem().open with the flags, which must
// include O_CREAT and O_EXCL) and notes it as live when made; the open and
// the note happen under one lock, so removeLiveTemporaries never falls
// between them. The descriptor, or -1 with errno set.
int createLiveTemporary(const std::filesystem::path& path, int flags, mode_t mode);

// The same in the folder open at folderFd, where path names it (its last
// name is the one made there).
int createLiveTemporaryAt(int folderFd, const std::filesystem::path& path, int flags, mode_t mode);

// The temporary at path was renamed or removed: no longer this process's
// to remove.
void forgetLiveTemporary(const std::filesystem::path& path) noexcept;

// Removes every live temporary and holds every later creation back for
// good: for a process about to end through _exit while another thread may
// still save. Waits only for a creation under way (one open).
void removeLiveTemporaries() noexcept;

}  // namespace platform

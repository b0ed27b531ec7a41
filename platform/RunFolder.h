#pragma once

#include <filesystem>

// A private folder of the running process below a folder that several
// processes share (the work folder): what one run writes there under names
// it does not choose (a project's documents) or under fixed names cannot
// meet what another run writes.
namespace platform {

// This process's folder below base, "run-<pid>-XXXXXX" (mode 0700), made at
// the first call for that base; its owner mark (platform/Ownership.h) is
// held while the process lives, and it is removed with all it holds at the
// process's end (removeRunFolders). Where its lock is refused it is made
// and used unmarked (runFolderMarked) as "run-<pid>-unmarked-XXXXXX", with
// a note of its process (host boot, pid namespace, id, start time) inside.
// The first call for a base also removes every run folder there whose
// owner is gone (a run killed midway): a marked one whose mark nobody
// holds, an unmarked one only when its note names a process of this host
// and pid namespace that no longer runs, whatever this process's own lock
// does. Empty when none can be made.
std::filesystem::path runFolder(const std::filesystem::path& base);

// Whether the run folder made below base carries its owner mark; false
// when none was made.
bool runFolderMarked(const std::filesystem::path& base);

// The folder runFolder made below base in this process and still holds, or
// empty; makes nothing.
std::filesystem::path madeRunFolder(const std::filesystem::path& base);

// Removes this process's run folders. Called at the process's normal end.
void removeRunFolders();

// For a process about to end through _exit while another thread may still
// work (an ending signal of the prompt): waits for a file replacement in
// progress and holds back every later one (holdFileReplacements), so no
// file is saved from what is being removed, removes the temporaries of
// saves under way and makes no more (removeLiveTemporaries), makes no more
// run folders, and removes them. The locks it waits for are held by other
// threads only over a short file-system step (a rename, a creation, a
// sweep), never while they wait on output. The process must end right
// after.
void prepareAbruptEnd();

}  // namespace platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

// Why open refused a save (OpenFailed), for the line that tells the user.
enum class Refusal {
    None,
    ReadOnly,          // the owner's write bit is off
    NotWritable,       // the user may not write it
    SharedWithUser,    // another user's file shared with the user by an ACL entry naming the user
    OwnerLosesAccess,  // another user's file whose owner would have less access after the save
    OwnerUnknown,      // another user's file whose owner has no account here
    ModeNotKept,       // the volume cannot store the file's mode and reports another
    NoFolder,          // the folder (or one on the way) does not exist
    NotAFile,          // a folder, device, pipe or socket
    Changed,           // another file was put at the name meanwhile
    Other              // errno says why
};

enum class WriteResult {
    Ok,
    OpenFailed,   // the temporary file could not be created
    WriteFailed,  // writing, syncing or closing the temporary file failed
    RenameFailed  // the temporary file could not replace the target
};

struct AtomicOptions {
    // Follow a link at the target and replace the file it names; otherwise
    // the link itself is replaced. Each link of the target's chain, and each
    // among the folders on the way (followed whatever this option), is
    // followed only where the kernel would follow it (fs.protected_symlinks,
    // applied whatever the machine's setting): one in a sticky,
    // world-writable folder only when the user or the folder's owner owns
    // it; another user's link there fails open as OpenFailed (EACCES),
    // nothing written.
    // A chain that ends in a missing last name is replaced itself; a loop,
    // more than 40 links or a link through a file fails open
    // (platform::findFinalName).
    bool followLink = true;
    // Keep an existing file's mode, group, access ACL and (where the process
    // may) its owner, never opening it to more users than before
    // (docs/platform.md, Saving files); otherwise the file gets the usual
    // mode (0666 less the umask).
    bool keepAttributes = true;
    // Sync the file before the rename and its folder after it, so a finished
    // write survives a power loss. A copy made again from what the caller
    // still holds (a working copy of a document the project keeps) may do
    // without: after a crash it may be empty, but it is never half old,
    // half new.
    bool durable = true;
    // The mode a new file is made with, less the umask (an existing file's
    // is kept as above): settings that only the user may write are 0600.
    mode_t newFileMode = 0666;
    // Refuse, at open and before anything is made, an existing file the
    // user may not write or whose owner's write bit is off (this system's
    // read-only mark; root too): the rename could replace it all the same.
    // Off only for files the program keeps for itself (its settings, the
    // installation's files), which it replaces whatever their mode.
    bool checkWritable = true;
};

// Replaces a file by a new one written in pieces: the bytes go to a
// temporary file in the target's folder (0600 for an existing target until
// its owner, group, mode and ACL are carried over), which is synced
// and renamed over the target only by commit; the folder is synced after the
// rename (both syncs only when durable). Until then, and whenever a step
// fails, the old file stays as it was; the temporary file is removed on
// failure or when the writer is dropped uncommitted, and by
// removeLiveTemporaries when the process ends midway through _exit
// (platform/LiveTemporaries.h). An existing target
// that is no regular file (a device, pipe, socket or folder; a link where
// links are not followed is replaced itself) is refused as OpenFailed and
// left alone, as is a name holding a NUL byte (EINVAL), before anything is
// made. The temporary name is "<name>.~<random>.tmp" (16 hex digits of the
// kernel's random source, drawn again while taken, never written into
// when taken), made, checked and removed through the folder held, and the
// writer holds a lock on it (platform/Ownership.h) until it is renamed or
// removed, where the file system takes locks (elsewhere it writes
// unmarked): any such file (or "<name>.~<pid>-<n>.tmp" of earlier
// versions) of the user's that was there when this process first saved
// into that folder (a save killed midway) is removed when the writer of
// that name opens, if nobody holds it; another user's is left.
class AtomicWriter {
public:
    explicit AtomicWriter(std::filesystem::path target, AtomicOptions options = {});
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    WriteResult open();
    // Why open failed (Refusal::None after a successful one).
    Refusal refusal() const noexcept { return m_refusal; }
    // False once any write failed; commit then reports WriteFailed.
    bool write(const void* bytes, std::size_t count);
    // Overwrites bytes already written at the offset (a length known only
    // once what follows it is written); later writes still append. False
    // once any write failed, as write.
    bool writeAt(std::uint64_t offset, const void* bytes, std::size_t count);
    WriteResult commit();
    // The file that is replaced (the link's target when links are followed).
    const std::filesystem::path& target() const noexcept { return m_path; }

    // The folder the target's name lies in, held from open to commit (-1
    // before and after), to check it is the one meant.
    int folder() const noexcept { return m_folder.get(); }

private:
    void discard();
    void releaseLock();

    std::filesystem::path m_path;
    AtomicOptions m_options;
    // The folder the target's name lies in, held from open to commit.
    FileDescriptor m_folder;
    std::string m_name;
    std::filesystem::path m_temp;
    int m_fd = -1;
    // Keeps the lock on the temporary from its close to its rename.
    int m_lockFd = -1;
    bool m_ok = true;
    Refusal m_refusal = Refusal::None;
};

// Writes all bytes in one go through an AtomicWriter; refusal, when given,
// is set to why its open failed.
WriteResult writeFileAtomically(const std::filesystem::path& target, const void* bytes, std::size_t count,
                                AtomicOptions options = {}, Refusal* refusal = nullptr);

// Whether open would refuse the target because the user may not write it
// (Refusal::ReadOnly or NotWritable; else None), by the rule open applies
// (links followed), for a program that must say so before it starts a save;
// open applies it again in the folder it holds.
Refusal writeCheck(const std::filesystem::path& target);

// The line that names the file, says why its save failed and what the user
// can do: for the refusal open gave (Refusal::Other for a write or rename
// that failed) and the errno it left.
std::string refusalLine(const std::filesystem::path& file, Refusal refusal, int error);

// A fresh name "<name>.~<random>.tmp" beside target that nobody can guess,
// of the kind that removeStaleTemporaries clears when nobody holds it; empty
// (errno set) where the system gives no random bytes. A name longer than 200
// bytes gives its first 200 bytes to the temporary's name, fewer where the
// 200th byte would split a UTF-8 character.
std::filesystem::path temporaryName(const std::filesystem::path& target);

// Removes the user's own temporary files of target ("<name>.~<random>.tmp",
// or "<name>.~<pid>-<n>.tmp" of earlier versions: regular files with one
// name) that nobody holds, in the folder the writer would save target in.
// The folder is looked through once per process; later calls remove what
// that look found for their name.
void removeStaleTemporaries(const std::filesystem::path& target);

// Waits for a rename of a commit in progress and holds every later commit
// back for good, so no file is replaced any more: for a process that is
// about to end through _exit while another thread may still save
// (platform/RunFolder.h).
void holdFileReplacements();

// Held over a change made to a file in place that must land whole (an
// append): holdFileReplacements waits for it as for a rename, and once
// called holds every later one back for good.
class InPlaceChange {
public:
    InPlaceChange();
    ~InPlaceChange();
    InPlaceChange(const InPlaceChange&) = delete;
    InPlaceChange& operator=(const InPlaceChange&) = delete;
};

}  // namespace platform

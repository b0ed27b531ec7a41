#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "platform/FileSystem.h"

namespace logzipper {

// The three operations the archiver needs from a ZIP writer. Kept this small
// so that tests can stand in for the writer and play its failures.
class ZipWriter {
public:
    virtual ~ZipWriter() = default;

    // Creates the archive as a new file named `name` in the open folder
    // `folder` (or AT_FDCWD), never through a link or over anything already
    // there; false when no archive results, errno EEXIST when the name is
    // taken. The file is held locked (flock) until the writer goes.
    virtual bool create(int folder, const QByteArray& name) = 0;

    // What add returns when there is no file at sourcePath (ENOENT at its
    // open): nothing was added, and the archive goes on as it was.
    static constexpr int SourceGone = 1;

    // Adds the file at sourcePath under entryName, both as bytes; 0 on
    // success, SourceGone or another code on failure, with errno telling
    // why where the system said (0 where it did not).
    virtual int add(const QByteArray& entryName, const QByteArray& sourcePath) = 0;

    // Finishes and closes the archive; 0 on success.
    virtual int close() = 0;
};

// True when the entry is stored rather than deflated: its name ends, from
// its last '.', in an extension of an already compressed format.
bool isStoredEntry(const QByteArray& entryName);

// The writer over Debian's minizip: deflate at level 8 (stored for
// compressed formats), names flagged as UTF-8 when they are (others go in
// as their bytes, unflagged), each entry dated with its file's
// modification time, zip64 fields only for files of 4 GiB and more, and
// the zip64 end records from 65,535 entries on. The archive is made 0600,
// and is on the disk when close returns 0; its open, lock, reads and sync go
// through the file-system seam.
class MinizipWriter final : public ZipWriter {
public:
    // What minizip's file functions of this writer work with.
    struct Sink {
        int folder = -1;
        std::uint64_t entries = 0;
        platform::FileDescriptor held;  // keeps the archive's lock
    };

    MinizipWriter() = default;
    ~MinizipWriter() override;
    MinizipWriter(const MinizipWriter&) = delete;
    MinizipWriter& operator=(const MinizipWriter&) = delete;

    bool create(int folder, const QByteArray& name) override;
    int add(const QByteArray& entryName, const QByteArray& sourcePath) override;
    int close() override;

private:
    void* m_zip = nullptr;
    Sink m_sink;
    std::vector<char> m_buffer;
};

}  // namespace logzipper

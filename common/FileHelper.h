#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/ResultCodes.h"

// File operations of the old project format (compound files in memory, stored
// gzip-compressed) and a few general ones. Paths are UTF-8 and may use '\\'
// as well as '/' between their parts. Failures of the compound-file, gzip and
// stream operations are std::runtime_error whose message is a message key.
class CFileHelper {
public:
    virtual ~CFileHelper() = default;

    // The message key of a structured-storage result; empty when it has none.
    static std::string getStorageErrorKey(platform::HRESULT hr);
    // The message key of the thread's last error; empty when it has none.
    static std::string getLastErrorKey();
    // Throws std::runtime_error with a line for the user when the tree below
    // the storage breaks a limit of the compound-file reader (the file would
    // not open again): the path, the limit, and then the advice.
    static void refuseBeyondReadLimits(const std::string& path, const platform::Storage& root,
                                       const std::string& advice);

    // A new, empty compound file in memory; any lock bytes given are released.
    static void createMemoryStorage(std::shared_ptr<platform::LockBytes>& lockBytes,
                                    std::shared_ptr<platform::Storage>& storage);
    // Writes the compound file gzip-compressed (level 9); the file at the path
    // is replaced only once the whole new content is on disk.
    static void saveMemoryStorage(const std::string& path, const std::shared_ptr<platform::LockBytes>& lockBytes);
    // The line naming the file, why and what to do, of the thread's last
    // saveMemoryStorage that failed to open, write or replace its file
    // (empty when it failed otherwise); cleared once taken.
    static std::string takeSaveFailure();
    // Largest compound file an old project file may expand to; larger ones
    // are refused as corrupt before more memory is taken.
    static constexpr std::size_t MaxOldProjectSize = 256 * 1024 * 1024;
    // Largest old project file opened at all, checked before it is read: the
    // expanded limit plus room for gzip's framing.
    static constexpr std::size_t MaxOldProjectFileSize = MaxOldProjectSize + 1024 * 1024;

    // Opens a gzip-compressed (or plain) compound file into memory, read-only.
    // Damaged data, a file beyond MaxOldProjectFileSize or that is no regular
    // file (a folder gives "IDS_ERROR_ACCESS_DENIED"), a compound file beyond
    // MaxOldProjectSize or beyond the directory limits of
    // platform/CompoundFile.h give "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT".
    static void openMemoryStorage(std::shared_ptr<platform::Storage>& storage, const std::string& path);

    // True when the whole source was decompressed into the destination; data
    // that is not gzip-compressed is copied unchanged. It is streamed in
    // pieces, so memory stays bounded, and the destination is replaced only
    // once it is complete.
    static bool decompressFile(const std::string& destination, const std::string& source);
    // Copies the file into the stream in blocks of 8,192 bytes, ending with
    // the short (possibly empty) last block; the stream reference is dropped.
    static void copyFileToStream(std::shared_ptr<platform::Stream> stream, const std::string& path);
    // True when every byte was written; the file is replaced atomically.
    static bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

    // The search operations match the last part of the path as a wildcard
    // ('*', '?') without regard to case, files and directories alike, and
    // give names (without directory) sorted by name.
    static bool fileExists(const std::string& pathOrWildcard);
    static std::string findFirstFile(const std::string& wildcard);
    // Appends every match; the list keeps what it held.
    static void findFiles(std::vector<std::string>& names, const std::string& wildcard);

    // Creates every missing directory along the path.
    static void createDirectories(const std::string& path);
    // Creates the base and a new, empty directory "TSX..." inside it, made
    // atomically and private to the user; returns its path. An empty base is
    // the user's private temporary folder. Throws std::runtime_error when the
    // directory cannot be made.
    static std::string createTempDirectory(const std::string& base);
    // The same inside a folder that must exist: it is not made, so a folder
    // removed meanwhile (a run's folder at an ending signal) stays gone.
    static std::string createTempDirectoryIn(const std::string& folder);
};

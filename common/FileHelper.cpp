/*
 * Moves bytes between disk files and compound storages held in memory, with gzip in between, and
 * offers searches and folder creation beside that. Failures travel in two ways: the functions
 * returning bool leave the reason in the thread's last error, while the storage functions throw,
 * often with a user-interface key as the exception's text. getLastErrorKey and getStorageErrorKey
 * translate the two kinds of codes into such keys. A failed save can also leave a readable line
 * for its thread, which takeSaveFailure must fetch on that same thread.
 */
#include "common/FileHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Directories.h"
#include "common/Gzip.h"
#include "common/Logger.h"
#include "common/PlatformLog.h"
#include "platform/AtomicFile.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

const char* const IncompatibleOrCorrupt = "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT";

// The line that says why the thread's last saveMemoryStorage failed.
thread_local std::string g_saveFailure;
constexpr std::size_t CopyBlock = 8192;

// Paths built the Windows way reach us with backslashes.
std::string nativePath(std::string path) {
    // Every backslash is changed, so a file whose POSIX name really contains one cannot be reached
    // through these helpers.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The regular file at the path (platform::openRegularFile); invalid
// otherwise, with the thread's last error (access denied for a folder,
// pipe or device).
FileDescriptor openRegular(const std::string& path) {
    FileDescriptor fd = openRegularFile(nativePath(path));
    // errno still holds the reason of the failed open here, so nothing that could change it may
    // come between the two statements.
    if (!fd && (errno == EISDIR || errno == EINVAL)) {
        setLastError(ERROR_ACCESS_DENIED);
    } else if (!fd) {
        setLastErrorFromErrno();
    }
    return fd;
}

// Reads a regular file of at most limit bytes, checked before any byte is
// read. A folder is refused as access denied (it cannot be opened as a file
// on Windows); the thread's last error says why otherwise.
ReadResult readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::size_t limit) {
    const ReadResult result = readFile(nativePath(path), out, limit);
    // Only a folder is set to access denied here. openMemoryStorage relies on that to tell a
    // folder from other things that are no regular file.
    if (result == ReadResult::NotRegular && errno == EISDIR) {
        setLastError(ERROR_ACCESS_DENIED);
    } else if (result != ReadResult::Ok) {
        setLastErrorFromErrno();
    }
    return result;
}

// Replaces even a read-only file, as the Windows helper clears the mark
// first: the installation stages its own files so.
bool writeReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const auto result = writeFileAtomically(toPath(utf8ToWide(nativePath(path))), bytes.data(), bytes.size(),
                                            {.checkWritable = false});
    if (result != WriteResult::Ok) {
        setLastErrorFromErrno();
        return false;
    }
    return true;
}

// Names in the directory of the wildcard that match its last part, sorted.
std::vector<std::string> search(const std::string& wildcard) {
    const std::string path = nativePath(wildcard);
    const auto slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    if (directory.empty()) {
        directory = "/";
    }
    const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> names;
    // A path that ends in a separator names nothing to match, so fileExists("logs/") is false even
    // when the folder is there.
    if (pattern.empty()) {
        return names;
    }
    std::error_code ec;
    // The error_code forms do not throw: a missing or unreadable directory gives an empty list,
    // and an error on the way ends the loop with the names found so far.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (matchesWildcard(name, pattern)) {
            names.push_back(std::move(name));
        }
    }
    // A directory is listed in no fixed order. Sorting by upper case ignores case, and names that
    // then tie, such as "A.txt" and "a.txt", are ordered by their bytes, so findFirstFile gives
    // the same answer for the same content.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto ua = toUpperCase(utf8ToWide(a));
        const auto ub = toUpperCase(utf8ToWide(b));
        return ua != ub ? ua < ub : a < b;
    });
    return names;
}

[[noreturn]] void throwStorageError(HRESULT hr) { throw std::runtime_error(CFileHelper::getStorageErrorKey(hr)); }

}  // namespace

std::string CFileHelper::getStorageErrorKey(HRESULT hr) {
    switch (hr) {
    // A storage that is not found is reported as incompatible or corrupt, whereas getLastErrorKey
    // has a key of its own for a missing file.
    case STG_E_FILENOTFOUND:
        return IncompatibleOrCorrupt;
    case STG_E_PATHNOTFOUND:
        return "IDS_ERROR_PATHNOTFOUND";
    case STG_E_ACCESSDENIED:
    case E_ACCESSDENIED:
        return "IDS_ERROR_ACCESS_DENIED";
    case STG_E_INSUFFICIENTMEMORY:
        return "IDS_ERROR_INSUFFICIENT_MEMORY";
    case STG_E_WRITEFAULT:
        return "IDS_ERROR_WRITEFAULT";
    case STG_E_SHAREVIOLATION:
        return "IDS_ERROR_SHARE_VIOLATION";
    case STG_E_LOCKVIOLATION:
        return "IDS_ERROR_LOCK_VIOLATION";
    case STG_E_FILEALREADYEXISTS:
        return "IDS_ERROR_FILE_ALREADY_EXISTS";
    case STG_E_MEDIUMFULL:
        return "IDS_ERROR_MEDIUMFULL";
    case STG_E_INVALIDNAME:
        return "IDS_ERROR_INVALID_NAME";
    case STG_E_CANTSAVE:
    case STG_E_DOCFILETOOLARGE:
        return "IDS_ERROR_CANTSAVE";
    case E_OUTOFMEMORY:
        return "IDS_OS_OUT_OF_MEMORY";
    // A code not listed gives an empty text, which throwStorageError passes on as the exception's
    // message.
    default:
        return {};
    }
}

void CFileHelper::refuseBeyondReadLimits(const std::string& path, const platform::Storage& root,
                                         const std::string& advice) {
    // Meant to run before the save, while the earlier file is still in place. Within the limits it
    // returns quietly; a breach throws a finished sentence, not a key to be looked up.
    if (const auto breach = findLimitBreach(root)) {
        throw std::runtime_error("\"" + path + "\" is not written: " + breach->describe() +
                                 ", so it would not open again. " + advice);
    }
}

std::string CFileHelper::getLastErrorKey() {
    // Reads the thread's last error, so it has to be called before another operation sets a new
    // one. An unlisted code gives an empty text, for which openMemoryStorage and
    // createTempDirectoryIn put in a message of their own.
    switch (getLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return "IDS_ERROR_FILE_NOT_FOUND";
    case ERROR_ACCESS_DENIED:
        return "IDS_ERROR_ACCESS_DENIED";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "IDS_ERROR_INSUFFICIENT_MEMORY";
    case ERROR_WRITE_PROTECT:
        return "IDS_ERROR_WRITE_PROTECT";
    // A write fault maps to the general "cannot save" key here, but to IDS_ERROR_WRITEFAULT in
    // getStorageErrorKey.
    case ERROR_WRITE_FAULT:
        return "IDS_ERROR_CANTSAVE";
    case ERROR_SHARING_VIOLATION:
        return "IDS_ERROR_SHARE_VIOLATION";
    case ERROR_LOCK_VIOLATION:
        return "IDS_ERROR_LOCK_VIOLATION";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return "IDS_ERROR_MEDIUMFULL";
    case ERROR_FILE_EXISTS:
        return "IDS_ERROR_FILE_ALREADY_EXISTS";
    case ERROR_INVALID_NAME:
        return "IDS_ERROR_INVALID_NAME";
    default:
        return {};
    }
}

void CFileHelper::createMemoryStorage(std::shared_ptr<LockBytes>& lockBytes, std::shared_ptr<Storage>& storage) {
    routePlatformLogging();
    // The caller's old pair is dropped before the new one is made, and a half-made pair is dropped
    // again below, so both pointers are empty whenever this throws for a failed creation.
    storage.reset();
    lockBytes.reset();
    const HRESULT hr = createStorageOnMemory(lockBytes, storage);
    if (failed(hr)) {
        lockBytes.reset();
        storage.reset();
        throwStorageError(hr);
    }
}

void CFileHelper::saveMemoryStorage(const std::string& path, const std::shared_ptr<LockBytes>& lockBytes) {
    routePlatformLogging();
    if (!lockBytes) {
        throw std::logic_error("CFileHelper::saveMemoryStorage -- no memory storage");
    }
    // A file marked read-only cannot be opened for writing, so it is not
    // replaced either, although the atomic rename could (the writer's check).
    const std::string native = nativePath(path);
    const fs::path target = toPath(utf8ToWide(native));
    // Otherwise a line left by an earlier failed save on this thread could be taken for the
    // outcome of this one.
    g_saveFailure.clear();
    // The compound file goes through gzip into the temporary file as it is
    // made: no copy of it is held in memory.
    AtomicWriter writer(target);
    if (writer.open() != WriteResult::Ok) {
        // Kept at once, because the calls below may change errno before refusalLine needs it.
        const int error = errno;
        if (writer.refusal() == Refusal::ReadOnly || writer.refusal() == Refusal::NotWritable) {
            setLastError(ERROR_ACCESS_DENIED);
        } else {
            setLastErrorFromErrno();
        }
        g_saveFailure = refusalLine(target, writer.refusal(), error);
        throw std::runtime_error("IDS_ERROR_WRITE_PROTECT");
    }
    // A failed disk write comes back through the packer and writeTo as a plain failure. These two
    // remember that it began at the file, and with which errno, which later calls may overwrite.
    bool fileFailed = false;
    int fileError = 0;
    gzip::Compressor packer(9, [&](const std::uint8_t* bytes, std::size_t count) {
        if (!writer.write(bytes, count)) {
            fileFailed = true;
            fileError = errno;
            return false;
        }
        return true;
    });
    // Past the file's failures, only zlib can fail here: short of memory
    // for its state.
    struct Packing : CompoundSink {
        gzip::Compressor& packer;
        bool failed = false;
        explicit Packing(gzip::Compressor& to) : packer(to) {}
        bool begin(std::uint64_t) override { return true; }
        bool write(const std::uint8_t* bytes, std::size_t count) override {
            failed = !packer.write(bytes, count);
            return !failed;
        }
    } packing(packer);
    const HRESULT hr = lockBytes->writeTo(packing);
    // finish runs only after a complete writeTo. It can still send bytes through the callback
    // above, so the file's failure is tested after it and not before.
    const bool packed = succeeded(hr) && packer.finish();
    // Tested first, because a failed file write makes the packer fail as well; in the other order
    // a full disk would be reported as a lack of memory.
    if (fileFailed) {
        errno = fileError;
        g_saveFailure = refusalLine(target, Refusal::Other, fileError);
        setLastErrorFromErrno();
        throw std::runtime_error("IDS_ERROR_MEDIUMFULL");
    }
    // The second half stands for a finish that failed although the storage itself was written
    // without error. What remains after this test are the storage's own error codes.
    if (packing.failed || (succeeded(hr) && !packed)) {
        throwStorageError(STG_E_INSUFFICIENTMEMORY);
    }
    if (failed(hr)) {
        throwStorageError(hr);
    }
    // Up to here only the temporary file has been written, so a throw above leaves an existing
    // target as it was.
    const WriteResult committed = writer.commit();
    if (committed != WriteResult::Ok) {
        g_saveFailure = refusalLine(target, Refusal::Other, errno);
    }
    // A failure while writing out the rest is told as a full medium, one to open or rename as
    // write protection; the last error keeps the finer reason.
    switch (committed) {
    case WriteResult::Ok:
        return;
    case WriteResult::WriteFailed:
        setLastErrorFromErrno();
        throw std::runtime_error("IDS_ERROR_MEDIUMFULL");
    case WriteResult::OpenFailed:
    case WriteResult::RenameFailed:
        setLastErrorFromErrno();
        throw std::runtime_error("IDS_ERROR_WRITE_PROTECT");
    }
}

std::string CFileHelper::takeSaveFailure() {
    std::string line = std::move(g_saveFailure);
    // A moved-from string may still hold text, so it is emptied explicitly; a second call then
    // returns "".
    g_saveFailure.clear();
    return line;
}

void CFileHelper::openMemoryStorage(std::shared_ptr<Storage>& storage, const std::string& path) {
    routePlatformLogging();
    storage.reset();
    std::vector<std::uint8_t> packed;
    switch (readWholeFile(path, packed, MaxOldProjectFileSize)) {
    case ReadResult::Ok:
        break;
    case ReadResult::TooLarge:
        KV_LOG(KV::Log::INF) << path << " is larger than " << MaxOldProjectFileSize << " bytes";
        throw std::runtime_error(IncompatibleOrCorrupt);
    case ReadResult::NotRegular:
        // A folder was set to access denied by readWholeFile and goes on to the default case,
        // which throws IDS_ERROR_ACCESS_DENIED. A pipe, say, with another last error is told as
        // incompatible.
        if (getLastError() != ERROR_ACCESS_DENIED) {
            KV_LOG(KV::Log::INF) << path << " is no regular file";
            throw std::runtime_error(IncompatibleOrCorrupt);
        }
        [[fallthrough]];
    default: {
        const std::string key = getLastErrorKey();
        throw std::runtime_error(key.empty() ? IncompatibleOrCorrupt : key);
    }
    }
    std::vector<std::uint8_t> bytes;
    // The limit on the packed file does not bound its content, since a few kilobytes of gzip can
    // unpack to megabytes; hence a second limit on the result.
    if (!gzip::decompress(packed, bytes, MaxOldProjectSize)) {
        KV_LOG(KV::Log::INF) << "Could not decompress " << path << " (damaged, or larger than "
                             << MaxOldProjectSize << " bytes)";
        throw std::runtime_error(IncompatibleOrCorrupt);
    }
    packed = {};
    const HRESULT hr = readCompoundFile(bytes.data(), bytes.size(), STGM_READ | STGM_SHARE_EXCLUSIVE, storage);
    if (hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT) {
        KV_LOG(KV::Log::INF) << path << " is no compound file";
        throw std::runtime_error(IncompatibleOrCorrupt);
    }
    if (failed(hr)) {
        throwStorageError(hr);
    }
}

bool CFileHelper::decompressFile(const std::string& destination, const std::string& source) {
    FileSystem& sys = fileSystem();
    // The source is opened before the writer, so a missing source returns without a temporary file
    // having been made for the destination.
    const FileDescriptor in = openRegular(source);
    if (!in) {
        return false;
    }
    const int fd = in.get();
    AtomicWriter writer(toPath(utf8ToWide(nativePath(destination))));
    if (writer.open() != WriteResult::Ok) {
        setLastErrorFromErrno();
        return false;
    }
    const auto read = [&](std::uint8_t* buffer, std::size_t count) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t n = sys.read(fd, buffer, count);
            // A read interrupted by a signal is simply repeated. Zero, the end of the file, and
            // other errors go back to the decompressor.
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    };
    const auto write = [&](const std::uint8_t* bytes, std::size_t count) { return writer.write(bytes, count); };
    if (!gzip::decompressStream(read, write)) {
        setLastErrorFromErrno();
        return false;  // the writer drops the partial file
    }
    // The destination changes only with this commit; the returns before it leave an existing file
    // untouched.
    if (writer.commit() != WriteResult::Ok) {
        setLastErrorFromErrno();
        return false;
    }
    return true;
}

void CFileHelper::copyFileToStream(std::shared_ptr<Stream> stream, const std::string& path) {
    try {
        if (!stream) {
            throw std::invalid_argument("CFileHelper::copyFileToStream -- no stream");
        }
        FileSystem& sys = fileSystem();
        const FileDescriptor in = openRegular(path);
        if (!in) {
            throw std::runtime_error("CFileHelper::copyFileToStream -- Could not open input file");
        }
        const int fd = in.get();
        std::uint8_t buffer[CopyBlock];
        for (bool end = false; !end;) {
            std::size_t n = 0;
            // One read may deliver less than asked, so the block is filled before it is passed on.
            // A file of 20000 bytes arrives as writes of 8192, 8192 and 3616 bytes; an empty one
            // still causes a single write of 0 bytes.
            while (n < CopyBlock) {
                const ssize_t r = sys.read(fd, buffer + n, CopyBlock - n);
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                if (r < 0) {
                    setLastErrorFromErrno();
                    throw std::runtime_error("CFileHelper::copyFileToStream -- Could not read input file");
                }
                if (r == 0) {
                    end = true;
                    break;
                }
                n += static_cast<std::size_t>(r);
            }
            std::uint32_t written = 0;
            const HRESULT hr = stream->write(buffer, static_cast<std::uint32_t>(n), &written);
            if (failed(hr)) {
                throwStorageError(hr);
            }
            // A stream can accept fewer bytes without returning an error code; that is taken as a
            // full medium.
            if (written < n) {
                throw std::runtime_error("IDS_ERROR_MEDIUMFULL");
            }
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        // The pointer was passed by value, so this gives up only the function's own share; the
        // caller's pointer keeps the stream.
        stream.reset();
        throw;
    }
}

bool CFileHelper::writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (!writeReplacing(path, bytes)) {
        return false;
    }
    // The file ends up writable, as a read-only mark is cleared before the
    // write on Windows.
    struct stat st {};
    const std::string native = nativePath(path);
    // Adds the owner's write permission and leaves the other bits: 0444 becomes 0644. The bytes
    // are already in place, so a failure here does not turn the result into false.
    if (::stat(native.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
        ::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    return true;
}

// Lists the whole directory and matches the names, so folders count as well as files, and a plain
// name is compared by the wildcard rules.
bool CFileHelper::fileExists(const std::string& pathOrWildcard) { return !search(pathOrWildcard).empty(); }

// Gives the bare name without its directory; the caller has to put the path together again. No
// match gives "".
std::string CFileHelper::findFirstFile(const std::string& wildcard) {
    auto names = search(wildcard);
    return names.empty() ? std::string() : names.front();
}

// Appends to what the caller already has in names; only the new part is sorted.
void CFileHelper::findFiles(std::vector<std::string>& names, const std::string& wildcard) {
    auto found = search(wildcard);
    names.insert(names.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

void CFileHelper::createDirectories(const std::string& path) {
    const std::string native = nativePath(path);
    std::string built;
    std::size_t start = 0;
    if (!native.empty() && native[0] == '/') {
        built = "/";
        start = 1;
    }
    // Makes one level per round and skips empty parts: "/a//b" creates "/a", then "/a/b". Without
    // a further '/', find returns npos, and min turns that into the end of the text.
    while (start < native.size()) {
        const auto end = std::min(native.find('/', start), native.size());
        if (end > start) {
            built.append(native, start, end - start);
            // A level that exists already is fine. After another failure the loop goes on and just
            // leaves the last error, so a caller notices it when using the folder, as
            // createTempDirectory does at mkdtemp.
            if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) {
                setLastErrorFromErrno();
            }
            built += '/';
        }
        start = end + 1;
    }
}

std::string CFileHelper::createTempDirectory(const std::string& base) {
    // The "/" that GetTempDirectory puts at the end does no harm, as createTempDirectoryIn adds
    // one only where it is missing.
    const std::string folder = base.empty() ? GetTempDirectory() : nativePath(base);
    createDirectories(folder);
    return createTempDirectoryIn(folder);
}

std::string CFileHelper::createTempDirectoryIn(const std::string& folder) {
    std::string templ = nativePath(folder);
    if (!templ.empty() && templ.back() != '/') {
        templ += '/';
    }
    templ += "TSXXXXXXX";  // "TSX" and six characters mkdtemp chooses
    // Through the seam, so a fault test can refuse the run's own folders.
    if (platform::fileSystem().mkdtemp(templ.data()) == nullptr) {
        setLastErrorFromErrno();
        // The key is read right after the last error was set; a reason without a key gets the
        // fixed text instead.
        const std::string key = getLastErrorKey();
        throw std::runtime_error(key.empty() ? "CFileHelper::createTempDirectory -- Could not create a directory"
                                             : key);
    }
    // mkdtemp wrote its characters into templ itself, so this is now the new folder's name,
    // without a '/' at the end.
    return templ;
}

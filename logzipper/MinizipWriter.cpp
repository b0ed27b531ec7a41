#include "logzipper/ZipWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

namespace logzipper {

namespace {

constexpr int DeflateLevel = 8;
constexpr uLong Utf8NamesFlag = 1u << 11;
constexpr std::size_t BlockSize = 256 * 1024;

// Sizes from this one on no longer fit the 32-bit fields.
constexpr off_t Zip64Threshold = 0xFFFFFFFF;

zipFile handle(void* zip) { return static_cast<zipFile>(zip); }

// The DOS date of a ZIP entry covers 1980 to 2107 only.
tm_zip zipDate(const timespec& mtime) {
    std::tm local {};
    const std::time_t seconds = mtime.tv_sec;
    ::localtime_r(&seconds, &local);
    tm_zip date {};
    const int year = local.tm_year + 1900;
    if (year < 1980) {
        date.tm_year = 1980;
        date.tm_mday = 1;
        return date;
    }
    if (year > 2107) {
        date = {59, 59, 23, 31, 11, 2107};
        return date;
    }
    date.tm_sec = static_cast<uInt>(local.tm_sec);
    date.tm_min = static_cast<uInt>(local.tm_min);
    date.tm_hour = static_cast<uInt>(local.tm_hour);
    date.tm_mday = static_cast<uInt>(local.tm_mday);
    date.tm_mon = static_cast<uInt>(local.tm_mon);
    date.tm_year = static_cast<uInt>(year);
    return date;
}

class SourceFile {
public:
    explicit SourceFile(const QByteArray& path)
        // Non-blocking, so a FIFO in the source's place cannot hang the open.
        : m_fd(platform::openRegularFile(path.constData())), m_gone(!m_fd && errno == ENOENT) {}

    // Not there at the open.
    bool gone() const { return m_gone; }

    // Opened and a regular file.
    bool stat(struct stat& st) const { return m_fd && ::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode); }

    // Bytes read, 0 at the end, -1 on failure.
    ssize_t read(char* buffer, std::size_t size) const {
        for (;;) {
            const ssize_t n = platform::fileSystem().read(m_fd.get(), buffer, size);
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    }

private:
    platform::FileDescriptor m_fd;
    bool m_gone;
};

// Minizip's open of the archive: a new file in the folder `opaque` points
// to, never one through a link or anything already at the name (a FIFO
// there would block a plain open), so the run writes only into a file it
// made. Private, as the logs in it are. Held locked from its making until
// the writer goes, so that a sweep of what ended runs left can tell it
// from theirs; a sweep that took the name first (it holds the lock, or
// removed the file) makes the name count as taken. The stream functions
// of the stdio default go on with the stream it returns. errno tells why
// it failed.
voidpf ZCALLBACK openNewFile(voidpf opaque, const void* filename, int /*mode*/) {
    auto* sink = static_cast<MinizipWriter::Sink*>(opaque);
    const char* name = static_cast<const char*>(filename);
    platform::FileSystem& fs = platform::fileSystem();
    platform::FileDescriptor fd(
        fs.openat(sink->folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return nullptr;
    }
    if (fs.flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A file system without locks still gets its archive, though no
        // sweep may then take what a killed run left.
        if (errno == EWOULDBLOCK) {
            errno = EEXIST;
            return nullptr;
        }
    } else {
        struct stat held {};
        struct stat there {};
        if (::fstat(fd.get(), &held) != 0 || ::fstatat(sink->folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
            errno = EEXIST;
            return nullptr;
        }
    }
    // The lock lives as long as a descriptor of the open file does.
    sink->held.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    // Read back at the close, for the end records.
    FILE* file = ::fdopen(fd.get(), "w+b");
    if (file == nullptr) {
        const int error = errno;
        fs.unlinkat(sink->folder, name, 0);
        sink->held.reset();
        errno = error;
        return nullptr;
    }
    fd.release();
    return file;
}

// The end records, little-endian.
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr long EndSize = 22;
constexpr long LocatorSize = 20;
// The entry count of the end record holds at most this; from it on, readers
// take the count from the zip64 end record.
constexpr std::uint64_t MostPlainEntries = 0xFFFF;

template <std::size_t N>
void put(std::array<unsigned char, N>& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t get(const unsigned char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Minizip 1.1 writes the zip64 end record and its locator only when the
// central directory starts past 4 GiB; with 65,535 entries or more and no
// such record, it leaves 0xFFFF as the count, which readers then take for
// the count or for a broken archive. Here the plain end record at the end
// of the file (no comment is written) gives way to the zip64 end record,
// its locator and an end record that points to them. 0, or -1 on failure.
int addZip64End(FILE* file, std::uint64_t entries) {
    if (entries < MostPlainEntries) {
        return 0;
    }
    if (std::fflush(file) != 0 || ::fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t size = ::ftello(file);
    if (size < EndSize + LocatorSize) {
        return -1;
    }
    std::array<unsigned char, LocatorSize + EndSize> tail {};
    if (::fseeko(file, size - static_cast<off_t>(tail.size()), SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), file) != tail.size()) {
        return -1;
    }
    const unsigned char* end = tail.data() + LocatorSize;
    if (get(end, 4) != EndSignature) {
        return -1;
    }
    if (get(tail.data(), 4) == Zip64LocatorSignature) {
        return 0;  // minizip wrote them, past 4 GiB
    }
    const std::uint64_t directoryStart = get(end + 16, 4);
    const std::uint64_t endStart = static_cast<std::uint64_t>(size - EndSize);
    if (directoryStart > endStart) {
        return -1;
    }
    const std::uint64_t directorySize = endStart - directoryStart;

    std::array<unsigned char, 56 + LocatorSize + EndSize> records {};
    put(records, 0, Zip64EndSignature, 4);
    put(records, 4, 44, 8);  // the size of the rest of the record
    put(records, 12, 45, 2);  // made by, and needs, zip64 (4.5)
    put(records, 14, 45, 2);
    put(records, 24, entries, 8);  // on this disk, and in all (disks 0)
    put(records, 32, entries, 8);
    put(records, 40, directorySize, 8);
    put(records, 48, directoryStart, 8);
    put(records, 56, Zip64LocatorSignature, 4);
    put(records, 64, endStart, 8);
    put(records, 72, 1, 4);  // disks
    put(records, 76, EndSignature, 4);
    put(records, 84, MostPlainEntries, 2);
    put(records, 86, MostPlainEntries, 2);
    put(records, 88, std::min<std::uint64_t>(directorySize, 0xFFFFFFFF), 4);
    put(records, 92, std::min<std::uint64_t>(directoryStart, 0xFFFFFFFF), 4);
    if (::fseeko(file, static_cast<off_t>(endStart), SEEK_SET) != 0 ||
        std::fwrite(records.data(), 1, records.size(), file) != records.size() || std::fflush(file) != 0) {
        return -1;
    }
    return 0;
}

// Minizip's close of the archive, the last call on it: completes the end
// records and puts the archive on the disk before it is said done.
int ZCALLBACK closeArchive(voidpf opaque, voidpf stream) {
    FILE* file = static_cast<FILE*>(stream);
    const std::uint64_t entries = static_cast<const MinizipWriter::Sink*>(opaque)->entries;
    int result = addZip64End(file, entries);
    if (result == 0 && (std::fflush(file) != 0 || platform::fileSystem().fsync(::fileno(file)) != 0)) {
        result = -1;
    }
    return std::fclose(file) != 0 ? -1 : result;
}

}  // namespace

bool isStoredEntry(const QByteArray& entryName) {
    static const char* const stored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    const int dot = entryName.lastIndexOf('.');
    if (dot < 0) {
        return false;
    }
    const std::string_view extension(entryName.constData() + dot, static_cast<std::size_t>(entryName.size() - dot));
    return std::any_of(std::begin(stored), std::end(stored),
                       [&](const char* e) { return platform::asciiEqualsIgnoringCase(extension, e); });
}

MinizipWriter::~MinizipWriter() {
    if (m_zip != nullptr) {
        zipClose(handle(m_zip), nullptr);
    }
}

bool MinizipWriter::create(int folder, const QByteArray& name) {
    if (m_zip != nullptr) {
        return false;
    }
    zlib_filefunc64_def files {};
    fill_fopen64_filefunc(&files);
    files.zopen64_file = openNewFile;
    files.zclose_file = closeArchive;
    // Read by our open and close alone; the stdio functions ignore it.
    m_sink = Sink{folder, 0, {}};
    files.opaque = &m_sink;
    // The open comes first: a failed one returns at once, errno as it left it.
    m_zip = zipOpen2_64(name.constData(), APPEND_STATUS_CREATE, nullptr, &files);
    return m_zip != nullptr;
}

int MinizipWriter::add(const QByteArray& entryName, const QByteArray& sourcePath) {
    if (m_zip == nullptr) {
        return ZIP_PARAMERROR;
    }
    errno = 0;
    const SourceFile source(sourcePath);
    struct stat st {};
    if (!source.stat(st)) {
        return source.gone() ? SourceGone : ZIP_ERRNO;
    }
    zip_fileinfo info {};
    info.tmz_date = zipDate(st.st_mtim);

    const bool stored = isStoredEntry(entryName);
    const int method = stored ? 0 : Z_DEFLATED;
    const int level = stored ? 0 : DeflateLevel;
    const int zip64 = st.st_size >= Zip64Threshold ? 1 : 0;
    // A name that is no UTF-8 goes in as its bytes, without the flag that
    // would tell readers to decode it as UTF-8.
    const uLong nameFlags =
        platform::isValidUtf8(std::string_view(entryName.constData(), static_cast<std::size_t>(entryName.size())))
            ? Utf8NamesFlag
            : 0;
    int err = zipOpenNewFileInZip4_64(handle(m_zip), entryName.constData(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, 0, nameFlags, zip64);
    if (err != ZIP_OK) {
        return err;
    }
    ++m_sink.entries;
    // Made once per archive: a run adds tens of thousands of small logs.
    std::vector<char>& buffer = m_buffer;
    buffer.resize(BlockSize);
    for (;;) {
        const ssize_t n = source.read(buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            err = ZIP_ERRNO;
            break;
        }
        err = zipWriteInFileInZip(handle(m_zip), buffer.data(), static_cast<unsigned>(n));
        if (err != ZIP_OK) {
            break;
        }
    }
    // Why it failed (a full disk, a read error) is the first failure's.
    const int error = errno;
    const int closed = zipCloseFileInZip(handle(m_zip));
    if (err != ZIP_OK) {
        errno = error;
        return err;
    }
    return closed;
}

int MinizipWriter::close() {
    if (m_zip == nullptr) {
        return ZIP_PARAMERROR;
    }
    const int err = zipClose(handle(m_zip), nullptr);
    m_zip = nullptr;
    return err;
}

}  // namespace logzipper

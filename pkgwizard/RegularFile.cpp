/*
 * Opens the path as a regular file, checks the size of the open descriptor against the limit, then
 * reads exactly that many bytes and hands them out only once complete.
 */
#include "pkgwizard/RegularFile.h"

#include "platform/FileSystem.h"
#include "platform/LargeBuffer.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>

namespace regularfile {

Read read(const QString& path, qint64 limit, QByteArray& out, struct stat* status) {
    out = QByteArray();
    const platform::FileDescriptor fd =
        platform::openRegularFile(std::filesystem::path(QFile::encodeName(path).toStdString()), O_CLOEXEC);
    if (!fd)
        return errno == EINVAL || errno == EISDIR ? Read::NotRegular : Read::OpenFailed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Read::ReadFailed;
    if (st.st_size > limit)
        return Read::TooLarge;
    const qint64 size = st.st_size;
    // The size is narrowed to int, so a caller's limit must fit one.
    QByteArray bytes(int(size), Qt::Uninitialized);
    platform::adviseLargeWrite(bytes.data(), std::size_t(bytes.size()));
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = platform::fileSystem().read(fd.get(), bytes.data() + got, std::size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero before size is reached means the file shrank after fstat, which counts as a
        // failure.
        if (n <= 0)
            return Read::ReadFailed;
        got += n;
    }
    if (status != nullptr)
        *status = st;
    out = std::move(bytes);
    return Read::Ok;
}

}  // namespace regularfile

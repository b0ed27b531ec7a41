#include "traceplot/ChannelList.h"

#include "platform/Utf.h"

#include <QFile>
#include <QIODevice>
#include <QTextStream>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace traceplot {

namespace {

// A recording fails the first test: its header, "SQLite format 3", ends in
// a NUL byte.
bool isText(std::string_view bytes)
{
    return bytes.find('\0') == std::string_view::npos && platform::isValidUtf8(bytes);
}

// The bytes at the end that begin a UTF-8 sequence the block's end cut: the
// next block holds the rest.
int cutSequence(const QByteArray &bytes)
{
    for (int back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The bytes of a list as they come, block by block; each block is checked
// as it comes, so what is no list is not read on.
class ListText {
public:
    // False once the bytes so far show they are no list.
    bool add(const char *data, qint64 size)
    {
        if (content_.size() + size > MaxListFileSize)
            return false;
        content_.append(data, static_cast<int>(size));
        const int whole = content_.size() - cutSequence(content_);
        if (!isText(std::string_view(content_.constData() + checked_, static_cast<std::size_t>(whole - checked_))))
            return false;
        checked_ = whole;
        return true;
    }

    std::optional<QStringList> paths() const
    {
        if (checked_ != content_.size())
            return std::nullopt; // the file ends inside a sequence
        QStringList paths;
        QTextStream stream(content_);
        stream.setCodec("UTF-8");
        QString line;
        while (stream.readLineInto(&line))
            if (!line.isEmpty())
                paths.append(line);
        return paths;
    }

private:
    QByteArray content_;
    int checked_ = 0; // the bytes before are whole sequences of text
};

enum class PipeRead { Ended, NoList, Failed };

// A list that is no regular file, read as far as its writer gets before the
// deadline. Failed, with why, when the writer does not finish in time.
PipeRead readUntilEnd(int fd, int waitMs, ListText &text, QString &why)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<char> block(ListFileBlock);
    // A FIFO no writer has opened yet reads as if at its end: only poll
    // tells a writer that came and went (POLLHUP) from none yet.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd waiting{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            why = systemText(errno);
            return PipeRead::Failed;
        }
        if (ready == 0) {
            why = QStringLiteral("no writer finished it within %1 s").arg(waitMs / 1000.0);
            return PipeRead::Failed;
        }
        if (waiting.revents & POLLIN) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got > 0) {
                if (!text.add(block.data(), got))
                    return PipeRead::NoList;
                continue;
            }
            if (got == 0)
                return PipeRead::Ended;
            if (errno == EAGAIN || errno == EINTR)
                continue;
            why = systemText(errno);
            return PipeRead::Failed;
        }
        if (waiting.revents & POLLHUP)
            return PipeRead::Ended; // the writer has gone, nothing is left
        why = systemText(EIO);
        return PipeRead::Failed;
    }
}

} // namespace

std::optional<QStringList> channelListPaths(QIODevice &list)
{
    ListText text;
    for (QByteArray block; !(block = list.read(ListFileBlock)).isEmpty();)
        if (!text.add(block.constData(), block.size()))
            return std::nullopt;
    return text.paths();
}

ListFileRead readListFile(const QString &path, int waitMs)
{
    ListFileRead result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.why = systemText(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        result.why = systemText(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return result;
    }
    std::optional<QStringList> paths;
    if (S_ISREG(st.st_mode)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            result.why = file.errorString();
            return result;
        }
        paths = channelListPaths(file);
    } else {
        ListText text;
        const PipeRead read = readUntilEnd(fd, waitMs, text, result.why);
        ::close(fd);
        if (read == PipeRead::Failed)
            return result;
        if (read == PipeRead::Ended)
            paths = text.paths();
    }
    if (!paths) {
        result.outcome = ListFileRead::NotAList;
        return result;
    }
    result.outcome = ListFileRead::Read;
    result.paths = std::move(*paths);
    return result;
}

} // namespace traceplot

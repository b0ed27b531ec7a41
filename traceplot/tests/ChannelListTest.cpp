#include "traceplot/ChannelList.h"
#include "traceplot/ChannelManager.h"
#include "traceplot/Traceplot.h"
#include "traceplot/tests/LogCapture.h"
#include "traceplot/tests/Recording.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace traceplot {
namespace {

using test::LogCapture;

std::optional<QStringList> pathsOf(QByteArray content)
{
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    return channelListPaths(buffer);
}

std::optional<QStringList> pathsOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return channelListPaths(file);
}

// A named pipe fed from a thread, as a shell's process substitution gives a
// program a file: size bytes, the pattern repeated and the tail last.
// written() counts what went in before the reader closed its end.
class PipeFeed {
public:
    PipeFeed(const QString &path, const QByteArray &pattern, qint64 size, const QByteArray &tail) : path_(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return;
        thread_ = std::thread([this, pattern, size, tail] { feed(pattern, size, tail); });
    }
    ~PipeFeed() { join(); }
    PipeFeed(const PipeFeed &) = delete;
    PipeFeed &operator=(const PipeFeed &) = delete;

    qint64 written()
    {
        join();
        return written_;
    }

private:
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    void feed(const QByteArray &pattern, qint64 size, const QByteArray &tail)
    {
        // A closed reader is EPIPE here, not the end of the test binary.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY);
        if (fd < 0)
            return;
        QByteArray chunk;
        while (chunk.size() < 64 * 1024)
            chunk += pattern;
        const qint64 body = size - tail.size();
        const auto put = [&](const char *bytes, qint64 count) {
            while (count > 0) {
                const ssize_t n = ::write(fd, bytes, static_cast<std::size_t>(count));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                written_ += n;
                bytes += n;
                count -= n;
            }
            return true;
        };
        bool open = true;
        while (open && written_ < body)
            open = put(chunk.constData(), qMin<qint64>(chunk.size(), body - written_));
        if (open)
            put(tail.constData(), tail.size());
        ::close(fd);
        const timespec none{};
        ::sigtimedwait(&pipe, nullptr, &none);
    }

    QString path_;
    std::thread thread_;
    qint64 written_ = 0;
};

// What a list file's content gives: its paths, or no list at all when it is
// no text.
TEST(ChannelList, TextGivesItsLinesAndAnythingElseNoList)
{
    const struct {
        const char *what;
        QByteArray content;
        std::optional<QStringList> paths;
    } cases[] = {
        {"lines", "/r/a.sqlite\n\n/r/b c.sqlite\r\n/r/\xc3\xa9.sqlite", QStringList{"/r/a.sqlite", "/r/b c.sqlite", "/r/\u00e9.sqlite"}},
        {"empty", "", QStringList{}},
        {"a byte-order mark", "\xef\xbb\xbf/r/a.sqlite\n", QStringList{"/r/a.sqlite"}},
        {"a NUL byte", QByteArray("/r/a.sqlite\n\0\n", 14), std::nullopt},
        {"a byte that is no UTF-8", "/r/caf\xe9.sqlite\n", std::nullopt},
        {"a recording's header", QByteArray("SQLite format 3\0\x10\0", 19), std::nullopt},
        // The first block ends inside a character: the next one holds the rest.
        {"one byte of four in the first block", QByteArray(ListFileBlock - 1, '\n') + "/r/\xf0\x9f\x93\x88.sqlite",
         QStringList{"/r/\U0001f4c8.sqlite"}},
        {"two bytes of four in the first block", QByteArray(ListFileBlock - 2, '\n') + "/r/\xf0\x9f\x93\x88.sqlite",
         QStringList{"/r/\U0001f4c8.sqlite"}},
        {"three bytes of four in the first block", QByteArray(ListFileBlock - 3, '\n') + "\xf0\x9f\x93\x88.sqlite",
         QStringList{"\U0001f4c8.sqlite"}},
        {"one byte of two in the first block", QByteArray(ListFileBlock - 1, '\n') + "\xc3\xa9.sqlite",
         QStringList{"\u00e9.sqlite"}},
        {"a character the file's end cuts", QByteArray(ListFileBlock - 1, '\n') + "\xf0\x9f", std::nullopt},
        {"a character the next block does not end", QByteArray(ListFileBlock - 1, '\n') + "\xf0\x9f/r/a", std::nullopt},
        {"a NUL byte in the second block", QByteArray(ListFileBlock + 5, '\n') + QByteArray("a\0", 2), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pathsOf(c.content), c.paths) << c.what;

    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    {
        test::Recording r(recording);
        r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
    }
    EXPECT_EQ(pathsOfFile(recording), std::nullopt);
}

// The window started with a list file, on settings of its own.
class ChannelListWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { registerMetaTypes(); }
    void SetUp() override
    {
        QSettings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName()).clear();
    }

    // A recording the window plots: one channel.
    QString recording()
    {
        const QString path = dir.filePath(QStringLiteral("rec.sqlite"));
        test::Recording r(path);
        r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
        return path;
    }

    QTemporaryDir dir;
};

// Every path reaches the terminal on one line and without its controls.
TEST_F(ChannelListWindow, PathsArePrintedWithoutTheirControls)
{
    const QString recording = this->recording();
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    const QString missing = dir.filePath(QStringLiteral("gone\x1b[2J\x7f\u0085\u2028.sqlite"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(missing.toUtf8() + '\n');
    }
    {
        LogCapture log;
        Traceplot window(list);
        EXPECT_EQ(window.manager()->count(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to open a databse: ") + dir.path() +
                                 QStringLiteral("/gone [2J   .sqlite")))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    {
        LogCapture log;
        Traceplot window(recording);
        EXPECT_EQ(window.manager()->count(), 0);
        EXPECT_EQ(log.lines().join(QLatin1Char('\n')).toStdString(),
                  "Not a list file (UTF-8 text, one recording path a line): " + recording.toStdString());
    }
}

// A recording larger than a byte array holds (sparse here) is named as no
// list as well, after its first block, without being read whole.
TEST_F(ChannelListWindow, ALargeRecordingIsNamedAfterItsFirstBlock)
{
    const QString recording = dir.filePath(QStringLiteral("large.sqlite"));
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray("SQLite format 3\0\x10\0", 19)), 19);
        ASSERT_TRUE(file.resize(qint64(3) << 30));
    }
    LogCapture log;
    Traceplot window(recording);
    EXPECT_EQ(window.manager()->count(), 0);
    EXPECT_EQ(log.lines().join(QLatin1Char('\n')).toStdString(),
              "Not a list file (UTF-8 text, one recording path a line): " + recording.toStdString());
}

// A large file of bytes that are no UTF-8 given as the list is refused
// after its first block, and text is taken up to the size no list reaches,
// and not read past it.
TEST_F(ChannelListWindow, ReadingStopsWhereTheFileIsNoList)
{
    const QString recording = this->recording();
    const QByteArray last = QFile::encodeName(recording) + '\n';
    const QString refused = QStringLiteral("Not a list file (UTF-8 text, one recording path a line): ");
    const qint64 pipeRoom = ListFileBlock; // what a pipe holds that nobody read
    const struct {
        const char *what;
        QByteArray pattern;
        qint64 size;
        bool taken;
        qint64 mostRead;
    } cases[] = {
        {"400 MiB of Latin-1", "caf\xe9 ", qint64(400) << 20, false, ListFileBlock},
        {"empty lines up to the largest list", "\n", MaxListFileSize, true, MaxListFileSize},
        {"one byte more", "\n", MaxListFileSize + 1, false, MaxListFileSize + 1},
        {"far more", "\n", MaxListFileSize + (qint64(64) << 20), false, MaxListFileSize + ListFileBlock},
    };
    for (const auto &c : cases) {
        const QString list = dir.filePath(QStringLiteral("list"));
        QFile::remove(list);
        PipeFeed feed(list, c.pattern, c.size, last);
        LogCapture log;
        {
            Traceplot window(list);
            EXPECT_EQ(window.manager()->count(), c.taken ? 1 : 0) << c.what;
        }
        EXPECT_EQ(log.lines().join(QLatin1Char('\n')).toStdString(),
                  c.taken ? std::string() : (refused + list).toStdString())
            << c.what;
        EXPECT_LE(feed.written(), c.mostRead + pipeRoom) << c.what;
    }
}

} // namespace
} // namespace traceplot

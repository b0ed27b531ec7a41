#include "traceplot/ChannelList.h"
#include "traceplot/ChannelManager.h"
#include "traceplot/Traceplot.h"
#include "traceplot/tests/LogCapture.h"
#include "traceplot/tests/Recording.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace traceplot {
namespace {

using test::LogCapture;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    };
    for (const auto &c : cases)
        EXPECT_EQ(channelListPaths(c.content), c.paths) << c.what;

    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    {
        test::Recording r(recording);
        r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
    }
    EXPECT_EQ(channelListPaths(fileBytes(recording)), std::nullopt);
}

// Every path reaches the terminal on one line and without its controls.
TEST(ChannelList, PathsArePrintedWithoutTheirControls)
{
    registerMetaTypes();
    QSettings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName()).clear();
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("rec.sqlite"));
    {
        test::Recording r(recording);
        r.addStateTable(QStringLiteral("s"), {{test::jd(10, 0), test::jd(10, 5), 1.0}});
    }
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
TEST(ChannelList, ALargeRecordingIsNamedAfterItsFirstBlock)
{
    registerMetaTypes();
    QSettings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName()).clear();
    QTemporaryDir dir;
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

} // namespace
} // namespace traceplot

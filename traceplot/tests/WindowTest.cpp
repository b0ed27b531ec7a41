#include "qtsupport/Prompt.h"
#include "traceplot/ChannelDataModel.h"
#include "traceplot/ChannelList.h"
#include "traceplot/ChannelManager.h"
#include "traceplot/JulianDay.h"
#include "traceplot/PlotCurves.h"
#include "traceplot/PlotNavigation.h"
#include "traceplot/Traceplot.h"
#include "traceplot/tests/LogCapture.h"
#include "traceplot/tests/Recording.h"
#include "traceplot/tests/Zone.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <qwt_date.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_widget.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace traceplot {
namespace {

using qtsupport::Prompt;
using qtsupport::ScriptedPrompt;
using test::jd;
using test::LogCapture;
using test::Recording;
using test::ZoneGuard;

const QString warningTitle = QStringLiteral("Date/time interval not applied");

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerMetaTypes(); }

    void SetUp() override
    {
        QSettings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName()).clear();
    }

    // A recording of one state every 10 s from 10:00 to 10:30.
    QString recording(const QString &relative, int style = 0, int version = 2, bool withStates = true)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        Recording r(path, version);
        r.setChannel(QFileInfo(path).baseName(), 0x00FF00, style);
        QVector<Recording::State> states;
        for (int i = 0; withStates && i < 180; ++i)
            states.append({jd(10, 0, 0) + i * 10.0 / 86400.0, jd(10, 0, 0) + (i + 1) * 10.0 / 86400.0,
                           double(i % 17)});
        if (withStates)
            r.addStateTable(QStringLiteral("s"), states);
        return path;
    }

    QString listFile(const QStringList &lines)
    {
        const QString path = dir.filePath(QStringLiteral("channels.txt"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(lines.join(QLatin1Char('\n')).toUtf8());
        return path;
    }

    // Lets the running fetches end and the window take their results.
    static void settle(Traceplot &window)
    {
        for (int i = 0; i < 5; ++i) {
            window.manager()->waitForFetches();
            QApplication::processEvents();
        }
    }

    static int curveSize(const Traceplot &window, int i)
    {
        return static_cast<int>(window.plotCurves().at(i)->data()->size());
    }

    static QwtScaleDiv timeAxis(const Traceplot &window)
    {
        return window.form().scopePlot->axisScaleDiv(QwtPlot::xBottom);
    }

    static QStringList warnings(const ScriptedPrompt &prompt)
    {
        QStringList texts;
        for (const auto &r : prompt.records())
            texts << r.title + QStringLiteral(" / ") + r.text;
        return texts;
    }

    // Types the text as a keyboard sends it: a character its layout shifts
    // comes after a Shift press of its own and before its release; Caps
    // Lock, pressed and released as a key of its own, goes on before a run
    // of the characters it gives and off after it.
    static void typeKeys(QWidget *widget, const QString &text, const QString &shifted,
                         const QString &locked = QString())
    {
        bool lock = false;
        for (const QChar c : text) {
            if (locked.contains(c) != lock) {
                QTest::keyClick(widget, Qt::Key_CapsLock);
                lock = !lock;
            }
            QTest::keyClick(widget, c.toLatin1(), shifted.contains(c) ? Qt::ShiftModifier : Qt::NoModifier);
        }
        if (lock)
            QTest::keyClick(widget, Qt::Key_CapsLock);
    }

    // Types dates and times into Begin and End of a new window, on three
    // keyboard layouts, and checks what each editor holds and shows.
    void typeDatesInBothEditors();

    QTemporaryDir dir;
};

TEST_F(WindowTest, ApplyRefusesUnusableIntervals)
{
    ScriptedPrompt prompt;
    {
        Traceplot empty{QString()};
        empty.applySearch();
    }
    ASSERT_EQ(prompt.records().size(), 1);
    EXPECT_EQ(prompt.records()[0].kind, Prompt::Kind::Warning);
    EXPECT_EQ(warnings(prompt)[0], warningTitle + " / Cannot apply interval when no channels are loaded");

    Traceplot window(listFile({recording("a.sqlite")}));
    QDateTimeEdit *begin = window.form().dateTimeEdit_begin;
    QDateTimeEdit *end = window.form().dateTimeEdit_end;
    auto at = [](int h, int m, int s = 0) { return QDateTime(QDate(2024, 5, 6), QTime(h, m, s)); };
    struct Case {
        QDateTime begin, end;
        QString text;
    };
    const Case cases[] = {
        {at(10, 5), at(10, 4), "Begin date/time must be smaller than end date/time"},
        {at(10, 5), at(10, 5), "Minimum date/time interval is 1 ms"},
        {at(9, 59), at(10, 5), "Begin date/time is less than first data point (6.05.2024 10:00:00.000)"},
        {at(10, 5), at(10, 31), "End date/time is more than last data point (6.05.2024 10:30:00.000)"},
    };
    for (const Case &c : cases) {
        prompt.clear();
        begin->setDateTime(c.begin);
        end->setDateTime(c.end);
        const QwtScaleDiv before = timeAxis(window);
        window.applySearch();
        ASSERT_EQ(prompt.records().size(), 1) << c.text.toStdString();
        EXPECT_EQ(warnings(prompt)[0], warningTitle + " / " + c.text);
        EXPECT_EQ(timeAxis(window), before);
    }

    // A good interval moves the axis and asks for its points.
    prompt.clear();
    begin->setDateTime(at(10, 5));
    end->setDateTime(at(10, 6));
    window.applySearch();
    EXPECT_TRUE(prompt.records().isEmpty());
    EXPECT_EQ(timeAxis(window).lowerBound(), QwtDate::toDouble(at(10, 5)));
    EXPECT_EQ(timeAxis(window).upperBound(), QwtDate::toDouble(at(10, 6)));
    settle(window);
    EXPECT_GT(curveSize(window, 0), 0);
    EXPECT_EQ(begin->dateTime(), at(10, 5));

    // A begin typed as a keyboard sends it, with Shift for each ':', is the
    // span Apply plots.
    window.show();
    QApplication::setActiveWindow(&window);
    begin->setFocus();
    begin->selectAll();
    typeKeys(begin, QStringLiteral("6.05.2024 10:05:15.500"), QStringLiteral(":"));
    QTest::mouseClick(window.form().pushButton_apply, Qt::LeftButton);
    EXPECT_TRUE(prompt.records().isEmpty());
    const auto shown = [](double plotTime) {
        return QwtDate::toDateTime(plotTime, Qt::LocalTime).toString(Qt::ISODateWithMs).toStdString();
    };
    EXPECT_EQ(shown(timeAxis(window).lowerBound()), "2024-05-06T10:05:15.500");
    EXPECT_EQ(shown(timeAxis(window).upperBound()), "2024-05-06T10:06:00.000");
    settle(window);
}

TEST_F(WindowTest, ListFileSkipsEmptyLinesAndPutsInvalidChannelsLast)
{
    const QString a = recording("a.sqlite");
    const QString b = recording("b.sqlite");
    Traceplot window(listFile({a, "", "   ", b, ""}));
    ChannelManager *m = window.manager();
    ASSERT_EQ(m->count(), 3);
    EXPECT_EQ(m->dataSource(0)->path(), a);
    EXPECT_EQ(m->dataSource(1)->path(), b);
    EXPECT_EQ(m->dataSource(2)->path(), QStringLiteral("   "));
    EXPECT_FALSE(m->dataSource(2)->isValid());
    EXPECT_EQ(window.plotCurves().size(), 3);

    // A list file that does not open loads nothing.
    Traceplot none(dir.filePath("no-such-list.txt"));
    EXPECT_EQ(none.manager()->count(), 0);
}

// A list that cannot be read is said on the terminal with why, and the
// window comes up: a FIFO nobody writes is waited for a bounded time, not
// for ever, and a list that is missing or a folder is said at once.
TEST_F(WindowTest, AListThatCannotBeReadIsSaid)
{
    const QString fifoPath = dir.filePath(QStringLiteral("fifo-list"));
    test::Fifo fifo(fifoPath, 20000);
    const struct {
        const char *what;
        QString path;
        QString why;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("no-such-list.txt")), QStringLiteral("No such file or directory")},
        {"a folder", dir.path(), QStringLiteral("Is a directory")},
        {"a FIFO nobody writes", fifoPath, QStringLiteral("no writer finished it within 5 s")},
    };
    for (const auto &c : cases) {
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        Traceplot window(c.path);
        EXPECT_LT(timer.elapsed(), ListWaitMs + 5000) << c.what;
        EXPECT_EQ(window.manager()->count(), 0) << c.what;
        EXPECT_EQ(log.lines().join('\n'), QStringLiteral("List file cannot be read (") + c.why +
                                               QStringLiteral("): ") + c.path)
            << c.what;
    }
    EXPECT_FALSE(fifo.released());
}

// A list its writer hands through a pipe, as the shell's `<(cat list)` does,
// or through a FIFO it writes a moment after the viewer started, loads as a
// file does.
TEST_F(WindowTest, AListThroughAPipeLoads)
{
    const QString a = recording("a.sqlite");
    const QByteArray content = a.toUtf8() + "\n";

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::thread pipeWriter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::write(ends[1], content.constData(), content.size()), content.size());
        ::close(ends[1]);
    });
    {
        Traceplot window(QStringLiteral("/dev/fd/%1").arg(ends[0]));
        pipeWriter.join();
        ASSERT_EQ(window.manager()->count(), 1);
        EXPECT_EQ(window.manager()->dataSource(0)->path(), a);
        settle(window);
    }
    ::close(ends[0]);

    const QString fifoPath = dir.filePath(QStringLiteral("fifo-list"));
    test::Fifo fifo(fifoPath, 20000);
    std::thread fifoWriter([&] {
        // Opened once the viewer reads, written a moment later.
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = ::open(QFile::encodeName(fifoPath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(fd, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(::write(fd, content.constData(), content.size()), content.size());
        ::close(fd);
    });
    Traceplot window(fifoPath);
    fifoWriter.join();
    ASSERT_EQ(window.manager()->count(), 1);
    EXPECT_EQ(window.manager()->dataSource(0)->path(), a);
    settle(window);
}

// A recording its writer holds locked keeps the window a moment at most: it
// shows as not loaded, after the others, and the log names it and why.
// Opened again once released, it loads and plots.
TEST_F(WindowTest, ALockedRecordingShowsAsNotLoadedAtOnce)
{
    const QString locked = recording("locked.sqlite");
    const QString free = recording("free.sqlite");
    test::WriterLock writer(locked);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    Traceplot window(listFile({locked, free}));
    EXPECT_LT(timer.elapsed(), 3000);
    ChannelManager *m = window.manager();
    ASSERT_EQ(m->count(), 2);
    EXPECT_EQ(m->dataSource(0)->path(), free);
    EXPECT_TRUE(m->dataSource(0)->isValid());
    EXPECT_EQ(m->dataSource(1)->path(), locked);
    EXPECT_FALSE(m->dataSource(1)->isValid());
    EXPECT_FALSE(m->isVisible(1));
    EXPECT_EQ(m->dataSource(1)->name(), invalidChannelName());
    EXPECT_TRUE(log.contains(QStringLiteral("Recording locked by another program (database is locked): ") + locked))
        << log.lines().join('\n').toStdString();

    writer.release();
    settle(window);
    ASSERT_TRUE(window.loadChannels({locked, free}));
    ASSERT_EQ(m->count(), 2);
    EXPECT_EQ(m->dataSource(0)->name(), QStringLiteral("locked"));
    EXPECT_EQ(m->dataSource(1)->name(), QStringLiteral("free"));
    settle(window);
    EXPECT_GT(curveSize(window, 0), 0);
    EXPECT_GT(curveSize(window, 1), 0);
}

// A recording that turns unreadable after it was loaded, cut short or
// swapped for a FIFO: the fetch says so with its path and why, the window
// goes on, and the curve keeps the points it showed. Its row says what went
// wrong where its progress was.
TEST_F(WindowTest, ARecordingDamagedAfterLoadingKeepsItsCurve)
{
    const struct {
        const char *what;
        const char *why;
        bool fifo;
    } cases[] = {
        {"cut", "database disk image is malformed", false},
        {"fifo", "not a regular file", true},
    };
    for (const auto &c : cases) {
        const QString path = recording(QString::fromLatin1(c.what) + QStringLiteral(".sqlite"));
        Traceplot window(listFile({path}));
        settle(window);
        const int shown = curveSize(window, 0);
        ASSERT_GT(shown, 0) << c.what;
        std::unique_ptr<test::Fifo> fifo;
        if (c.fifo) {
            ASSERT_TRUE(QFile::remove(path));
            fifo = std::make_unique<test::Fifo>(path, 5000);
        } else {
            test::cutRecording(path, 0.6);
        }
        LogCapture log;
        window.form().dateTimeEdit_begin->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 5)));
        window.form().dateTimeEdit_end->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 6)));
        window.applySearch();
        settle(window);
        EXPECT_EQ(curveSize(window, 0), shown) << c.what;
        EXPECT_EQ(log.lines().join('\n').toStdString(),
                  "Recording unreadable (" + std::string(c.why) + "): " + path.toStdString());
        const QModelIndex loading = window.form().channelTableView->model()->index(0, 4);
        EXPECT_EQ(loading.data().toString().toStdString(), "Recording unreadable (" + std::string(c.why) + ")")
            << c.what;
        EXPECT_EQ(loading.data(Qt::ToolTipRole), loading.data()) << c.what;
        if (fifo) {
            EXPECT_FALSE(fifo->released());
        }
    }
}

// Closing the window while a fetch runs a statement that does not end (a
// state table made an endless view after the load) ends that statement: the
// window closes at once.
TEST_F(WindowTest, ClosingTheWindowEndsARunningFetch)
{
    const QString path = recording("endless.sqlite");
    auto window = std::make_unique<Traceplot>(listFile({path}));
    settle(*window);
    ASSERT_GT(curveSize(*window, 0), 0);
    test::execOn(path, {QStringLiteral("DROP TABLE s"),
                        QStringLiteral("CREATE VIEW s AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                       "FROM n) SELECT x AS entranceTs, x + 1 AS exitTs, x AS val FROM n")});
    LogCapture log;
    window->form().dateTimeEdit_begin->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 5)));
    window->form().dateTimeEdit_end->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 6)));
    window->applySearch();
    QTest::qWait(300);
    EXPECT_EQ(window->manager()->runningFetches(), 1);
    QElapsedTimer timer;
    timer.start();
    window.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(log.lines().join('\n').toStdString(), "");
}

// A FIFO named in a list is the invalid channel, said with its path, at once.
TEST_F(WindowTest, AFifoInAListIsNotWaitedFor)
{
    const QString good = recording("good.sqlite");
    const QString pipe = dir.filePath("pipe.sqlite");
    test::Fifo fifo(pipe, 5000);
    LogCapture log;
    Traceplot window(listFile({pipe, good}));
    EXPECT_FALSE(fifo.released());
    ChannelManager *m = window.manager();
    ASSERT_EQ(m->count(), 2);
    EXPECT_EQ(m->dataSource(0)->path(), good);
    EXPECT_EQ(m->dataSource(1)->path(), pipe);
    EXPECT_FALSE(m->dataSource(1)->isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Recording unreadable (not a regular file): ") + pipe))
        << log.lines().join('\n').toStdString();
    settle(window);
}

// Qwt tells every item of a plot of each legend entry that changes, so an
// entry per curve makes a list of n recordings cost n * n to load, replace
// and close. The window shows no legend: the number of entries changed is
// the same for 400 paths as for 100.
TEST_F(WindowTest, ALongListChangesNoLegendEntryPerCurve)
{
    auto legendChanges = [this](int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << dir.filePath(QStringLiteral("missing/%1.sqlite").arg(i));
        int changes = 0;
        QObject counter;
        {
            Traceplot window{QString()};
            QObject::connect(window.form().scopePlot, &QwtPlot::legendDataChanged, &counter,
                             [&changes] { ++changes; });
            window.loadChannels(paths);
            window.loadChannels(paths);
        }
        return changes;
    };
    EXPECT_EQ(legendChanges(400), legendChanges(100));
}

TEST_F(WindowTest, OpenDirectoryFindsRecordingsInSubfolders)
{
    const QString previousName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("traceplot"));
    QSettings(QStringLiteral("Korvane Drives"), QStringLiteral("traceplot")).clear();
    recording("scope/day1/a.sqlite");
    recording("scope/day2/deeper/b.sqlite");
    QDir().mkpath(dir.filePath("empty/sub"));
    {
        ScriptedPrompt prompt;
        Traceplot window{QString()};
        prompt.answer(dir.filePath("scope"));
        window.openDirectory();
        ASSERT_EQ(prompt.records().size(), 1);
        EXPECT_EQ(prompt.records()[0].kind, Prompt::Kind::Directory);
        EXPECT_EQ(prompt.records()[0].title, QStringLiteral("Select directory to open"));
        EXPECT_EQ(prompt.records()[0].start, QDir::homePath() + QStringLiteral("/ScopeData"));
        EXPECT_EQ(window.manager()->count(), 2);
        EXPECT_EQ(window.windowTitle(), QStringLiteral("traceplot ") + dir.filePath("scope"));

        // The next open starts where the last one loaded.
        prompt.clear();
        prompt.answer(dir.filePath("empty"));
        window.openDirectory();
        ASSERT_EQ(prompt.records().size(), 2);
        EXPECT_EQ(prompt.records()[0].start, dir.filePath("scope"));
        EXPECT_EQ(warnings(prompt)[1],
                  QStringLiteral("Opening directory canceled / No channels were found in selected directory"));
        EXPECT_EQ(window.manager()->count(), 2);

        // Cancelled, or a folder that is not there: nothing, no message.
        prompt.clear();
        prompt.cancel();
        prompt.answer(dir.filePath("gone"));
        window.openDirectory();
        window.openDirectory();
        EXPECT_EQ(prompt.records().size(), 2);
        EXPECT_EQ(window.manager()->count(), 2);
    }
    EXPECT_EQ(QSettings(QStringLiteral("Korvane Drives"), QStringLiteral("traceplot")).value("LastPath").toString(),
              dir.filePath("scope"));
    QCoreApplication::setApplicationName(previousName);
}

TEST_F(WindowTest, ChannelsWithoutUsableTimesRequestNothing)
{
    Traceplot window(listFile({recording("a.sqlite", 0, 2, false), recording("b.sqlite", 0, 2, false)}));
    Traceplot empty{QString()};
    EXPECT_EQ(window.manager()->count(), 2);
    EXPECT_EQ(window.manager()->runningFetches(), 0);
    EXPECT_EQ(window.form().dateTimeEdit_begin->dateTime(), QDateTimeEdit().dateTime());
    EXPECT_EQ(window.form().dateTimeEdit_end->dateTime(), QDateTimeEdit().dateTime());
    // The time axis is as a window without channels has it.
    EXPECT_EQ(timeAxis(window), timeAxis(empty));
    EXPECT_EQ(window.plotMagnifier()->axisMaxInterval(QwtPlot::xBottom),
              empty.plotMagnifier()->axisMaxInterval(QwtPlot::xBottom));
    settle(window);
    EXPECT_EQ(curveSize(window, 0), 0);
}

// With no channel to give times, the time axis shows what Begin and End show
// (1.01.2000 00:00 in local time), not the first second of 1970.
TEST_F(WindowTest, AnEmptyAxisShowsTheEditorsTimes)
{
    ZoneGuard zone("Europe/Berlin");
    const double editors = QwtDate::toDouble(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime));
    Traceplot empty{QString()};
    Traceplot invalidOnly(listFile({dir.filePath("missing.sqlite")}));
    for (const Traceplot *window : {&empty, &invalidOnly}) {
        EXPECT_EQ(window->form().dateTimeEdit_begin->text(), QStringLiteral("1.01.2000 00:00:00.000"));
        EXPECT_EQ(timeAxis(*window).lowerBound(), editors);
        EXPECT_EQ(timeAxis(*window).upperBound(), editors + 1000.0);
    }
}

TEST_F(WindowTest, SettingsAreWrittenAtClose)
{
    const QString app = QCoreApplication::applicationName();
    QSize shown;
    {
        Traceplot window{QString()};
        window.resize(1200, 800);
        window.show();
        QApplication::processEvents();
        shown = window.size();
    }
    QSettings settings(QStringLiteral("Korvane Drives"), app);
    settings.beginGroup(QStringLiteral("mainwindow"));
    for (const char *key : {"geometry", "savestate", "maximized", "pos", "size"})
        EXPECT_TRUE(settings.contains(QLatin1String(key))) << key;
    EXPECT_FALSE(settings.value("maximized").toBool());
    EXPECT_EQ(settings.value("size").toSize(), shown);
    settings.endGroup();

    settings.clear();
    bool maximized = false;
    {
        Traceplot window{QString()};
        window.showMaximized();
        QApplication::processEvents();
        maximized = window.isMaximized();
    }
    if (!maximized)
        GTEST_SKIP() << "the platform does not maximise windows";
    settings.sync();
    settings.beginGroup(QStringLiteral("mainwindow"));
    EXPECT_TRUE(settings.value("maximized").toBool());
    EXPECT_FALSE(settings.contains("pos"));
    EXPECT_FALSE(settings.contains("size"));
}

TEST_F(WindowTest, AboutAndCanvasCheck)
{
    ScriptedPrompt prompt;
    Traceplot window{QString()};
    window.onAboutDlg();
    ASSERT_EQ(prompt.records().size(), 1);
    EXPECT_EQ(warnings(prompt)[0], QStringLiteral("About / Traceplot version 10"));

    QwtPlot plot;
    EXPECT_NE(plotCanvas(&plot), nullptr);
    plot.setCanvas(new QWidget);
    try {
        plotCanvas(&plot);
        FAIL() << "a plain canvas was accepted";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "invalid canvas");
    }
}

// The offscreen screen (800 x 600) is smaller than the window: started
// without recordings, with them, or with a stored geometry larger than the
// screen, the window lies on the screen's available area, and its contents
// ask no more room than the window's own size.
TEST_F(WindowTest, TheWindowFitsASmallScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.width(), 1064);
    ASSERT_LT(available.height(), 757);
    const QString list = listFile({recording("a.sqlite")});
    for (const bool stored : {false, true}) {
        for (const QString &channels : {QString(), list}) {
            const std::string what = std::string(stored ? "stored " : "") + (channels.isEmpty() ? "empty" : "loaded");
            QSettings settings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName());
            settings.clear();
            if (stored) {
                settings.setValue(QStringLiteral("mainwindow/pos"), QPoint(300, 200));
                settings.setValue(QStringLiteral("mainwindow/size"), QSize(1600, 1200));
            }
            settings.sync();
            Traceplot window(channels);
            EXPECT_LE(window.minimumSizeHint().width(), 1064) << what;
            EXPECT_LE(window.minimumSizeHint().height(), 757) << what;
            window.show();
            QApplication::processEvents();
            const QRect frame = window.frameGeometry();
            EXPECT_TRUE(available.contains(frame)) << what << ": " << frame.x() << ',' << frame.y() << ' '
                                                   << frame.width() << 'x' << frame.height();
            settle(window);
        }
    }
}

// "Open directory" shows a FIFO named as a recording as a list naming it
// does: the invalid channel, said with its path, never waited for.
TEST_F(WindowTest, OpenDirectorySaysAFifoAsAListDoes)
{
    ScriptedPrompt prompt;
    const QString good = recording("scope/a.sqlite");
    const QString pipe = dir.filePath(QStringLiteral("scope/b.sqlite"));
    test::Fifo fifo(pipe, 10000);
    Traceplot window{QString()};
    LogCapture log;
    prompt.answer(dir.filePath(QStringLiteral("scope")));
    window.openDirectory();
    EXPECT_FALSE(fifo.released());
    ChannelManager *m = window.manager();
    ASSERT_EQ(m->count(), 2);
    EXPECT_EQ(m->dataSource(0)->path(), good);
    EXPECT_EQ(m->dataSource(1)->path(), pipe);
    EXPECT_FALSE(m->dataSource(1)->isValid());
    EXPECT_EQ(log.lines().join('\n'), QStringLiteral("Recording unreadable (not a regular file): ") + pipe);
    settle(window);
}

// A date and time typed in the editors' display format takes, typed over the
// whole text or section by section, also a day that the month shown while
// it is typed has not; on a layout that shifts the ':' and on one that
// shifts the digits and the '.'.
void WindowTest::typeDatesInBothEditors()
{
    Traceplot window{QString()};
    window.show();
    QApplication::setActiveWindow(&window);
    const QDateTime start(QDate(2026, 3, 2), QTime(8, 0));
    const auto cursorAt = [](int position) {
        return [position](QDateTimeEdit *editor) { editor->findChild<QLineEdit *>()->setCursorPosition(position); };
    };
    const auto selected = [](QDateTimeEdit::Section section) {
        return [section](QDateTimeEdit *editor) { editor->setSelectedSection(section); };
    };
    const struct {
        const char *what;
        std::function<void(QDateTimeEdit *)> place;
        QString keys;
        QDateTime taken;
        QDateTime from = {};  // start when not given
    } cases[] = {
        {"over all", [](QDateTimeEdit *e) { e->selectAll(); }, "4.03.2026 01:00:00.000",
         QDateTime(QDate(2026, 3, 4), QTime(1, 0))},
        {"over all, every field", [](QDateTimeEdit *e) { e->selectAll(); }, "14.11.2025 23:59:58.999",
         QDateTime(QDate(2025, 11, 14), QTime(23, 59, 58, 999))},
        {"over all, a day of one digit", [](QDateTimeEdit *e) { e->selectAll(); }, "1.12.2026 10:20:30.040",
         QDateTime(QDate(2026, 12, 1), QTime(10, 20, 30, 40))},
        {"at the day", cursorAt(0), "03", QDateTime(QDate(2026, 3, 3), QTime(8, 0))},
        {"at the year", cursorAt(5), "2027", QDateTime(QDate(2027, 3, 2), QTime(8, 0))},
        {"the hour selected", selected(QDateTimeEdit::HourSection), "13", QDateTime(QDate(2026, 3, 2), QTime(13, 0))},
        {"the hour and the minute", selected(QDateTimeEdit::HourSection), "23:45",
         QDateTime(QDate(2026, 3, 2), QTime(23, 45))},
        {"over all, every field of the time", [](QDateTimeEdit *e) { e->selectAll(); }, "3.03.2026 10:30:15.500",
         QDateTime(QDate(2026, 3, 3), QTime(10, 30, 15, 500))},
        {"the day, then the minute", selected(QDateTimeEdit::DaySection), "5\t\t\t07",
         QDateTime(QDate(2026, 3, 5), QTime(8, 7))},
        // Days the month shown has not, typed before their month.
        {"over all, the 31st from a month of 30 days", [](QDateTimeEdit *e) { e->selectAll(); },
         "31.05.2026 01:00:00.000", QDateTime(QDate(2026, 5, 31), QTime(1, 0)),
         QDateTime(QDate(2026, 4, 30), QTime(8, 0))},
        {"over all, the 30th from February", [](QDateTimeEdit *e) { e->selectAll(); }, "30.03.2026 01:00:00.000",
         QDateTime(QDate(2026, 3, 30), QTime(1, 0)), QDateTime(QDate(2026, 2, 2), QTime(8, 0))},
        {"over all, the 29th of February of a leap year", [](QDateTimeEdit *e) { e->selectAll(); },
         "29.02.2028 01:00:00.000", QDateTime(QDate(2028, 2, 29), QTime(1, 0))},
        {"the day, then the month", selected(QDateTimeEdit::DaySection), "31.05",
         QDateTime(QDate(2026, 5, 31), QTime(8, 0)), QDateTime(QDate(2026, 4, 30), QTime(8, 0))},
        {"the 31st where the month has 30 days", selected(QDateTimeEdit::DaySection), "31",
         QDateTime(QDate(2026, 4, 30), QTime(8, 0)), QDateTime(QDate(2026, 4, 30), QTime(8, 0))},
    };
    const struct {
        const char *name;
        QString shifted;
        QString locked;
    } layouts[] = {{"':' shifted", ":", {}},
                   {"digits and '.' shifted", "0123456789.", {}},
                   {"Caps Lock for the digits and '.'", ":", "0123456789."}};
    for (const auto &layout : layouts) {
        for (QDateTimeEdit *editor : {window.form().dateTimeEdit_begin, window.form().dateTimeEdit_end}) {
            for (const auto &c : cases) {
                const std::string what = std::string(c.what) + ", " + layout.name;
                editor->setDateTime(c.from.isValid() ? c.from : start);
                editor->setFocus();
                c.place(editor);
                typeKeys(editor, c.keys, layout.shifted, layout.locked);
                QTest::keyClick(editor, Qt::Key_Tab);
                // The wall clock held, whatever zone it is kept in.
                EXPECT_EQ(QDateTime(editor->date(), editor->time()).toString(Qt::ISODateWithMs).toStdString(),
                          c.taken.toString(Qt::ISODateWithMs).toStdString())
                    << what;
                EXPECT_EQ(editor->text().toStdString(),
                          QLocale::c().toString(c.taken, editor->displayFormat()).toStdString())
                    << what;
            }
        }
    }
}

TEST_F(WindowTest, TypedDatesTake)
{
    // Whatever the locale, one with digits of its own (Persian, Arabic)
    // included: the editors read and show one fixed form.
    for (const char *name : {"C", "fa_IR", "ar_SA"}) {
        SCOPED_TRACE(name);
        const QLocale previous;
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        typeDatesInBothEditors();
        QLocale::setDefault(previous);
    }
}

// Begin and End typed on the nights the clocks change, in Central Europe:
// what was typed stays shown, and the axis and the fetch take it by the rule
// the recordings are drawn by (a wall time the clocks skip at the change, a
// repeated one at its first pass).
TEST_F(WindowTest, TypedTimesOnClockChangeNightsPlotAsTheRecordings)
{
    ZoneGuard zone("Europe/Berlin");
    ScriptedPrompt prompt;
    const QString format = QStringLiteral("d.MM.yyyy HH:mm:ss.zzz");
    const struct {
        const char *what;
        QDate night;
        QString begin, end;             // typed over the editor, when given
        const char *axisFrom, *axisTo;  // UTC
    } cases[] = {
        {"forward, Begin in the skipped hour",
         QDate(2026, 3, 29),
         "29.03.2026 02:30:00.000",
         {},
         "2026-03-29T01:00:00.000Z",
         "2026-03-29T06:00:00.000Z"},
        {"forward, End in the skipped hour",
         QDate(2026, 3, 29),
         {},
         "29.03.2026 02:30:00.000",
         "2026-03-28T19:00:00.000Z",
         "2026-03-29T01:00:00.000Z"},
        {"back, Begin in the repeated hour", QDate(2026, 10, 25), "25.10.2026 02:30:00.000", "25.10.2026 03:30:00.000",
         "2026-10-25T00:30:00.000Z", "2026-10-25T02:30:00.000Z"},
    };
    for (const auto &c : cases) {
        // A state every 10 s from 20:00 the evening before to 08:00, stamped
        // with the wall clock as a recorder stamps them.
        const QDateTime from(c.night.addDays(-1), QTime(20, 0), Qt::LocalTime);
        const QDateTime to(c.night, QTime(8, 0), Qt::LocalTime);
        const QString path = dir.filePath(QString::fromLatin1(c.what) + QStringLiteral(".sqlite"));
        {
            Recording r(path);
            r.setChannel(QStringLiteral("night"), 0x00FF00, 0);
            QVector<Recording::State> states;
            for (QDateTime t = from; t < to; t = t.addSecs(10))
                states.append(
                    {julianDayFromDateTime(t), julianDayFromDateTime(t.addSecs(10)), double(states.size() % 17)});
            r.addStateTable(QStringLiteral("s"), states);
        }
        Traceplot window(listFile({path}));
        window.show();
        QApplication::setActiveWindow(&window);
        settle(window);
        QVector<RequestPtr> requests;
        QVector<double> times;
        QObject::connect(window.manager(), &ChannelManager::dataFetched,
                         [&](int, const DataPointsPtr &data, const RequestPtr &request) {
                             requests.append(request);
                             times += data->times;
                         });
        const auto type = [&](QDateTimeEdit *editor, const QString &keys) {
            if (keys.isEmpty())
                return;
            editor->setFocus();
            editor->selectAll();
            typeKeys(editor, keys, QStringLiteral(":"));
        };
        QDateTimeEdit *begin = window.form().dateTimeEdit_begin;
        QDateTimeEdit *end = window.form().dateTimeEdit_end;
        type(begin, c.begin);
        type(end, c.end);
        const QString beginText = c.begin.isEmpty() ? from.toString(format) : c.begin;
        const QString endText = c.end.isEmpty() ? to.toString(format) : c.end;
        QTest::mouseClick(window.form().pushButton_apply, Qt::LeftButton);
        settle(window);
        EXPECT_EQ(warnings(prompt).join('\n').toStdString(), "") << c.what;
        prompt.clear();
        EXPECT_EQ(begin->text().toStdString(), beginText.toStdString()) << c.what;
        EXPECT_EQ(end->text().toStdString(), endText.toStdString()) << c.what;
        const auto utc = [](double plotTime) {
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(plotTime), Qt::UTC)
                .toString(Qt::ISODateWithMs)
                .toStdString();
        };
        const QwtScaleDiv axis = timeAxis(window);
        EXPECT_EQ(utc(axis.lowerBound()), c.axisFrom) << c.what;
        EXPECT_EQ(utc(axis.upperBound()), c.axisTo) << c.what;
        EXPECT_EQ(requests.size(), 1) << c.what;
        if (requests.isEmpty())
            continue;
        EXPECT_EQ(wallClockFromJulianDay(requests[0]->begin).toString(format).toStdString(), beginText.toStdString())
            << c.what;
        EXPECT_EQ(wallClockFromJulianDay(requests[0]->end).toString(format).toStdString(), endText.toStdString())
            << c.what;
        if (times.isEmpty())
            continue;
        EXPECT_GE(*std::min_element(times.begin(), times.end()), axis.lowerBound() - 10000.0) << c.what;
        EXPECT_LE(*std::max_element(times.begin(), times.end()), axis.upperBound() + 10000.0) << c.what;
        EXPECT_GT(std::count_if(times.begin(), times.end(),
                                [&](double t) { return t > axis.lowerBound() && t < axis.upperBound(); }),
                  100)
            << c.what;
    }
}

// On the night the clocks go forward, two times in the skipped hour are both
// drawn at the change, so Apply refuses them as too short an interval; the
// warning says why and where they are drawn.
TEST_F(WindowTest, TwoTimesInTheSkippedHourAreExplained)
{
    ZoneGuard zone("Europe/Berlin");
    ScriptedPrompt prompt;
    Traceplot window(listFile({recording("a.sqlite")}));
    const QDate night(2026, 3, 29);
    window.form().dateTimeEdit_begin->setDateTime(QDateTime(night, QTime(2, 10), Qt::UTC));
    window.form().dateTimeEdit_end->setDateTime(QDateTime(night, QTime(2, 50), Qt::UTC));
    const QwtScaleDiv before = timeAxis(window);
    window.applySearch();
    EXPECT_EQ(warnings(prompt).join('\n').toStdString(),
              (warningTitle + " / Minimum date/time interval is 1 ms\n"
                               "Begin and End both fall in the hour the clocks skip, which is drawn at the moment "
                               "of the change: 29.03.2026 03:00:00.000")
                  .toStdString());
    EXPECT_EQ(timeAxis(window), before);
}

// The time axis's labels across the nights the clocks change, in Central
// Europe, stand apart.
TEST_F(WindowTest, TimeLabelsOnClockChangeNightsDoNotOverlap)
{
    ZoneGuard zone("Europe/Berlin");
    Traceplot window{QString()};
    window.show();
    QwtPlot *plot = window.form().scopePlot;
    const struct {
        QDate night;
        int hoursBefore, hoursAfter;  // around the night's midnight
    } spans[] = {{QDate(2026, 3, 29), 4, 8},
                 {QDate(2026, 3, 29), 2, 4},
                 {QDate(2026, 3, 29), 1, 5},
                 {QDate(2026, 10, 25), 4, 8},
                 {QDate(2026, 10, 25), 2, 4}};
    for (const auto &span : spans) {
        const QDateTime midnight(span.night, QTime(0, 0), Qt::LocalTime);
        plot->setAxisScale(QwtPlot::xBottom, QwtDate::toDouble(midnight.addSecs(-3600 * span.hoursBefore)),
                           QwtDate::toDouble(midnight.addSecs(3600 * span.hoursAfter)));
        plot->replot();
        QApplication::processEvents();
        const QwtScaleDraw *draw = plot->axisScaleDraw(QwtPlot::xBottom);
        const QFont font = plot->axisWidget(QwtPlot::xBottom)->font();
        const QList<double> ticks = timeAxis(window).ticks(QwtScaleDiv::MajorTick);
        ASSERT_GE(ticks.size(), 3);
        for (int i = 1; i < ticks.size(); ++i) {
            const auto text = [&](double tick) { return draw->label(tick).text().replace('\n', ' ').toStdString(); };
            EXPECT_FALSE(
                draw->boundingLabelRect(font, ticks[i - 1]).intersects(draw->boundingLabelRect(font, ticks[i])))
                << text(ticks[i - 1]) << " and " << text(ticks[i]);
        }
    }
}

// Without a mouse: the tool-bar actions have keys, which their tool tips
// show, and Tab leaves the channel table for the next control.
TEST_F(WindowTest, TheViewIsReachedFromTheKeyboard)
{
    Traceplot window(listFile({recording("a.sqlite"), recording("b.sqlite")}));
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle(window);
            return curveSize(window, 0) > 0;
        },
        10000));
    const struct {
        const char *text;
        const char *tip;
    } tips[] = {{"Reset view", "Reset view (Ctrl+0)"},
                {"Zoom out", "Zoom out (Ctrl+-)"},
                {"Zoom in", "Zoom in (Ctrl++)"},
                {"Pan view", "Pan view (Ctrl+1)"},
                {"Zoom X-Axis", "Zoom X-Axis (Ctrl+2)"}};
    for (const auto &t : tips) {
        QAction *action = window.toolAction(QString::fromLatin1(t.text));
        ASSERT_NE(action, nullptr) << t.text;
        EXPECT_EQ(action->toolTip().toStdString(), t.tip);
    }

    const double whole = timeAxis(window).range();
    QAction *pan = window.toolAction(QStringLiteral("Pan view"));
    QAction *zoomX = window.toolAction(QStringLiteral("Zoom X-Axis"));
    const struct {
        const char *what;
        Qt::Key key;
        double range;  // of the time axis after the key, as a share of the whole
        bool panning;
    } keys[] = {
        {"Ctrl++", Qt::Key_Plus, 0.5, true},   {"Ctrl+=", Qt::Key_Equal, 0.25, true},
        {"Ctrl+-", Qt::Key_Minus, 0.5, true},  {"Ctrl+2", Qt::Key_2, 0.5, false},
        {"Ctrl+0", Qt::Key_0, 1.0, false},     {"Ctrl+1", Qt::Key_1, 1.0, true},
    };
    for (const auto &k : keys) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, k.key,
                        Qt::ControlModifier);
        settle(window);
        EXPECT_NEAR(timeAxis(window).range() / whole, k.range, 1e-9) << k.what;
        EXPECT_EQ(pan->isChecked(), k.panning) << k.what;
        EXPECT_EQ(zoomX->isChecked(), !k.panning) << k.what;
    }

    QTableView *table = window.form().channelTableView;
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    ASSERT_TRUE(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_FALSE(table->hasFocus());
    EXPECT_EQ(table->currentIndex(), table->model()->index(0, 0));
}

TEST_F(WindowTest, EndToEnd)
{
    ScriptedPrompt prompt;
    const QString a = recording("one/a.sqlite", 4);
    const QString b = recording("two/b.sqlite", 0);
    const QString bad = recording("three/c.sqlite", 0, 3);
    auto owned = std::make_unique<Traceplot>(listFile({bad, a, b}));
    Traceplot &window = *owned;
    window.show();
    const auto at = [](int h, int m) { return QDateTime(QDate(2024, 5, 6), QTime(h, m)); };

    // Both curves fill in the background.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle(window);
            return curveSize(window, 0) > 0 && curveSize(window, 1) > 0;
        },
        10000));
    QTableView *table = window.form().channelTableView;
    QAbstractItemModel *model = table->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 5).data().toString(), a);
    EXPECT_EQ(model->index(2, 5).data().toString(), bad);
    EXPECT_EQ(model->index(2, 3).data().toString(), QStringLiteral("Invalid channel"));
    EXPECT_EQ(model->flags(model->index(2, 0)), Qt::NoItemFlags);
    EXPECT_EQ(model->index(0, 4).data().toInt(), 100);
    EXPECT_EQ(window.form().dateTimeEdit_begin->dateTime(), at(10, 0));
    EXPECT_EQ(window.form().dateTimeEdit_end->dateTime(), at(10, 30));
    EXPECT_TRUE(window.form().scopePlot->axisEnabled(QwtPlot::yLeft));
    // The step curve has two samples per point but one.
    const auto *steps = dynamic_cast<const IntervalSeriesData *>(window.plotCurves()[0]->data());
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(curveSize(window, 0), 2 * steps->points().values.size() - 1);

    // Clicking the first row's box hides its curve and, as it is the
    // primary channel, the left axis.
    QStyleOptionViewItem cell;
    cell.rect = table->visualRect(model->index(0, 0));
    const QPoint box = CustomButtonDelegate::checkRect(cell, QStyle::SE_CheckBoxClickRect).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    settle(window);
    EXPECT_FALSE(window.manager()->isVisible(0));
    EXPECT_FALSE(window.plotCurves()[0]->isVisible());
    EXPECT_FALSE(window.form().scopePlot->axisEnabled(QwtPlot::yLeft));

    // "Zoom in" halves the time axis around its centre and brings the
    // points of the narrower window.
    const QwtScaleDiv before = timeAxis(window);
    window.toolAction(QStringLiteral("Zoom in"))->trigger();
    const QwtScaleDiv zoomed = timeAxis(window);
    EXPECT_DOUBLE_EQ(zoomed.range(), before.range() / 2);
    EXPECT_DOUBLE_EQ(zoomed.lowerBound() + zoomed.range() / 2, before.lowerBound() + before.range() / 2);
    const auto *wholeSeries = dynamic_cast<const IntervalSeriesData *>(window.plotCurves()[1]->data());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle(window);
            return window.plotCurves()[1]->data() != wholeSeries;
        },
        10000));
    const auto *narrow = dynamic_cast<const IntervalSeriesData *>(window.plotCurves()[1]->data());
    ASSERT_NE(narrow, nullptr);
    const QVector<double> &times = narrow->points().times;
    ASSERT_FALSE(times.isEmpty());
    // Every held state that touches the window, and nothing further away.
    EXPECT_GE(times.front(), zoomed.lowerBound() - 10000.0);
    EXPECT_LE(times.back(), zoomed.upperBound() + 10000.0);
    EXPECT_EQ(window.form().dateTimeEdit_begin->dateTime(), dateTimeFromJulianDay(julianDayFromDateTime(
                                                                QwtDate::toDateTime(zoomed.lowerBound(), Qt::LocalTime))));

    // Panning becomes one request for the span shown.
    {
        LogCapture log(LogCapture::WithTrace);
        window.plotPanner()->moveCanvas(-40, 0);
        settle(window);
        EXPECT_EQ(log.lines().filter(QStringLiteral("Data request from ")).size(), 1);
        EXPECT_GT(timeAxis(window).lowerBound(), zoomed.lowerBound());
    }

    // "Apply" with equal begin and end.
    window.form().dateTimeEdit_begin->setDateTime(window.form().dateTimeEdit_end->dateTime());
    QTest::mouseClick(window.form().pushButton_apply, Qt::LeftButton);
    ASSERT_EQ(prompt.records().size(), 1);
    EXPECT_EQ(warnings(prompt)[0], warningTitle + " / Minimum date/time interval is 1 ms");

    // A late result of an older request never reaches a curve.
    const auto *current = window.plotCurves()[1]->data();
    window.onDataFetched(1, DataPointsPtr::create(DataPoints{{1.0}, {2.0}}), RequestPtr::create(0.0, 1.0));
    EXPECT_EQ(window.plotCurves()[1]->data(), current);

    // Closing writes the settings.
    owned.reset();
    QSettings settings(QStringLiteral("Korvane Drives"), QCoreApplication::applicationName());
    EXPECT_TRUE(settings.contains(QStringLiteral("mainwindow/geometry")));
}

} // namespace
} // namespace traceplot

/*
 * Checks a recording's data source against real SQLite files in a temporary folder. A test writes
 * or alters a file, opens it with createDataSource and mostly reads it through fetchWindow, which
 * queues a request and runs the fetch on the calling thread. The answer pairs the request, whose
 * state tells how it ended, with the points, which are null when nothing is to replace the curve.
 * LogCapture takes what is logged while it exists, so it is made just before the call under test.
 * The gap tests work on insertActivityGaps without a file and compare it with a step-by-step
 * reference.
 */
#include "traceplot/JulianDay.h"
#include "traceplot/SqlDataSource.h"
#include "traceplot/SqliteFiles.h"
#include "traceplot/tests/LogCapture.h"
#include "traceplot/tests/Recording.h"
#include "traceplot/tests/Zone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace traceplot {
namespace {

using test::jd;
using test::LogCapture;
using test::Recording;

// Julian days count in days, so a minute is 1/1440, about 0.000694.
constexpr double minute = 1.0 / 1440.0;

// GoogleTest makes a new fixture for each test, and with it a new folder, so the same file name
// can serve in many tests. The folder goes when the fixture does.
class SqlDataSourceTest : public ::testing::Test {
protected:
    QString file(const QString &name = QStringLiteral("rec.sqlite")) const { return dir.filePath(name); }

    // A recording with one state per minute from 10:00 to 10:20 in one table.
    QString minuteStates(const QString &name = QStringLiteral("rec.sqlite"))
    {
        // Closed when the function returns, so the caller gets a path that no connection of the
        // fixture holds open.
        Recording r(file(name));
        // The lowest byte is red: 0x00FF8000 reads back as red 0, green 0x80, blue 0xFF, which the
        // test of a locked recording expects after the release.
        r.setChannel(QStringLiteral("speed"), 0x00FF8000, 4);
        QVector<Recording::State> states;
        // State m runs from minute m to m + 1 and has the value m. A window from 10:00 to 10:10
        // meets ten of them and gives 20 points, two for each state.
        for (int m = 0; m < 20; ++m)
            states.append({jd(10, m), jd(10, m + 1), double(m)});
        r.addStateTable(QStringLiteral("states1"), states);
        return file(name);
    }

    // Collects the progress values emitted while run() works. The direct connection appends in the
    // emitting thread before the emit returns, so no event loop is needed, but run() must have
    // finished its fetch when it returns.
    static QVector<int> progressOf(DataSource &source, const std::function<void()> &run)
    {
        QVector<int> progress;
        // Ends with the function and takes the connection along, so later fetches no longer write
        // to the local list.
        QObject context;
        QObject::connect(&source, &DataSource::progressChanged, &context,
                         [&progress](RequestPtr, int p) { progress.append(p); }, Qt::DirectConnection);
        run();
        return progress;
    }

    // The request has to be queued first: fetch answers the queued one, and with an empty queue it
    // returns two null pointers.
    static std::pair<RequestPtr, DataPointsPtr> fetchWindow(DataSource &source, double begin, double end)
    {
        auto request = RequestPtr::create(begin, end);
        source.setRequest(request);
        return source.fetch();
    }

    QTemporaryDir dir;
};

TEST_F(SqlDataSourceTest, OpensAndDescribesRecordings)
{
    {
        // Has no row in ScopeChannelInfo, so the source must still be valid and fall back to an
        // empty name, white and style 0.
        Recording r(file(QStringLiteral("v2.sqlite")), 2);
    }
    DataSourcePtr v2 = createDataSource(file(QStringLiteral("v2.sqlite")));
    EXPECT_TRUE(v2->isValid());
    EXPECT_EQ(v2->name(), QString());
    EXPECT_EQ(v2->color(), QColor(Qt::white));
    EXPECT_EQ(v2->style(), 0);

    {
        Recording r(file(QStringLiteral("v1.sqlite")), 1);
        // Wider than 32 bits on purpose. The low 24 bits make the colour: red 0x00, green 0x80
        // (128), blue 0xFF (255). The 0x77 above them must not turn up as alpha, which stays 255.
        r.setChannel(QStringLiteral("torque"), 0x7700FF8000LL, 4);
    }
    DataSourcePtr v1 = createDataSource(file(QStringLiteral("v1.sqlite")));
    EXPECT_TRUE(v1->isValid());
    EXPECT_EQ(v1->name(), QStringLiteral("torque"));
    EXPECT_EQ(v1->color(), QColor(0, 128, 255));
    EXPECT_EQ(v1->color().alpha(), 255);
    EXPECT_EQ(v1->style(), 4);
}

TEST_F(SqlDataSourceTest, UnusableRecordingsGiveTheInvalidChannel)
{
    {
        // Versions 1 and 2 open in the test above, so 0 and 3 stand just outside the range. The
        // other two have no VersionInfo table, or one without the expected row.
        Recording v0(file(QStringLiteral("v0.sqlite")), 0);
        Recording v3(file(QStringLiteral("v3.sqlite")), 3);
        Recording none(file(QStringLiteral("none.sqlite")), std::nullopt);
        Recording noRow(file(QStringLiteral("norow.sqlite")), 2);
        // The version is still 2 but under another id, so finding some row in the table is not
        // enough.
        noRow.exec(QStringLiteral("UPDATE VersionInfo SET id = 2"));
    }
    for (const char *name : {"v0.sqlite", "v3.sqlite", "none.sqlite", "norow.sqlite"}) {
        DataSourcePtr source = createDataSource(file(QLatin1String(name)));
        EXPECT_FALSE(source->isValid()) << name;
        EXPECT_EQ(source->name(), QStringLiteral("Invalid channel")) << name;
        EXPECT_EQ(source->color(), QColor(Qt::white)) << name;
        // The invalid channel keeps the path it was asked for, so its user can still tell which
        // file it stands for.
        EXPECT_EQ(source->path(), file(QLatin1String(name)));
    }
}

TEST_F(SqlDataSourceTest, MissingFileIsLoggedAndInvalid)
{
    LogCapture log;
    const QString path = file(QStringLiteral("missing.sqlite"));
    DataSourcePtr source = createDataSource(path);
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(source->name(), QStringLiteral("Invalid channel"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open a databse: ") + path)) << log.lines().join('\n').toStdString();
    // A read-only open never creates the file.
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A recorder writing its file may hold it locked. The open waits for the
// lock a moment, not once per statement, and gives no channel described by
// halves; the log says which file and why. Released, the file opens.
TEST_F(SqlDataSourceTest, ALockedRecordingIsSaidAndNotLoaded)
{
    const QString path = minuteStates();
    // Lives to the end of the test, so the lock holds through the first open and needs the
    // explicit release() further down.
    test::WriterLock writer(path);
    {
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        DataSourcePtr source = createDataSource(path);
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(source->isValid());
        EXPECT_EQ(source->name(), invalidChannelName());
        // The whole log is compared, so a second line, say one per statement, fails the test as
        // well.
        EXPECT_EQ(log.lines().join('\n').toStdString(),
                  "Recording locked by another program (database is locked): " + path.toStdString());
    }
    writer.release();
    DataSourcePtr source = createDataSource(path);
    EXPECT_TRUE(source->isValid());
    EXPECT_EQ(source->name(), QStringLiteral("speed"));
    EXPECT_EQ(source->color(), QColor(0, 0x80, 0xFF));
    EXPECT_EQ(source->beginTime(), jd(10, 0));
}

// A fetch meeting the lock stops soon and says so, rather than waiting per
// statement; no points replace the curve. The next fetch after the release
// reads the file.
TEST_F(SqlDataSourceTest, AFetchOfALockedRecordingStopsAndSaysWhy)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    // Opened before the lock is taken, so that the fetch is what meets it.
    ASSERT_TRUE(source->isValid());
    {
        test::WriterLock writer(path);
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(points);
        // A Done request would count as answered, though nothing was read.
        EXPECT_NE(request->state.load(), Request::Done);
        EXPECT_EQ(log.lines().join('\n').toStdString(),
                  "Recording locked by another program (database is locked): " + path.toStdString());
    }
    // The block's end has released the lock. The window is the same as before: had the failed
    // fetch been kept as the last window read, this one would come back Done without points, as a
    // window inside the last one does.
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
    ASSERT_TRUE(points);
    EXPECT_EQ(points->values.size(), 20);
}

// A directory that cannot be read fails the fetch aloud: an empty answer
// would clear the curve as if the window held no samples.
TEST_F(SqlDataSourceTest, UnreadableDirectoryFailsTheFetch)
{
    // Stays open during the fetch, which does no harm to reading: its statements have been
    // committed and hold no lock.
    Recording r(file());
    r.exec(QStringLiteral("DROP TABLE ScopeStateHistoryDirectory"));
    DataSourcePtr source = createDataSource(file());
    // The open succeeds without this directory, so the fetch is where its absence must be
    // reported.
    ASSERT_TRUE(source->isValid());
    LogCapture log;
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
    EXPECT_FALSE(points);
    EXPECT_TRUE(log.containsStart(QStringLiteral("SQL query failed: no such table: ScopeStateHistoryDirectory")))
        << log.lines().join('\n').toStdString();
}

// A recording whose bytes are damaged is said once, with SQLite's reason and
// the path, as a locked one is: found by the open, it is the invalid channel;
// found by a fetch, no points replace what the curve shows.
TEST_F(SqlDataSourceTest, ADamagedRecordingIsSaidWithWhy)
{
    const auto cut = [](const QString &path) { test::cutRecording(path, 0.6); };
    const auto overwriteStates = [](const QString &path) {
        // Starts at the table's root page, so page 1 with the schema stays whole and the fetch
        // gets as far as naming the table before it meets the damage.
        test::overwritePages(path, test::rootPage(path, QStringLiteral("states1")), test::pageCount(path));
    };
    // afterOpen chooses who meets the damage: false lets createDataSource find it, true damages
    // the file under a source that is already open.
    const struct {
        const char *what;
        bool afterOpen;
        std::function<void(const QString &)> damage;
    } cases[] = {
        {"cut to 60 %", false, cut},
        {"pages 3 to 6 overwritten", false, [](const QString &path) { test::overwritePages(path, 3, 6); }},
        {"cut to 60 % after the open", true, cut},
        {"the states' pages overwritten after the open", true, overwriteStates},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A file of its own for each case, damaged1.sqlite and on, so one case's damage does not
        // reach the next.
        const QString path = minuteStates(QStringLiteral("damaged%1.sqlite").arg(++n));
        const std::string said = "Recording unreadable (database disk image is malformed): " + path.toStdString();
        if (!c.afterOpen) {
            c.damage(path);
            LogCapture log;
            DataSourcePtr source = createDataSource(path);
            EXPECT_FALSE(source->isValid()) << c.what;
            EXPECT_EQ(source->name(), invalidChannelName()) << c.what;
            EXPECT_EQ(log.lines().join('\n').toStdString(), said) << c.what;
            continue;
        }
        DataSourcePtr source = createDataSource(path);
        ASSERT_TRUE(source->isValid()) << c.what;
        // The damage comes before the LogCapture and the fetch, so the one line expected can come
        // from the fetch alone.
        c.damage(path);
        LogCapture log;
        auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
        EXPECT_FALSE(points) << c.what;
        EXPECT_NE(request->state.load(), Request::Done) << c.what;
        EXPECT_EQ(log.lines().join('\n').toStdString(), said) << c.what;
    }
}

// Only a regular file reaches SQLite. A FIFO at a recording's path, there at
// the open or put there before a fetch, or a device, is said with its path at
// once: SQLite's own open of a FIFO would wait for a writer for ever.
TEST_F(SqlDataSourceTest, OnlyARegularFileIsOpened)
{
    const QString fifoPath = file(QStringLiteral("fifo.sqlite"));
    {
        test::Fifo fifo(fifoPath, 5000);
        // The device stands for files that are there and readable but are no regular file; reading
        // this one would go on without end.
        for (const QString &path : {fifoPath, QStringLiteral("/dev/zero")}) {
            LogCapture log;
            DataSourcePtr source = createDataSource(path);
            EXPECT_FALSE(source->isValid()) << path.toStdString();
            EXPECT_EQ(log.lines().join('\n').toStdString(),
                      "Recording unreadable (not a regular file): " + path.toStdString());
        }
        // False shows that neither open sat waiting on the FIFO until the 5 s were over.
        EXPECT_FALSE(fifo.released());
    }

    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    ASSERT_TRUE(source->isValid());
    // The source was opened on a regular file. The FIFO then takes over its path, so the fetch has
    // to look at the kind of file again and cannot go by what the open found.
    ASSERT_TRUE(QFile::remove(path));
    test::Fifo fifo(path, 5000);
    LogCapture log;
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
    EXPECT_FALSE(fifo.released());
    EXPECT_FALSE(points);
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording unreadable (not a regular file): " + path.toStdString());
}

// The guard keeps SQLite's random seed: a reseed reads /dev/urandom through
// the same open, and a refused seed would leave temporary names guessable.
TEST_F(SqlDataSourceTest, TheRandomSeedStillReachesSQLite)
{
    // This test opens no recording, so it puts the guard in place itself before it counts
    // refusals.
    traceplot::guardSqliteOpens();
    const unsigned refused = traceplot::refusedSqliteOpens();
    // A length of 0 resets SQLite's generator, so the next call has to seed it anew. Without the
    // reset an earlier seed would serve and no open would be tried.
    sqlite3_randomness(0, nullptr);
    unsigned char bytes[16] = {};
    sqlite3_randomness(sizeof bytes, bytes);
    // An unchanged count means that the seed's open went through the guard without being refused.
    EXPECT_EQ(traceplot::refusedSqliteOpens(), refused);
}

// A writer of the recording in WAL mode that runs the change and calls
// whileOpen while its -wal and -shm hold it (closing checkpoints the WAL).
void withWalWriter(const QString &path, const char *change, const std::function<void()> &whileOpen)
{
    const QString name = QStringLiteral("test.wal.writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        // With the automatic checkpoint off, the change stays in the -wal instead of moving into
        // the main file while whileOpen copies things. The change runs last, once both settings
        // hold.
        for (const char *statement : {"PRAGMA journal_mode = WAL", "PRAGMA wal_autocheckpoint = 0", change})
            EXPECT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
        // Must come before the close: when the last connection closes, SQLite removes the -wal and
        // -shm after the checkpoint.
        whileOpen();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A table that counts on for ever, as a recursive view does.
const QString endlessRows = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ");

// A recording whose tables are views (a recursive one never ends), virtual
// tables or hold generated columns (an expression that builds gigabytes) is
// refused at once with its line; no statement of the open runs on them.
TEST_F(SqlDataSourceTest, OnlyPlainTablesAreRead)
{
    // In each case one table of a good recording is replaced, and why is the reason expected
    // between the parentheses of the log line.
    const struct {
        const char *what;
        QString table;
        QStringList replacement;
        QString why;
    } cases[] = {
        {"an endless directory", QStringLiteral("ScopeStateHistoryDirectory"),
         {QStringLiteral("CREATE VIEW ScopeStateHistoryDirectory AS ") + endlessRows +
          QStringLiteral("SELECT 's' AS tableName, x AS entranceTs, x + 1 AS exitTs FROM n")},
         QStringLiteral("ScopeStateHistoryDirectory is a view, not a plain table")},
        {"an endless channel description", QStringLiteral("ScopeChannelInfo"),
         {QStringLiteral("CREATE VIEW ScopeChannelInfo AS ") + endlessRows +
          QStringLiteral("SELECT 'c' AS channelName, x AS color, 0 AS channelStyle FROM n WHERE x < 0")},
         QStringLiteral("ScopeChannelInfo is a view, not a plain table")},
        {"a state table as a view", QStringLiteral("states1"),
         {QStringLiteral("CREATE VIEW states1 AS SELECT 1 AS entranceTs, 2 AS exitTs, 3 AS val")},
         QStringLiteral("states1 is a view, not a plain table")},
        {"a virtual table", QStringLiteral("ScopeActivityInterval"),
         {QStringLiteral("CREATE VIRTUAL TABLE ScopeActivityInterval USING fts5(entranceTs, exitTs)")},
         QStringLiteral("ScopeActivityInterval is a virtual, not a plain table")},
        // A row, then the column's text made a gigabyte in the schema, as a
        // crafted file holds it (an insert would build the text too).
        {"a generated channel name", QStringLiteral("ScopeChannelInfo"),
         {QStringLiteral("CREATE TABLE ScopeChannelInfo (color INTEGER, channelStyle INTEGER, channelName TEXT "
                         "GENERATED ALWAYS AS (printf('%.*c', 9, 'x')) VIRTUAL)"),
          QStringLiteral("INSERT INTO ScopeChannelInfo (color, channelStyle) VALUES (0, 0)"),
          QStringLiteral("PRAGMA writable_schema = ON"),
          QStringLiteral("UPDATE sqlite_schema SET sql = replace(sql, '9, ', '900000000, ') "
                         "WHERE name = 'ScopeChannelInfo'")},
         QStringLiteral("ScopeChannelInfo.channelName is a generated column, which no recorder writes")},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = minuteStates(QStringLiteral("views%1.sqlite").arg(++n));
        // The table goes first, since its name must be free for the replacement. Dropping states1
        // leaves its row in the directory, so the recording still points at that name.
        test::execOn(path, QStringList{QStringLiteral("DROP TABLE ") + c.table} + c.replacement);
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        DataSourcePtr source = createDataSource(path);
        EXPECT_LT(timer.elapsed(), 2000) << c.what;
        EXPECT_FALSE(source->isValid()) << c.what;
        EXPECT_EQ(log.lines().join('\n').toStdString(),
                  "Recording unreadable (" + c.why.toStdString() + "): " + path.toStdString())
            << c.what;
    }
}

// No statement reads or makes a text or blob longer than a recording holds
// (1 MiB): a longer one is refused, said with SQLite's why.
TEST_F(SqlDataSourceTest, AValueLongerThanARecordingHoldsIsRefused)
{
    const QString path = file();
    {
        Recording r(path);
        // 2 << 20 is 2097152 characters, one byte each in UTF-8, which is twice the 1 MiB limit of
        // 1048576.
        r.setChannel(QString(2 << 20, QLatin1Char('x')), 0, 0);
        r.addStateTable(QStringLiteral("states1"), {{jd(10, 0), jd(10, 1), 1.0}});
    }
    LogCapture log;
    DataSourcePtr source = createDataSource(path);
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording unreadable (string or blob too big): " + path.toStdString());
}

// An open whose statements take longer than the bound is said as taking too
// long, with why it may, not as an unreadable recording.
TEST_F(SqlDataSourceTest, AnOpenThatTakesTooLongSaysWhy)
{
    const QString path = minuteStates();
    // Adds 200000 directory rows, so that reading the directory takes far longer than the 1 ms
    // allowed below. They name a table that exists, so time is the one thing wrong.
    test::execOn(path, {QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                                       "200000) INSERT INTO ScopeStateHistoryDirectory SELECT 'states1', x, x FROM n")});
    // The bound is shared by all sources, not kept in one of them. The call returns the former
    // value, which is put back right after the open, before any check, so that other tests keep
    // theirs.
    const auto bound = SqlDataSource::setOpenBound(std::chrono::milliseconds(1));
    LogCapture log;
    DataSourcePtr source = createDataSource(path);
    SqlDataSource::setOpenBound(bound);
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording took too long to read (more than 0.001 s; a very large recording or a slow disk may take "
              "that long): " +
                  path.toStdString());
    // With the former bound back the same file opens, so it was the time and not the content that
    // stopped the first try.
    EXPECT_TRUE(createDataSource(path)->isValid());
}

// A fetch whose statement runs long (here a state table made an endless
// view after the open) ends once its request is cancelled, and says
// nothing: nothing failed.
TEST_F(SqlDataSourceTest, ACancelledFetchEndsItsRunningStatement)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    ASSERT_TRUE(source->isValid());
    // Done after the open, because the open refuses a recording whose state table is a view.
    test::execOn(path, {QStringLiteral("DROP TABLE states1"),
                        QStringLiteral("CREATE VIEW states1 AS ") + endlessRows +
                            QStringLiteral("SELECT x AS entranceTs, x + 1 AS exitTs, x AS val FROM n")});
    LogCapture log;
    auto request = RequestPtr::create(jd(10, 0), jd(10, 10));
    source->setRequest(request);
    // The lambda holds a DataSourcePtr of its own, so the source outlives the fetch even if the
    // test returns early.
    QFuture<std::pair<RequestPtr, DataPointsPtr>> fetch = QtConcurrent::run([source] { return source->fetch(); });
    // Gives the pool's thread time to get into the endless statement. The two checks that follow
    // confirm it is there, so that cancelAll() really interrupts a running fetch.
    QTest::qWait(300);
    EXPECT_EQ(request->state.load(), Request::Running);
    EXPECT_FALSE(fetch.isFinished());
    QElapsedTimer timer;
    timer.start();
    qobject_cast<SqlDataSource *>(source.data())->cancelAll();
    // Waits with a limit, since result() would block for ever if the cancel did not reach the
    // statement.
    while (!fetch.isFinished() && timer.elapsed() < 10000)
        QThread::msleep(10);
    ASSERT_TRUE(fetch.isFinished()) << "the fetch runs on";
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(fetch.result().second);
    EXPECT_EQ(log.lines().join('\n').toStdString(), "");
}

// A recording a writer was killed in the middle of changing leaves a hot
// journal, which a read-only open cannot roll back: said, not a silent
// invalid channel.
TEST_F(SqlDataSourceTest, AHotJournalIsSaid)
{
    const QString path = minuteStates();
    const QString hot = file(QStringLiteral("hot.sqlite"));
    {
        const QString name = QStringLiteral("test.hot.writer");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Journal mode DELETE puts the journal in a file. The cache of one page is far smaller
            // than the roughly 200 KB being updated, so SQLite writes changed pages into the
            // database before the commit. With a large cache the changes would stay in memory and
            // the copy would show no half-done update.
            for (const char *statement :
                 {"PRAGMA journal_mode = DELETE", "PRAGMA cache_size = 1", "CREATE TABLE pad (b BLOB)",
                  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
                  "INSERT INTO pad SELECT randomblob(1000) FROM n",
                  "BEGIN IMMEDIATE", "UPDATE pad SET b = randomblob(1000)"})
                ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
            // The copy is the file as a killed writer leaves it.
            ASSERT_TRUE(QFile::copy(path, hot));
            // SQLite finds a journal by the database's name, so the copy's journal must be named
            // after the copy.
            ASSERT_TRUE(QFile::copy(path + QStringLiteral("-journal"), hot + QStringLiteral("-journal")));
            // Puts the original back as it was; the half-changed state lives on in the two copies.
            q.exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    LogCapture log;
    DataSourcePtr source = createDataSource(hot);
    EXPECT_FALSE(source->isValid());
    // Rolling the journal back means writing to the database, so on a read-only connection SQLite
    // gives this as its reason.
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording unreadable (attempt to write a readonly database): " + hot.toStdString());
}

// Another user plants a -wal and -shm beside a recording in a shared
// folder, made from their own edited copy: read with them, the recording
// would show their values. Files beside a recording that are not its
// owner's are refused, and the recording is said unreadable with why; the
// owner's own files are read as SQLite reads them. A WAL recording of
// another whose -wal is missing is not given one of ours.
TEST_F(SqlDataSourceTest, JournalFilesOfAnotherUserAreRefused)
{
    // Only root may give a file to another user with chown, so the test is skipped for everyone
    // else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    constexpr uid_t other = 65534;
    const QString path = minuteStates();
    const QString copy = file(QStringLiteral("copy.sqlite"));
    // Copied before the change is made, so the recording's own pages keep the values 0 to 19 and
    // 999 is found nowhere but in the copy's WAL.
    ASSERT_TRUE(QFile::copy(path, copy));
    // Taken while the writer holds them, before a checkpoint.
    withWalWriter(copy, "UPDATE states1 SET val = 999", [&] {
        for (const char *suffix : {"-wal", "-shm"})
            EXPECT_TRUE(QFile::copy(copy + QLatin1String(suffix), path + QLatin1String(suffix))) << suffix;
    });
    // Gives nullopt when the open or the fetch is refused, which keeps a refusal apart from a
    // fetch that finds no values.
    const auto values = [&](const QString &recording) -> std::optional<QVector<double>> {
        DataSourcePtr source = createDataSource(recording);
        if (!source->isValid())
            return std::nullopt;
        auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 1));
        if (!points)
            return std::nullopt;
        return points->values;
    };
    {
        // The owner's own WAL is the recording's.
        const auto shown = values(path);
        ASSERT_TRUE(shown);
        ASSERT_FALSE(shown->isEmpty());
        // The first state's value is 0 in the recording's own pages, so 999 proves that the -wal
        // beside it was read.
        EXPECT_EQ(shown->front(), 999.0);
    }
    // The same two files with the same bytes as just read; their owner alone has changed, so the
    // refusal that follows can rest on nothing else.
    for (const char *suffix : {"-wal", "-shm"})
        ASSERT_EQ(::chown(QFile::encodeName(path + QLatin1String(suffix)).constData(), other, other), 0);
    {
        LogCapture log;
        EXPECT_EQ(values(path), std::nullopt);
        EXPECT_EQ(log.lines().join('\n').toStdString(),
                  "Recording unreadable (rec.sqlite-wal is not owned by the recording's owner): " + path.toStdString());
    }

    // A WAL recording of another user, without its -wal and -shm.
    const QString others = file(QStringLiteral("others.sqlite"));
    {
        Recording r(others);
        r.addStateTable(QStringLiteral("s"), {{jd(10, 0), jd(10, 1), 1.0}});
        // The WAL mode is written into the file and stays. The -wal and -shm go when r closes as
        // the last connection, which the ASSERT_FALSE below makes sure of.
        r.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    ASSERT_FALSE(QFileInfo::exists(others + QStringLiteral("-wal")));
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), other, other), 0);
    LogCapture log;
    EXPECT_EQ(values(others), std::nullopt);
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording unreadable (others.sqlite-wal is missing, and only the recording's owner may make it): " +
                  others.toStdString());
    // Refusing comes before SQLite could make the companions: neither file has appeared beside the
    // other user's recording.
    EXPECT_FALSE(QFileInfo::exists(others + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(others + QStringLiteral("-shm")));
}

// SQLite writes a reader's WAL index: a -shm that is a second name of the
// user's own private file (planted in a shared folder where hard links to
// others' files are allowed) would have that file overwritten. It is
// refused, said on the recording's row, and the file keeps its bytes.
TEST_F(SqlDataSourceTest, AHardLinkedCompanionIsRefused)
{
    const QString path = minuteStates();
    const QString notes = file(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private notes\n");
    }
    // A -wal with changes in it, as its writer leaves it while it runs.
    const QString wal = file(QStringLiteral("saved-wal"));
    // The -wal is copied while the writer still has it open, as the close removes it.
    withWalWriter(path, "UPDATE states1 SET val = val + 1",
                  [&] { EXPECT_TRUE(QFile::copy(path + QStringLiteral("-wal"), wal)); });
    // Both names must be free, since QFile::copy does not overwrite and link fails on a name that
    // exists. When the writer's close has removed the files already, these calls change nothing.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    ASSERT_TRUE(QFile::copy(wal, path + QStringLiteral("-wal")));
    // From here the -shm and notes.txt are two names of one file, so any byte written to the -shm
    // would show in the notes.
    ASSERT_EQ(::link(QFile::encodeName(notes).constData(), QFile::encodeName(path + QStringLiteral("-shm")).constData()),
              0);
    LogCapture log;
    DataSourcePtr source = createDataSource(path);
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(log.lines().join('\n').toStdString(),
              "Recording unreadable (rec.sqlite-shm has more than one name (a hard link), so another file would be "
              "written): " +
                  path.toStdString());
    // Read through its first name: the same bytes as before show that nothing was written through
    // the other.
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("private notes\n"));
}

// A terminal named as a recording is refused, and its open does not make it
// the controlling terminal of a process that has none (a viewer started
// from a desktop), whose terminal's hang-up would then end it.
TEST_F(SqlDataSourceTest, ATerminalNamedAsARecordingIsNotTakenAsTheProcesssOwn)
{
    // O_NOCTTY keeps the test's own process from taking the new terminal as its controlling one.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The terminal's other side can be opened only after grantpt and unlockpt, so both come before
    // its name is used.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied into a string at once, as ptsname returns a buffer that a later call may overwrite.
    const std::string terminal = ::ptsname(master);
    // A child of its own session has no terminal, as a desktop's program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session leader without a terminal is the one process that can gain one just by opening
        // it, so without setsid the test would prove nothing. setsid fails for the leader of a
        // process group, which a fresh child is not.
        if (::setsid() < 0)
            std::_Exit(3);
        // The child calls SQLite directly instead of createDataSource, so it sets up the guard
        // itself.
        traceplot::guardSqliteOpens();
        sqlite3 *db = nullptr;
        const int rc = sqlite3_open_v2(terminal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        // SQLite may hand out a handle even when the open fails, so it is closed either way;
        // closing a null one does nothing.
        sqlite3_close(db);
        // /dev/tty opens only for a process that has a controlling terminal, which makes it the
        // test for whether the open above gave the child one.
        const bool taken = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) >= 0;
        // _Exit leaves without the exit handlers and static destructors that the child inherited
        // from the test program. The code adds 1 for an open that succeeded and 2 for a terminal
        // taken, so 0 is the result wanted.
        std::_Exit((rc == SQLITE_OK ? 1 : 0) | (taken ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: taken as its terminal, 3: no session";
    ::close(master);
}

TEST_F(SqlDataSourceTest, EmptyDirectoryGivesZeroTimes)
{
    {
        Recording r(file());
    }
    DataSourcePtr source = createDataSource(file());
    ASSERT_TRUE(source->isValid());
    // The directory tables exist but hold no rows, so there is no earliest or latest time; the
    // source is valid all the same and gives 0.0 for both.
    EXPECT_EQ(source->beginTime(), 0.0);
    EXPECT_EQ(source->endTime(), 0.0);
}

TEST_F(SqlDataSourceTest, FetchLeavesTheFileUntouched)
{
    const QString path = minuteStates();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole content is kept, so a change of a single byte shows even where the size and the
    // time stay the same.
    const QByteArray before = f.readAll();
    f.close();
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        DataSourcePtr source = createDataSource(path);
        EXPECT_EQ(source->beginTime(), jd(10, 0));
        EXPECT_EQ(source->endTime(), jd(10, 20));
        auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
        ASSERT_TRUE(points);
        EXPECT_EQ(request->state.load(), Request::Done);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    // One name in the folder means that neither the open nor the fetch left a -journal, -wal or
    // -shm behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rec.sqlite")});
}

TEST_F(SqlDataSourceTest, EachSourceHasItsOwnConnection)
{
    const QString path = minuteStates();
    DataSourcePtr first = createDataSource(path);
    QString firstName;
    {
        DataSourcePtr second = createDataSource(path);
        auto *a = qobject_cast<SqlDataSource *>(first.data());
        auto *b = qobject_cast<SqlDataSource *>(second.data());
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->connectionName(), b->connectionName());
        // Takes the name of b, the second source's connection, to look it up once that source is
        // gone.
        firstName = b->connectionName();
        EXPECT_TRUE(QSqlDatabase::contains(firstName));
    }
    // The second source took its connection with it; the first still works.
    EXPECT_FALSE(QSqlDatabase::contains(firstName));
    auto [request, points] = fetchWindow(*first, jd(10, 0), jd(10, 5));
    ASSERT_TRUE(points);
    EXPECT_FALSE(points->values.isEmpty());
    // A connection with .fetch in its name may not outlast the fetch that needed it.
    EXPECT_EQ(QSqlDatabase::connectionNames().filter(QStringLiteral(".fetch")), QStringList());
}

TEST_F(SqlDataSourceTest, SourceReleasedOnAnotherThreadIsDeletedOnItsOwn)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    // Turns null by itself when the object is deleted, so the test can ask whether the source
    // still exists without keeping it alive.
    QPointer<DataSource> watch = source.data();
    QThread *deletedOn = nullptr;
    // With no receiver named, the lambda runs directly in the thread that deletes the source,
    // which is the thread to be recorded.
    QObject::connect(source.data(), &QObject::destroyed, [&deletedOn] { deletedOn = QThread::currentThread(); });
    // Moves the one strong reference to the heap, so the thread's delete drops the last one there
    // and not here.
    auto *last = new DataSourcePtr(std::move(source));
    QThread *thread = QThread::create([last] { delete last; });
    thread->start();
    thread->wait();
    delete thread;
    // Still there after the thread has ended: the release must have handed the deletion to the
    // source's own thread instead of doing it on the spot.
    EXPECT_FALSE(watch.isNull());
    // No event loop runs in this test, and deferred deletes are handled only when asked for by
    // their type, so this call stands in for the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(deletedOn, QThread::currentThread());
}

TEST(SpanClass, BoundsBelongToTheLowerClass)
{
    struct Case {
        double span;
        int cls;
    };
    // Pairs on both sides of each bound: class 0 ends at 1/96 of a day, which is 15 minutes, class
    // 1 at one day and class 2 at 28 days. A span right on the bound keeps the lower class.
    for (const Case &c : {Case{0.010416666666666666, 0}, Case{0.0104167, 1}, Case{1.0, 1}, Case{1.00001, 2},
                          Case{28.0, 2}, Case{28.0001, 3}})
        EXPECT_EQ(SqlDataSource::spanClass(c.span), c.cls) << c.span;
}

TEST_F(SqlDataSourceTest, ShortWindowIsWidenedToOneMinute)
{
    Recording r(file());
    // One state ends 20 s before the window, one starts 20 s after it: both
    // lie inside the widened window; states 40 s away do not.
    r.addStateTable(QStringLiteral("s"), {{jd(9, 58), jd(9, 59), 0.0},
                                          {jd(9, 58), jd(9, 59, 20), 1.0},
                                          {jd(10, 0, 30), jd(10, 1), 2.0},
                                          {jd(10, 0, 50), jd(10, 2), 3.0}});
    DataSourcePtr source = createDataSource(file());
    LogCapture log(LogCapture::WithTrace);
    // The window is 30 s long, half the one minute that the trace line reports as the span used.
    auto [request, points] = fetchWindow(*source, jd(9, 59, 40), jd(10, 0, 10));
    ASSERT_TRUE(points);
    EXPECT_TRUE(log.contains(QStringLiteral("Query time-fame = 0.0006944444444444445")))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.containsStart(QStringLiteral("SQL query OK: SELECT entranceTs, exitTs, val FROM \"s\" WHERE")));
    EXPECT_EQ(points->values, (QVector<double>{1.0, 1.0, 2.0, 2.0}));
    auto *sql = qobject_cast<SqlDataSource *>(source.data());
    // 90 s were read for the 30 s asked. That covers 20 s more on both sides (70 s) but not 40 s
    // more on both (110 s), which fits the states found. Doubles near 2.46 million days lie about
    // 5e-10 apart, so the difference is compared with a tolerance.
    EXPECT_NEAR(sql->lastEnd() - sql->lastBegin(), 1.5 * minute, 1e-8);
}

// The statements and timings of a fetch are a trace the user turns on.
TEST_F(SqlDataSourceTest, FetchTraceIsOffUnlessTurnedOn)
{
    DataSourcePtr source = createDataSource(minuteStates());
    const QStringList traceStarts{QStringLiteral("Query time-fame = "), QStringLiteral("Process table: "),
                                  QStringLiteral("Frame duration = "), QStringLiteral("SQL query OK: ")};
    // Runs without the trace first and then with it, on one source, so that the mode of the
    // capture is what decides whether the lines appear.
    for (LogCapture::Trace trace : {LogCapture::WithoutTrace, LogCapture::WithTrace}) {
        LogCapture log(trace);
        const bool on = trace == LogCapture::WithTrace;
        // The second window reaches beyond the first, so it is read again.
        auto [request, points] = fetchWindow(*source, jd(10, on ? 1 : 0), jd(10, on ? 11 : 10));
        ASSERT_TRUE(points);
        for (const QString &start : traceStarts)
            EXPECT_EQ(log.containsStart(start), on) << start.toStdString();
        EXPECT_EQ(log.contains(QString::number(points->values.size()) + QStringLiteral(" points fetched")), on);
    }
}

TEST_F(SqlDataSourceTest, StatesBecomeLevels)
{
    Recording r(file());
    r.addStateTable(QStringLiteral("s"), {{jd(10, 0), jd(10, 2), 5.0}});
    DataSourcePtr source = createDataSource(file());
    auto [request, points] = fetchWindow(*source, jd(9, 55), jd(10, 5));
    ASSERT_TRUE(points);
    // A state gives two points of its value, one at its entrance and one at its exit. The wider
    // window neither stretches the level nor adds points at its own ends.
    EXPECT_EQ(points->times, (QVector<double>{plotTime(jd(10, 0)), plotTime(jd(10, 2))}));
    EXPECT_EQ(points->values, (QVector<double>{5.0, 5.0}));
}

TEST_F(SqlDataSourceTest, MinuteIntervalsHoldTheirValueOverLongGaps)
{
    Recording r(file());
    // The entrance, exit, minimum and maximum share one time and value, so a row comes out as a
    // single point unless a held value is added.
    auto row = [](double ts, double val) { return Recording::Interval{ts, val, ts, val, ts, val, ts, val}; };
    r.addIntervalTable(QStringLiteral("m"), {row(jd(10, 0), 5), row(jd(10, 1), 6), row(jd(10, 5), 7)});
    DataSourcePtr source = createDataSource(file());
    // Two days: class 2.
    auto [request, points] = fetchWindow(*source, jd(10, 0) - 1.0, jd(10, 0) + 1.0);
    ASSERT_TRUE(points);
    EXPECT_EQ(points->times, (QVector<double>{plotTime(jd(10, 0)), plotTime(jd(10, 1)), plotTime(jd(10, 5)),
                                              plotTime(jd(10, 5))}));
    // From 10:00 to 10:01 is one minute and nothing is added. From 10:01 to 10:05 is a long gap,
    // so 6 is held up to 10:05 by an extra point, and then comes 7 at the same time.
    EXPECT_EQ(points->values, (QVector<double>{5, 6, 6, 7}));
}

TEST_F(SqlDataSourceTest, SummaryClassesReduceRows)
{
    Recording r(file());
    // Class 1: a day of states 10 s apart, 8640 rows, at most four per frame.
    QVector<Recording::State> states;
    // 8640 states of 10 s fill the 86400 s of the day without a gap.
    for (int i = 0; i < 8640; ++i)
        states.append({jd(0, 0) + i * 10.0 / 86400.0, jd(0, 0) + (i + 1) * 10.0 / 86400.0, double(i % 100)});
    r.addStateTable(QStringLiteral("s"), states);
    // Class 3: sixty days of one-hour summaries.
    QVector<Recording::Interval> intervals;
    for (int i = 0; i < 60 * 24; ++i) {
        const double t = jd(0, 0) + i / 24.0;
        // The minimum -i and the maximum i lie inside the hour, 0.01 and 0.02 of a day after its
        // start, while the entrance and exit hold 1 and 2. A reduction that kept only the ends
        // would lose them.
        intervals.append({t, 1.0, t + 1.0 / 24, 2.0, t + 0.01, -double(i), t + 0.02, double(i)});
    }
    r.addIntervalTable(QStringLiteral("m"), intervals);
    DataSourcePtr source = createDataSource(file());

    // A span of one day is the upper bound of class 1, so this window does not yet fall to the
    // minute intervals of class 2.
    auto [r1, day] = fetchWindow(*source, jd(0, 0), jd(0, 0) + 1.0);
    ASSERT_TRUE(day);
    EXPECT_GT(day->values.size(), 2000);
    // At most four rows in each of 1025 frames, with two points a row, make 8200. Unreduced, the
    // 8640 rows would give 17280 points. The lower bound of 2000 above guards against thinning too
    // far.
    EXPECT_LE(day->values.size(), 2 * 4 * 1025);
    EXPECT_TRUE(std::is_sorted(day->times.begin(), day->times.end()));
    EXPECT_EQ(*std::max_element(day->values.begin(), day->values.end()), 99.0);

    auto [r3, months] = fetchWindow(*source, jd(0, 0), jd(0, 0) + 60.0);
    ASSERT_TRUE(months);
    EXPECT_LE(months->values.size(), 2 * 4 * 1025);
    EXPECT_TRUE(std::is_sorted(months->times.begin(), months->times.end()));
    // The extremes survive the reduction.
    EXPECT_EQ(*std::min_element(months->values.begin(), months->values.end()), -1439.0);
    // The last of the 1440 intervals has i = 1439, so both extremes come from a single row that
    // the reduction must keep.
    EXPECT_EQ(*std::max_element(months->values.begin(), months->values.end()), 1439.0);
}

// Tables and rows a recording keeps newest first come out in time order,
// in every class of span; an infinity is a gap as a NaN (NULL) is, never a
// value of a frame.
TEST_F(SqlDataSourceTest, PointsComeInTimeOrderAndInfinitiesAreGaps)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    Recording r(file());
    // Two tables of states 10 s apart from 10:00, the later table first in
    // the directory and each table's rows newest first.
    for (int t = 1; t >= 0; --t) {
        QVector<Recording::State> states;
        for (int i = 239; i >= 0; --i) {
            // Table s0 covers 10:00 to 10:40 and s1 the 40 minutes after it, 240 states of 10 s
            // each.
            const double from = jd(10, 0) + (t * 240 + i) * 10.0 / 86400.0;
            // States 100 and 101 of each table are infinite. In s0 they run from 10:16:40 to
            // 10:17:00, inside the window 10:10 to 10:20, and with two points a state they make
            // the 4 gaps expected there. Those of s1 start at 10:56:40 and lie outside it.
            const double val = i == 100 ? inf : i == 101 ? -inf : double(i % 7);
            states.append({from, from + 10.0 / 86400.0, val});
        }
        r.addStateTable(QStringLiteral("s%1").arg(t), states);
    }
    QVector<Recording::Interval> intervals;
    for (int i = 99; i >= 0; --i) {
        const double t = jd(0, 0) + i / 24.0;
        // The infinite hours 50 and 51 fall on the third day, inside both the three-day window and
        // the forty-day one.
        const double val = i == 50 ? inf : i == 51 ? -inf : double(i % 5);
        intervals.append({t, val, t + 1.0 / 24, val, t + 0.01, val, t + 0.02, val});
    }
    r.addIntervalTable(QStringLiteral("m"), intervals);
    DataSourcePtr source = createDataSource(file());
    ASSERT_TRUE(source->isValid());

    const struct {
        const char *what;
        double begin;
        double end;
        int gaps; // points that are NaN
    } windows[] = {
        {"class 0, ten minutes", jd(10, 10), jd(10, 20), 4},
        {"class 1, two hours", jd(9, 30), jd(11, 30), -1},
        {"class 2, three days", jd(0, 0), jd(0, 0) + 3.0, -1},
        {"class 3, forty days", jd(0, 0) - 20.0, jd(0, 0) + 20.0, -1},
    };
    for (const auto &w : windows) {
        auto [request, points] = fetchWindow(*source, w.begin, w.end);
        ASSERT_TRUE(points) << w.what;
        // An empty or tiny answer would pass the checks for order and infinities without proving
        // anything.
        ASSERT_GT(points->values.size(), 8) << w.what;
        EXPECT_TRUE(std::is_sorted(points->times.begin(), points->times.end())) << w.what;
        EXPECT_TRUE(std::none_of(points->values.begin(), points->values.end(), [](double v) { return std::isinf(v); }))
            << w.what;
        const auto nans = std::count_if(points->values.begin(), points->values.end(), [](double v) { return std::isnan(v); });
        // -1 marks the windows whose number of gaps is left unchecked; these are the classes that
        // reduce rows to frames.
        if (w.gaps >= 0) {
            EXPECT_EQ(nans, w.gaps) << w.what;
        }
        // The frames' extremes are the finite ones.
        const auto finiteMax = std::max_element(points->values.begin(), points->values.end(),
                                                [](double a, double b) { return std::isnan(a) || (!std::isnan(b) && a < b); });
        // The finite values are i % 7 or i % 5, so 6 is the largest. The comparison ranks NaN
        // below every number, because a plain less-than is false for NaN both ways and could leave
        // the search stuck on one.
        EXPECT_LE(*finiteMax, 6.0) << w.what;
    }
}

// Points at 10:00, 10:01, ... and activity gaps given by their midpoints.
class ActivityGaps : public ::testing::Test {
protected:
    // The value of a point is its index, so after a break has been inserted the values still tell
    // which point stands where.
    DataPoints points(int n)
    {
        DataPoints p;
        for (int i = 0; i < n; ++i) {
            p.times.append(plotTime(jd(10, i)));
            p.values.append(i);
        }
        return p;
    }
    // Two intervals whose gap has its middle at the given time.
    static QVector<std::pair<double, double>> gapAt(double middle)
    {
        // The first interval ends 1e-5 of a day, about 0.9 s, before the middle and the second
        // starts as much after it, so the mean of the two is the middle asked for.
        return {{middle - 0.1, middle - 1e-5}, {middle + 1e-5, middle + 0.1}};
    }
};

TEST_F(ActivityGaps, MidpointBetweenPointsBreaksTheCurve)
{
    DataPoints p = points(8);
    PlotTimeConverter t;
    const double middle = jd(10, 4, 30);
    insertActivityGaps(p, gapAt(middle), t);
    // 10:04:30 lies between the points of 10:04 and 10:05, so the break takes index 5 and the
    // point with value 5 moves on to index 6.
    ASSERT_EQ(p.times.size(), 9);
    EXPECT_EQ(p.times[5], plotTime(middle));
    EXPECT_TRUE(std::isnan(p.values[5]));
    EXPECT_EQ(p.values[4], 4.0);
    EXPECT_EQ(p.values[6], 5.0);
    EXPECT_EQ(p.times.size(), p.values.size());
}

TEST_F(ActivityGaps, SeveralGapsInOrder)
{
    DataPoints p = points(10);
    PlotTimeConverter t;
    // Four intervals leave three gaps, with middles at 10:02:30, 10:06:30 and 10:07:30. Hence a
    // NaN follows each of the values 2, 6 and 7, and ten points become thirteen.
    insertActivityGaps(p,
                       {{jd(9, 0), jd(10, 2, 20)},
                        {jd(10, 2, 40), jd(10, 6, 20)},
                        {jd(10, 6, 40), jd(10, 7, 20)},
                        {jd(10, 7, 40), jd(11, 0)}},
                       t);
    QVector<double> expected{0, 1, 2, NAN, 3, 4, 5, 6, NAN, 7, NAN, 8, 9};
    ASSERT_EQ(p.values.size(), expected.size());
    // NaN is not equal to itself, so two NaNs have to be matched apart from the plain comparison.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(p.values[i] == expected[i] || (std::isnan(p.values[i]) && std::isnan(expected[i]))) << i;
    EXPECT_TRUE(std::is_sorted(p.times.begin(), p.times.end()));
}

TEST_F(ActivityGaps, MidpointsThatInsertNothing)
{
    struct Case {
        const char *what;
        double middle;
    };
    // A break needs a point strictly before the middle and one strictly after it, and the one
    // after must be at least the third. That rules out the times before the first point, after the
    // last and on a point, and also the space between the first two.
    for (const Case &c : {Case{"before the first point", jd(9, 30)}, Case{"between first and second", jd(10, 0, 30)},
                          Case{"after the last point", jd(10, 30)}, Case{"on a point's time", jd(10, 3)}}) {
        DataPoints p = points(8);
        const DataPoints before = p;
        PlotTimeConverter t;
        insertActivityGaps(p, gapAt(c.middle), t);
        EXPECT_EQ(p.times, before.times) << c.what;
        EXPECT_EQ(p.values, before.values) << c.what;
    }
}

// The gap rule step by step, inserting in place: the reference for the
// linear implementation.
void referenceGaps(DataPoints &p, const QVector<std::pair<double, double>> &activities, PlotTimeConverter &t)
{
    // 0.0 means that no interval has been seen yet, so the first one yields no middle: n intervals
    // give at most n - 1 breaks.
    double prevExit = 0.0;
    // No middle is larger than this, so the first point looked at cannot have a break before it.
    double lastX = std::numeric_limits<double>::max();
    int k = 0;
    for (const auto &[entrance, exit] : activities) {
        if (prevExit != 0.0) {
            const double m = t((entrance + prevExit) * 0.5);
            // The search for the next gap starts at the last break, not at the first point, and
            // lastX carries over from gap to gap. Both belong to the rule when times are out of
            // order, so a faster version must reproduce them.
            for (int i = k; i < p.times.size(); ++i) {
                if (m > lastX && p.times[i] > m && i > 1) {
                    // Read before the insert, while index i still holds the point after the break;
                    // afterwards that point stands at i + 1 and i holds the break.
                    lastX = p.times[i];
                    k = i;
                    p.times.insert(i, m);
                    p.values.insert(i, std::numeric_limits<double>::quiet_NaN());
                    break;
                }
                lastX = p.times[i];
            }
        }
        prevExit = exit;
    }
}

TEST_F(ActivityGaps, AgreesWithTheStepByStepRule)
{
    // A fixed seed gives the same rounds on each run with the same C library, so a failing round
    // number can be looked into again.
    std::srand(7);
    auto random = [](int n) { return std::rand() % n; };
    int roundsWithBreaks = 0;
    for (int round = 0; round < 300; ++round) {
        DataPoints p;
        const int n = random(40);
        // About two rounds in three have times that stay or rise by 0 to 3 minutes a step. In the
        // others a step runs from -3 to +3 minutes, so the two versions must agree on unsorted
        // times too.
        const bool sorted = random(3) != 0;
        double time = jd(10, 0);
        for (int i = 0; i < n; ++i) {
            time += (sorted ? random(4) : random(7) - 3) / 1440.0;
            // About one time in 25 is NaN, for which comparisons are false, so both versions must
            // pass over it in the same way.
            p.times.append(random(25) == 0 ? std::numeric_limits<double>::quiet_NaN() : plotTime(time));
            p.values.append(i);
        }
        QVector<std::pair<double, double>> activities;
        double at = jd(9, 58);
        for (int a = random(12); a > 0; --a) {
            // About one entrance in six is set back by 0.01 of a day, 14.4 minutes, so that some
            // intervals overlap and middles can run backwards.
            const double entrance = at + random(5) / 1440.0 - (random(6) == 0 ? 0.01 : 0.0);
            const double exit = entrance + random(4) / 1440.0;
            activities.append({entrance, exit});
            at = exit;
        }
        DataPoints expected = p;
        // The converter is passed by reference and may carry something from call to call, so each
        // version gets its own.
        PlotTimeConverter t1;
        PlotTimeConverter t2;
        referenceGaps(expected, activities, t1);
        insertActivityGaps(p, activities, t2);
        ASSERT_EQ(p.times.size(), expected.times.size()) << round;
        // Adds 1 for a round in which at least one break was inserted, however many there were.
        roundsWithBreaks += p.times.size() > n;
        for (int i = 0; i < p.times.size(); ++i) {
            const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
            ASSERT_TRUE(same(p.times[i], expected.times[i]) && same(p.values[i], expected.values[i]))
                << "round " << round << " point " << i;
        }
    }
    // Guards the test itself: if hardly a round had a break, the two versions would agree without
    // having shown anything.
    EXPECT_GT(roundsWithBreaks, 50);
}

TEST_F(SqlDataSourceTest, FetchBreaksAtActivityGaps)
{
    Recording r(file());
    QVector<Recording::State> states;
    for (int m = 0; m < 4; ++m)
        states.append({jd(10, m), jd(10, m, 50), double(m)});
    r.addStateTable(QStringLiteral("s"), states);
    r.addActivity(jd(9, 0), jd(10, 1, 52));
    r.addActivity(jd(10, 1, 56), jd(11, 0));
    DataSourcePtr source = createDataSource(file());
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 10));
    ASSERT_TRUE(points);
    // Four states give eight points. The activity pauses from 10:01:52 to 10:01:56, and its
    // middle, 10:01:54, falls between the exit of state 1 at 10:01:50 and the entrance of state 2
    // at 10:02. So the break is the ninth value and has index 4. The 10 s between the other states
    // add none.
    ASSERT_EQ(points->values.size(), 9);
    EXPECT_TRUE(std::isnan(points->values[4]));
    EXPECT_EQ(points->times[4], plotTime((jd(10, 1, 52) + jd(10, 1, 56)) * 0.5));
}

class ClockChangeFetch : public SqlDataSourceTest, public ::testing::WithParamInterface<test::ClockChange> {};

// Around the hour the clocks skip or repeat, levels stay in time order, and
// a recorder pause across the change still breaks the curve.
TEST_P(ClockChangeFetch, KeepsOrderAndBreaksAtPauses)
{
    const test::ClockChange night = GetParam();
    test::ZoneGuard zone(night.zone);
    // Minutes are counted from one hour before the change, so wall(0) starts that hour and
    // wall(60) is the change.
    const QTime hourStart = night.change.addSecs(-3600);
    auto wall = [&](int minutes) { return test::wallClock(night.date, hourStart, minutes); };
    // Each level ends where the next begins, so a time moved the wrong way by the clock change
    // would put the points out of order.
    const QVector<Recording::State> levels{{wall(-60), wall(0), 1.0}, {wall(0), wall(30), 2.0}, {wall(30), wall(120), 3.0}};
    {
        Recording r(file(QStringLiteral("levels.sqlite")));
        r.addStateTable(QStringLiteral("s"), levels);
        r.addActivity(wall(-120), wall(180));
    }
    {
        // The pause's middle lies in the hour; recording resumes right at
        // the change.
        Recording r(file(QStringLiteral("pause.sqlite")));
        r.addStateTable(QStringLiteral("s"), {{wall(-60), wall(-30), 1.0}, {wall(60), wall(120), 2.0}});
        // The recorder pauses from minute -30 to minute 60, so the middle is at (-30 + 60) / 2 =
        // 15, a quarter of an hour into the hour before the change.
        r.addActivity(wall(-120), wall(-30));
        r.addActivity(wall(60), wall(180));
    }

    DataSourcePtr source = createDataSource(file(QStringLiteral("levels.sqlite")));
    auto [request, points] = fetchWindow(*source, wall(-90), wall(150));
    ASSERT_TRUE(points);
    EXPECT_EQ(points->values, (QVector<double>{1, 1, 2, 2, 3, 3}));
    EXPECT_TRUE(std::is_sorted(points->times.begin(), points->times.end())) << night.zone;

    source = createDataSource(file(QStringLiteral("pause.sqlite")));
    std::tie(request, points) = fetchWindow(*source, wall(-90), wall(150));
    ASSERT_TRUE(points);
    // Two states give four points and the pause one break, which has index 2. The strict
    // comparisons below make sure that it does not share its time with either neighbour.
    ASSERT_EQ(points->values.size(), 5) << night.zone;
    EXPECT_TRUE(std::isnan(points->values[2]));
    EXPECT_TRUE(std::is_sorted(points->times.begin(), points->times.end()));
    EXPECT_LT(points->times[1], points->times[2]);
    EXPECT_LT(points->times[2], points->times[3]);
}

INSTANTIATE_TEST_SUITE_P(TwoZones, ClockChangeFetch, ::testing::ValuesIn(test::clockChanges));

TEST_F(SqlDataSourceTest, ProgressCountsTheTables)
{
    Recording r(file());
    for (int i = 0; i < 7; ++i)
        r.addStateTable(QStringLiteral("s%1").arg(i), {{jd(10, i), jd(10, i + 1), double(i)}});
    DataSourcePtr source = createDataSource(file());
    std::pair<RequestPtr, DataPointsPtr> answer;
    const QVector<int> progress =
        progressOf(*source, [&] { answer = fetchWindow(*source, jd(10, 0), jd(10, 10)); });
    // The values match i * 90 / 7 rounded down for tables 0 to 6, with 100 at the end: the third
    // table, i = 2, gives 180 / 7 = 25. The last tenth is left for the end, so 100 is not reported
    // while tables are still being read.
    EXPECT_EQ(progress, (QVector<int>{0, 12, 25, 38, 51, 64, 77, 100}));
    ASSERT_TRUE(answer.second);
    EXPECT_EQ(answer.second->values.size(), 14);
}

TEST_F(SqlDataSourceTest, NoOverlappingTableAnswersEmptyPoints)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    std::pair<RequestPtr, DataPointsPtr> answer;
    const QVector<int> progress = progressOf(*source, [&] { answer = fetchWindow(*source, jd(12, 0), jd(12, 10)); });
    // The recording ends at 10:20, so no table meets a window from 12:00 and 100 is the one value
    // reported.
    EXPECT_EQ(progress, QVector<int>{100});
    ASSERT_TRUE(answer.second);
    // Empty but not null: the window was read and holds nothing, so the curve may be cleared. A
    // null answer would leave the old curve standing.
    EXPECT_TRUE(answer.second->values.isEmpty());
    EXPECT_EQ(answer.first->state.load(), Request::Done);
    auto *sql = qobject_cast<SqlDataSource *>(source.data());
    // A window without data is remembered like any other. Ten minutes are longer than the smallest
    // window of one minute, so it is not widened.
    EXPECT_EQ(sql->lastBegin(), jd(12, 0));
    EXPECT_EQ(sql->lastEnd(), jd(12, 10));
}

TEST_F(SqlDataSourceTest, WindowInsideTheLastRawWindowIsNotReadAgain)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    auto [first, firstPoints] = fetchWindow(*source, jd(10, 0), jd(10, 12));
    ASSERT_TRUE(firstPoints);

    std::pair<RequestPtr, DataPointsPtr> inside;
    QVector<int> progress = progressOf(*source, [&] { inside = fetchWindow(*source, jd(10, 3), jd(10, 9)); });
    EXPECT_EQ(progress, QVector<int>{100});
    EXPECT_EQ(inside.first->state.load(), Request::Done);
    // Done without points tells the caller that the curve already holds this stretch. The window
    // lies within the one read before, and both are short enough for raw states.
    EXPECT_FALSE(inside.second);

    // Ends at 10:13, one minute past the window read first, so the earlier points no longer cover
    // it.
    auto [beyond, beyondPoints] = fetchWindow(*source, jd(10, 3), jd(10, 13));
    ASSERT_TRUE(beyondPoints);
    EXPECT_FALSE(beyondPoints->values.isEmpty());
}

TEST_F(SqlDataSourceTest, TableNamesAreQuotedIdentifiers)
{
    Recording r(file());
    // The name is t"1. Unless the quote is doubled when the table is read, it would end the name
    // early and break the statement.
    r.addStateTable(QStringLiteral("t\"1"), {{jd(10, 0), jd(10, 1), 3.0}});
    DataSourcePtr source = createDataSource(file());
    auto [request, points] = fetchWindow(*source, jd(9, 59), jd(10, 2));
    ASSERT_TRUE(points);
    EXPECT_EQ(points->values, (QVector<double>{3.0, 3.0}));
    EXPECT_EQ(quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST_F(SqlDataSourceTest, MissingTableFailsTheFetch)
{
    Recording r(file());
    // Names a table that does not exist. The times are written with 17 significant digits, enough
    // for a double to come back exactly from its text.
    r.exec(QStringLiteral("INSERT INTO ScopeStateHistoryDirectory VALUES ('gone', %1, %2)")
               .arg(jd(10, 0), 0, 'g', 17)
               .arg(jd(10, 5), 0, 'g', 17));
    DataSourcePtr source = createDataSource(file());
    LogCapture log;
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 5));
    ASSERT_TRUE(request);
    EXPECT_FALSE(points);
    // A failed fetch leaves its request Running: it was neither answered nor cancelled.
    EXPECT_EQ(request->state.load(), Request::Running);
    bool logged = false;
    // SQLite's own reason stands in the middle of the line, so the start, the table's name and the
    // statement at the end are checked apart.
    for (const QString &line : log.lines())
        logged |= line.startsWith(QStringLiteral("SQL query failed: ")) && line.contains(QStringLiteral("gone")) &&
                  line.endsWith(QStringLiteral("FROM \"gone\" WHERE entranceTs < ? AND exitTs > ? "
                                                 "ORDER BY entranceTs, exitTs"));
    EXPECT_TRUE(logged) << log.lines().join('\n').toStdString();
}

TEST_F(SqlDataSourceTest, ValueRangeFollowsFetchedValues)
{
    Recording r(file());
    // SQLite has no NaN and stores the middle state's value as NULL, so the fetch has to turn it
    // back into a gap.
    r.addStateTable(QStringLiteral("s"), {{jd(10, 0), jd(10, 1), 3.0},
                                          {jd(10, 1), jd(10, 2), std::numeric_limits<double>::quiet_NaN()},
                                          {jd(10, 2), jd(10, 3), -2.0}});
    DataSourcePtr source = createDataSource(file());
    // Before the first fetch there are no values to go by, and the range is 0 to 1 instead.
    EXPECT_EQ(source->valueRange(-1, -1), std::make_pair(0.0, 1.0));
    auto [request, points] = fetchWindow(*source, jd(10, 0), jd(10, 3));
    ASSERT_TRUE(points);
    // The stored NaN comes back as NaN, not as the driver's 0.0.
    EXPECT_TRUE(std::isnan(points->values[2]));
    // The range covers 3 and -2. The NaN between them is passed over, since letting it into a
    // minimum or maximum could spoil both.
    EXPECT_EQ(source->valueRange(-1, -1), std::make_pair(-2.0, 3.0));
    EXPECT_EQ(source->valueRange(jd(10, 0), jd(10, 3)), std::make_pair(0.0, 1.0));
}

TEST_F(SqlDataSourceTest, NewerRequestCancelsTheQueuedOne)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    auto first = RequestPtr::create(jd(10, 0), jd(10, 5));
    auto second = RequestPtr::create(jd(10, 5), jd(10, 10));
    source->setRequest(first);
    // The first request has not been fetched yet. The second takes its place, and the first is
    // marked at once, without waiting for a fetch.
    source->setRequest(second);
    EXPECT_EQ(first->state.load(), Request::Cancelled);

    // Two tasks fetch at the same time with a single request queued. Both return that request, but
    // the points must reach the caller once.
    auto a = QtConcurrent::run([&] { return source->fetch(); });
    auto b = QtConcurrent::run([&] { return source->fetch(); });
    const auto ra = a.result();
    const auto rb = b.result();
    EXPECT_EQ(ra.first, second);
    EXPECT_EQ(rb.first, second);
    // The negations turn the pointers into booleans, so unequal means that one is null and the
    // other is not.
    EXPECT_NE(!ra.second, !rb.second) << "exactly one task delivers points";
    EXPECT_EQ(second->state.load(), Request::Done);
}

TEST_F(SqlDataSourceTest, RequestDuringAFetchStopsItBeforeTheNextTable)
{
    Recording r(file());
    // Fifty tables, so that there is plenty left to read when the newer request arrives.
    for (int i = 0; i < 50; ++i)
        r.addStateTable(QStringLiteral("s%1").arg(i), {{jd(10, 0, i), jd(10, 0, i + 1), double(i)}});
    DataSourcePtr source = createDataSource(file());
    auto running = RequestPtr::create(jd(10, 0), jd(10, 5));
    auto newer = RequestPtr::create(jd(10, 1), jd(10, 5));
    QVector<int> progress;
    QObject context;
    QObject::connect(source.data(), &DataSource::progressChanged, &context,
                     [&](RequestPtr request, int p) {
                         progress.append(p);
                         // Runs inside the fetch, at its first progress report. The direct
                         // connection is what puts it there; a queued one would wait for an event
                         // loop that this test does not run. The check of the size makes it happen
                         // once.
                         if (request == running && progress.size() == 1)
                             source->setRequest(newer);
                     },
                     Qt::DirectConnection);
    source->setRequest(running);
    std::pair<RequestPtr, DataPointsPtr> answer;
    QThread *thread = QThread::create([&] { answer = source->fetch(); });
    thread->start();
    // The thread has ended before answer and progress are read, so the test needs no lock for
    // them.
    thread->wait();
    delete thread;
    EXPECT_EQ(answer.first, running);
    EXPECT_FALSE(answer.second);
    EXPECT_EQ(running->state.load(), Request::Cancelled);
    // A second value would mean that the fetch went on to another table after its request was
    // cancelled.
    EXPECT_EQ(progress, QVector<int>{0});
    // The newer request is left in the queue for a later fetch; the one that was stopped does not
    // take it up.
    EXPECT_EQ(newer->state.load(), Request::Pending);
}

TEST_F(SqlDataSourceTest, CancelAllEmptiesTheQueue)
{
    const QString path = minuteStates();
    DataSourcePtr source = createDataSource(path);
    auto request = RequestPtr::create(jd(10, 0), jd(10, 5));
    source->setRequest(request);
    qobject_cast<SqlDataSource *>(source.data())->cancelAll();
    EXPECT_EQ(request->state.load(), Request::Cancelled);
    // With the queue empty the request is null as well, which sets this answer apart from a
    // cancelled or failed fetch, where the request comes back without points.
    const auto answer = source->fetch();
    EXPECT_FALSE(answer.first);
    EXPECT_FALSE(answer.second);
}

} // namespace
} // namespace traceplot

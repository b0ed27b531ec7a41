/*
 * Writes, damages and locks SQLite recording files, so that tests can put real files before the
 * code that reads them. The SQL helpers take a named Qt connection, numbered from a static
 * counter, and drop the name with removeDatabase once the handles and queries on it are gone. A
 * Recording keeps its connection open from constructor to destructor, and its table functions
 * write rows first and then the directory row with their time span. The byte helpers go past
 * SQLite and write to the file itself. Most failures become test failures through ADD_FAILURE,
 * while the constructors of Recording and Fifo throw.
 */
#include "traceplot/tests/Recording.h"

#include "traceplot/JulianDay.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace traceplot::test {

namespace {

// Doubles the quotes inside the name and puts quotes around it, so t"1 becomes "t""1". Names
// cannot be bound as values, so they must stand in the SQL text this way.
QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// The path must not hold these tables yet, as a CREATE TABLE on an existing one fails the test.
// Without a version the whole VersionInfo table is left out.
Recording::Recording(const QString &path, std::optional<int> version)
{
    // The number keeps names apart between recordings open at the same time: addDatabase with a
    // name in use would replace that connection. It is atomic so that threads may make recordings
    // side by side.
    static std::atomic<int> counter{0};
    connection_ = QStringLiteral("test.recording.%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open())
        throw std::runtime_error("cannot create recording");
    // Test files need no durability; this keeps fixtures fast.
    exec(QStringLiteral("PRAGMA synchronous = OFF"));
    // The rollback journal stays in memory, so no -journal file shows up beside the recording
    // while a test has it open.
    exec(QStringLiteral("PRAGMA journal_mode = MEMORY"));
    // Asks whether a version was given, not whether it is nonzero: version 0 still gets its row.
    if (version) {
        exec(QStringLiteral("CREATE TABLE VersionInfo (id INTEGER, version INTEGER)"));
        exec(QStringLiteral("INSERT INTO VersionInfo VALUES (1, %1)").arg(*version));
    }
    exec(QStringLiteral("CREATE TABLE ScopeChannelInfo (channelName TEXT, color INTEGER, channelStyle INTEGER)"));
    exec(QStringLiteral("CREATE TABLE ScopeStateHistoryDirectory (tableName TEXT, entranceTs REAL, exitTs REAL)"));
    exec(QStringLiteral("CREATE TABLE MinuteIntervalHistoryDirectory (tableName TEXT, entranceTs REAL, exitTs REAL)"));
    exec(QStringLiteral("CREATE TABLE ScopeActivityInterval (entranceTs REAL, exitTs REAL)"));
}

Recording::~Recording()
{
    {
        // The handle lives in a block of its own, since removeDatabase must not run while a
        // QSqlDatabase of that connection exists. The false keeps database() from opening the
        // connection anew.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// A failing statement is reported with its text and the function returns as usual, so callers need
// no check and later statements still run.
void Recording::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(statement))
        ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
}

// Adds a row and leaves earlier ones in place. The colour has 64 bits so that values wider than 32
// bits reach the file whole.
void Recording::setChannel(const QString &name, qint64 color, int style)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("INSERT INTO ScopeChannelInfo VALUES (?, ?, ?)"));
    query.addBindValue(name);
    query.addBindValue(color);
    query.addBindValue(style);
    if (!query.exec())
        ADD_FAILURE() << query.lastError().text().toStdString();
}

// Rows go in as the list has them, so a test decides their order in the file. The directory row
// runs from the smallest entrance to the largest exit, or from 0.0 to 0.0 for an empty list.
void Recording::addStateTable(const QString &table, const QVector<State> &states)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    exec(QStringLiteral("CREATE TABLE %1 (entranceTs REAL, exitTs REAL, val REAL)").arg(quoted(table)));
    // One transaction around the rows: without it SQLite would commit each insert on its own,
    // which is slow for thousands of states.
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(quoted(table)));
    // Starts at the largest double so that the first entrance replaces it. Entrances 10:01 and
    // 10:00 give 10:00, whichever comes first.
    double first = std::numeric_limits<double>::max();
    double last = 0.0;
    for (const State &s : states) {
        query.bindValue(0, s.entranceTs);
        query.bindValue(1, s.exitTs);
        query.bindValue(2, s.val);
        if (!query.exec())
            ADD_FAILURE() << query.lastError().text().toStdString();
        first = std::min(first, s.entranceTs);
        last = std::max(last, s.exitTs);
    }
    db.commit();
    addDirectoryRow(QStringLiteral("ScopeStateHistoryDirectory"), table, states.isEmpty() ? 0.0 : first,
                    states.isEmpty() ? 0.0 : last);
}

// The span in the directory is taken from the rows, so the list needs at least one interval.
void Recording::addIntervalTable(const QString &table, const QVector<Interval> &intervals)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    exec(QStringLiteral("CREATE TABLE %1 (entranceTs REAL, entranceVal REAL, exitTs REAL, exitVal REAL, "
                        "minValueTs REAL, minVal REAL, maxValueTs REAL, maxVal REAL)")
             .arg(quoted(table)));
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(quoted(table)));
    double first = std::numeric_limits<double>::max();
    double last = 0.0;
    for (const Interval &i : intervals) {
        // The order here must match the columns of the CREATE TABLE above, as the values are bound
        // by position.
        const double row[] = {i.entranceTs, i.entranceVal, i.exitTs, i.exitVal,
                              i.minValueTs, i.minVal,      i.maxValueTs, i.maxVal};
        for (int c = 0; c < 8; ++c)
            query.bindValue(c, row[c]);
        if (!query.exec())
            ADD_FAILURE() << query.lastError().text().toStdString();
        first = std::min(first, i.entranceTs);
        last = std::max(last, i.exitTs);
    }
    db.commit();
    addDirectoryRow(QStringLiteral("MinuteIntervalHistoryDirectory"), table, first, last);
}

// The directory's name goes into the text, being one of two fixed names, while the table's name is
// bound as a value and so is stored without quotes around it.
void Recording::addDirectoryRow(const QString &directory, const QString &table, double first, double last)
{
    QSqlQuery dir(QSqlDatabase::database(connection_, false));
    dir.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(directory));
    dir.addBindValue(table);
    dir.addBindValue(first);
    dir.addBindValue(last);
    if (!dir.exec())
        ADD_FAILURE() << dir.lastError().text().toStdString();
}

void Recording::addActivity(double entranceTs, double exitTs)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("INSERT INTO ScopeActivityInterval VALUES (?, ?)"));
    query.addBindValue(entranceTs);
    query.addBindValue(exitTs);
    if (!query.exec())
        ADD_FAILURE() << query.lastError().text().toStdString();
}

namespace {

// SQLite keeps the page size at byte 16 of the file, high byte first: 0x10 0x00 is 4096. 65536
// does not fit two bytes and is stored as 1.
int pageSize(QFile &file)
{
    file.seek(16);
    const QByteArray size = file.read(2);
    // Without the casts a byte from 0x80 up could count as negative where char is signed, and 0x80
    // 0x00 would not give 32768.
    const int value = (static_cast<unsigned char>(size[0]) << 8) | static_cast<unsigned char>(size[1]);
    return value == 1 ? 65536 : value;
}

// Gives the first column of the first row, or -1 with a test failure when the open, the statement
// or the row fails.
int readInt(const QString &path, const QString &statement)
{
    static std::atomic<int> counter{0};
    const QString connection = QStringLiteral("test.reader.%1").arg(++counter);
    int value = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(statement) && query.next())
            value = query.value(0).toInt();
        else
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(connection);
    return value;
}

} // namespace

void execOn(const QString &path, const QStringList &statements)
{
    static std::atomic<int> counter{0};
    const QString connection = QStringLiteral("test.changer.%1").arg(++counter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            ADD_FAILURE() << "cannot open " << path.toStdString();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            if (!query.exec(statement))
                ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(connection);
}

// Keeps the front part of the file, with fractions of a byte dropped: share 0.5 of 40960 bytes
// leaves 20480. The cut need not fall on the edge of a page.
void cutRecording(const QString &path, double share)
{
    QFile file(path);
    if (!file.resize(static_cast<qint64>(static_cast<double>(file.size()) * share)))
        ADD_FAILURE() << "cannot cut " << path.toStdString();
}

// Both ends count, so 3 to 6 overwrites four pages.
void overwritePages(const QString &path, int first, int last)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return;
    }
    // Read before the loop, because the size stands in page 1, which the loop may overwrite.
    const int size = pageSize(file);
    const QByteArray junk(size, '\x5A');
    for (int page = first; page <= last; ++page) {
        // Pages count from 1, so with 4096 bytes a page, page 3 starts at byte 8192.
        file.seek(static_cast<qint64>(page - 1) * size);
        file.write(junk);
    }
}

// The name goes into a quoted SQL string as it is, so it must hold no single quote.
int rootPage(const QString &path, const QString &table)
{
    return readInt(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(table));
}

int pageCount(const QString &path)
{
    return readInt(path, QStringLiteral("PRAGMA page_count"));
}

// State shared by the test's thread and the watchdog's. The mutex guards stopping; released is
// atomic because Fifo::released() reads it without the mutex. The path and the deadline are set
// before the thread starts.
struct Fifo::Watchdog {
    QByteArray path;
    int deadlineMs;
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::atomic<bool> released{false};
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives up the mutex, so ~Fifo can set stopping meanwhile. True means stopped
        // before the deadline, and no reader is touched.
        if (stop.wait_for(lock, std::chrono::milliseconds(deadlineMs), [this] { return stopping; }))
            return;
        // A reader waiting on the FIFO is let go by a writer's open, which
        // without waiting succeeds only while a reader is there.
        while (!stop.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping; })) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // The close that follows gives the reader an end of file. The loop goes on, as a
                // reader may open the FIFO again.
                released = true;
                ::close(fd);
            }
        }
    }
};

Fifo::Fifo(const QString &path, int deadlineMs) : watchdog_(std::make_unique<Watchdog>())
{
    watchdog_->path = QFile::encodeName(path);
    watchdog_->deadlineMs = deadlineMs;
    // The FIFO is made before the thread starts, so a failure here throws with no thread left to
    // join.
    if (::mkfifo(watchdog_->path.constData(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO");
    // The plain pointer stays good for the thread's life, because ~Fifo joins the thread before
    // watchdog_ is freed.
    watchdog_->thread = std::thread([w = watchdog_.get()] { w->run(); });
}

Fifo::~Fifo()
{
    {
        // Setting the flag under the mutex keeps the thread from missing the notification between
        // its look at stopping and its sleep.
        std::lock_guard<std::mutex> lock(watchdog_->mutex);
        watchdog_->stopping = true;
    }
    watchdog_->stop.notify_all();
    // A std::thread destroyed without a join would end the program.
    watchdog_->thread.join();
}

bool Fifo::released() const
{
    return watchdog_->released;
}

// Hours run to 23, minutes and seconds to 59, as QTime is invalid beyond them. Longer spans are
// made by adding days or fractions of a day to the result.
double jd(int hour, int minute, int second, int msec)
{
    return julianDayFromDateTime(QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second, msec)));
}

// BEGIN EXCLUSIVE takes the lock at once instead of at the first write. Qt keeps the connection
// under its name after the local handle goes, and with it the lock.
WriterLock::WriterLock(const QString &path)
{
    static std::atomic<int> counter{0};
    connection_ = QStringLiteral("test.writer.%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    QSqlQuery query(db);
    if (!db.open() || !query.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        ADD_FAILURE() << "cannot lock " << path.toStdString() << ": " << query.lastError().text().toStdString();
}

WriterLock::~WriterLock()
{
    release();
    QSqlDatabase::removeDatabase(connection_);
}

// Does nothing once the connection is closed, so the destructor may call it again after a test has
// released the lock early.
void WriterLock::release()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (db.isOpen()) {
        QSqlQuery(db).exec(QStringLiteral("COMMIT"));
        db.close();
    }
}

} // namespace traceplot::test

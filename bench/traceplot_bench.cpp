// Times one recording fetch per span class against the sqlite3 command-line
// shell running the same statements on the same file, in the same run.
#include "traceplot/JulianDay.h"
#include "traceplot/SqlDataSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>

using namespace traceplot;

namespace {

// Builds a synthetic recording and compares two ways of reading four windows of it. writeRecording
// fills data tables and the directory tables that name them with their time bounds; peerScript
// reads such a directory to list the statements a window needs. For a window, main makes that
// script first, outside the timing, then runs timeFetch and timePeer in turn for three rounds and
// keeps the smallest time of either side. Times are Julian days, so steps are fractions of a day.
constexpr double start = 2460436.5; // 2024-05-06 00:00
// A double near 2460436.5 resolves 2^-31 day, about 0.04 ms, so steps of one millisecond stay
// distinct.
constexpr double ms = 1.0 / 86400000.0;
constexpr double minute = 1.0 / 1440.0;
constexpr int tables = 10;
constexpr int rowsPerTable = 100000;
constexpr int activities = 1000;

// For statements without bound values. A failure prints the statement with the database's reason
// and ends the process with status 1, so callers go on without checking.
void exec(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        std::exit(1);
    }
}

// Table t of a directory holds rows t * rowsPerTable ... one step apart.
void addDirectoryRow(QSqlDatabase &db, const QString &directory, const QString &name, int t, double step)
{
    // The bounds follow from the row numbers: with a step of ms, table 3 starts at row 300000,
    // that is 300 s after start, and ends where table 4 begins.
    const long long first = static_cast<long long>(t) * rowsPerTable;
    // The first arg call fills %1 and %2 together, the later two take the lowest marker left.
    // Seventeen digits bring a double back unchanged when the text is read.
    exec(db, QStringLiteral("INSERT INTO %1 VALUES ('%2', %3, %4)")
                 .arg(directory, name)
                 .arg(start + first * step, 0, 'g', 17)
                 .arg(start + (first + rowsPerTable) * step, 0, 'g', 17));
}

void writeRecording(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
    db.setDatabaseName(path);
    db.open();
    exec(db, QStringLiteral("PRAGMA synchronous = OFF"));
    exec(db, QStringLiteral("CREATE TABLE VersionInfo (id INTEGER, version INTEGER)"));
    exec(db, QStringLiteral("INSERT INTO VersionInfo VALUES (1, 2)"));
    exec(db, QStringLiteral("CREATE TABLE ScopeChannelInfo (channelName TEXT, color INTEGER, channelStyle INTEGER)"));
    exec(db, QStringLiteral("INSERT INTO ScopeChannelInfo VALUES ('bench', 65280, 0)"));
    exec(db, QStringLiteral("CREATE TABLE ScopeStateHistoryDirectory (tableName TEXT, entranceTs REAL, exitTs REAL)"));
    exec(db, QStringLiteral("CREATE TABLE MinuteIntervalHistoryDirectory (tableName TEXT, entranceTs REAL, exitTs REAL)"));
    exec(db, QStringLiteral("CREATE TABLE ScopeActivityInterval (entranceTs REAL, exitTs REAL)"));
    // One transaction spans all the rows; otherwise SQLite would commit after every single insert.
    db.transaction();
    for (int t = 0; t < tables; ++t) {
        const QString name = QStringLiteral("state_%1").arg(t);
        exec(db, QStringLiteral("CREATE TABLE %1 (entranceTs REAL, exitTs REAL, val REAL)").arg(name));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(name));
        for (int i = 0; i < rowsPerTable; ++i) {
            const long long n = static_cast<long long>(t) * rowsPerTable + i;
            q.bindValue(0, start + n * ms);
            q.bindValue(1, start + (n + 1) * ms);
            // The product reaches about 7.9e9, beyond 32 bits, hence the long long. As 7919 shares
            // no factor with 1000, any 1000 rows in a row take all values from 0.0 to 99.9; row 1
            // gets 91.9, row 2 gets 83.8.
            q.bindValue(2, static_cast<double>((n * 7919) % 1000) / 10.0);
            q.exec();
        }
        addDirectoryRow(db, QStringLiteral("ScopeStateHistoryDirectory"), name, t, ms);
    }
    for (int t = 0; t < tables; ++t) {
        const QString name = QStringLiteral("minute_%1").arg(t);
        exec(db, QStringLiteral("CREATE TABLE %1 (entranceTs REAL, entranceVal REAL, exitTs REAL, exitVal REAL, "
                                "minValueTs REAL, minVal REAL, maxValueTs REAL, maxVal REAL)")
                     .arg(name));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(name));
        for (int i = 0; i < rowsPerTable; ++i) {
            const long long n = static_cast<long long>(t) * rowsPerTable + i;
            const double b = start + n * minute;
            const double v = static_cast<double>((n * 7919) % 1000) / 10.0;
            q.bindValue(0, b);
            q.bindValue(1, v);
            q.bindValue(2, b + minute);
            q.bindValue(3, v + 1);
            q.bindValue(4, b + minute / 3);
            q.bindValue(5, v - 5);
            q.bindValue(6, b + minute / 2);
            q.bindValue(7, v + 5);
            q.exec();
        }
        addDirectoryRow(db, QStringLiteral("MinuteIntervalHistoryDirectory"), name, t, minute);
    }
    // One activity interval per second of the states, each followed by a
    // short pause.
    const double second = 1000 * ms;
    for (int i = 0; i < activities; ++i)
        exec(db, QStringLiteral("INSERT INTO ScopeActivityInterval VALUES (%1, %2)")
                     .arg(start + i * second, 0, 'g', 17)
                     .arg(start + (i + 0.9) * second, 0, 'g', 17));
    db.commit();
    db.close();
    // removeDatabase wants no handle left on the connection. The queries ended with their loop
    // bodies, and this assignment drops the last handle.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
}

QString literal(const QVariant &v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v.toDouble());
    return QString::fromLatin1(buffer);
}

QString withLiterals(QString statement, const QVariantList &values)
{
    // The first '?' left is replaced, and a number brings in no new one, so the values must come
    // in the order of the placeholders and match their count.
    for (const QVariant &v : values)
        statement.replace(statement.indexOf(QLatin1Char('?')), 1, literal(v));
    return statement + QStringLiteral(";\n");
}

// The statements one fetch runs, as a script for the shell.
QString peerScript(const QString &path, double begin, double end)
{
    double b = begin;
    double e = end;
    const int cls = SqlDataSource::spanClass(e - b);
    QString script = withLiterals(SqlDataSource::directoryStatement(cls), {e, b});
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lister"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    db.setDatabaseName(path);
    db.open();
    {
        // The query has a block of its own so that it is gone before the connection is closed and
        // removed.
        QSqlQuery q(db);
        q.prepare(SqlDataSource::directoryStatement(cls));
        q.addBindValue(e);
        q.addBindValue(b);
        q.exec();
        while (q.next()) {
            const auto s = SqlDataSource::tableStatement(q.value(0).toString(), b, e);
            script += withLiterals(s.text, s.values);
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lister"));
    script += withLiterals(SqlDataSource::activityStatement(), {e, b});
    return script;
}

double timePeer(const QString &path, const QString &script)
{
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    // The clock covers the shell's start, its opening of the file and its exit, not just the
    // statements.
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path});
    shell.waitForStarted();
    shell.write(script.toUtf8());
    // End of input is what makes the shell quit; without it the unlimited wait below would not
    // return.
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

double timeFetch(SqlDataSource &source, double begin, double end, int &points)
{
    auto request = RequestPtr::create(begin, end);
    QElapsedTimer timer;
    timer.start();
    source.setRequest(request);
    const auto answer = source.fetch();
    // The clock is read while answer is still alive, so freeing the points is not counted.
    const double seconds = timer.nsecsElapsed() / 1e9;
    points = answer.second ? answer.second->values.size() : -1;
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // traceplot_bench [recording]: a given file is written once and reused.
    QTemporaryDir dir;
    // Without an argument the file lies in the temporary folder, is written anew and goes away
    // with dir.
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath(QStringLiteral("bench.sqlite"));
    if (!QFile::exists(path)) {
        std::printf("writing the recording...\n");
        writeRecording(path);
    }
    // A prefix of the case names, for example "class 2", limits the run to the cases that begin
    // with it.
    const QByteArray only = qgetenv("TRACEPLOT_BENCH_ONLY");

    struct Case {
        const char *name;
        double begin;
        double end;
    };
    const double statesEnd = start + tables * rowsPerTable * ms;
    // The states last 1000 s, so the first window, from 50 s to 950 s, touches all ten state
    // tables; the 1e-9 day taken off keeps it just under 15 minutes. The 28 days from day 100 span
    // rows 144000 to 184320, within minute_1 alone. All minute intervals together last about 694
    // days.
    const Case cases[] = {
        {"class 0: 15 minutes of states", start + 50000 * ms, start + 50000 * ms + 900000 * ms - 1e-9},
        {"class 1: all states", start, statesEnd},
        {"class 2: 28 days of minute intervals", start + 100, start + 128},
        {"class 3: all minute intervals", start, start + tables * rowsPerTable * minute},
    };
    bool allMet = true;
    std::printf("%-40s %10s %10s %8s %9s\n", "fetch", "ours [s]", "peer [s]", "ratio", "points");
    for (const Case &c : cases) {
        if (!only.isEmpty() && !QByteArray(c.name).startsWith(only))
            continue;
        const QString script = peerScript(path, c.begin, c.end);
        double ours = 1e9;
        double peer = 1e9;
        int points = 0;
        for (int round = 0; round < 3; ++round) {
            // A fresh source each time: the last window would otherwise be reused.
            SqlDataSource source(path);
            ours = std::min(ours, timeFetch(source, c.begin, c.end, points));
            peer = std::min(peer, timePeer(path, script));
        }
        const double ratio = ours / peer;
        // A fetch of 0.55 s against 0.50 s gives 1.10 and passes. Skipped cases do not count, and
        // a miss changes only the printed line, not the exit status.
        allMet &= ratio <= 1.2;
        std::printf("%-40s %10.3f %10.3f %8.2f %9d\n", c.name, ours, peer, ratio, points);
    }
    std::printf("target (each ratio at most 1.2): %s\n", allMet ? "met" : "missed");
    return 0;
}

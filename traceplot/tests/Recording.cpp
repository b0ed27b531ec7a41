#include "traceplot/tests/Recording.h"

#include "traceplot/JulianDay.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace traceplot::test {

namespace {

QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

Recording::Recording(const QString &path, std::optional<int> version)
{
    static std::atomic<int> counter{0};
    connection_ = QStringLiteral("test.recording.%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open())
        throw std::runtime_error("cannot create recording");
    // Test files need no durability; this keeps fixtures fast.
    exec(QStringLiteral("PRAGMA synchronous = OFF"));
    exec(QStringLiteral("PRAGMA journal_mode = MEMORY"));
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
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

void Recording::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(statement))
        ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
}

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

void Recording::addStateTable(const QString &table, const QVector<State> &states)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    exec(QStringLiteral("CREATE TABLE %1 (entranceTs REAL, exitTs REAL, val REAL)").arg(quoted(table)));
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(quoted(table)));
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

double jd(int hour, int minute, int second, int msec)
{
    return julianDayFromDateTime(QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second, msec)));
}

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

void WriterLock::release()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (db.isOpen()) {
        QSqlQuery(db).exec(QStringLiteral("COMMIT"));
        db.close();
    }
}

} // namespace traceplot::test

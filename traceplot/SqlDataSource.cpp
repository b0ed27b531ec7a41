#include "traceplot/SqlDataSource.h"

#include "traceplot/Log.h"
#include "traceplot/SqliteFiles.h"

#include "qtsupport/core/QtPath.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

namespace traceplot {

namespace {

constexpr double oneMinute = 0.0006944444444444445;
constexpr double halfMinute = 0.00034722222222222224;
constexpr double twoMinutes = 0.001388888888888889;
constexpr double fifteenMinutes = 0.010416666666666666;
constexpr double framesPerSpan = 0.0009765625;
constexpr double tableProgressShare = 90.0;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Read-only. A file another program holds locked is waited for about as long
// as a writer's commit takes, not the driver's 5 s a statement.
const QString connectOptions = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=200");

// SQLite asks every this many steps of a statement whether to go on.
constexpr int progressSteps = 1000;
// The statements of an open run on the GUI thread: all together may take
// this long, so no recording holds the window.
std::chrono::milliseconds openBound(3000);

// The longest text or blob a statement may read or make. A recording's texts
// (channel and table names) are far shorter; a crafted one cannot have a
// statement build gigabytes.
constexpr int longestValue = 1 << 20;

sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(handle.constData());
    return nullptr;
}

// A fetch's statement ends once its request no longer runs: a newer window
// replaced it or the window closes.
int requestEnded(void *request)
{
    return static_cast<const Request *>(request)->state.load() != Request::Running;
}

int pastDeadline(void *deadline)
{
    return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point *>(deadline);
}

QString nextConnectionName()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("traceplot.source.%1").arg(++counter);
}

// A NaN stored through SQLite comes back as NULL; it stays NaN here rather
// than the driver's 0.0, so a recorded gap never becomes a value. An
// infinity is drawn nowhere: it is a gap as well.
double readDouble(const QVariant &value)
{
    if (value.isNull())
        return nan;
    const double v = value.toDouble();
    return std::isfinite(v) ? v : nan;
}

// A value column as the frame summaries take it: an infinity is NULL, as a
// stored NaN is, so min() and max() pass over it as over a gap (9e999 is
// SQLite's infinity).
QString finiteColumn(const char *column)
{
    return QStringLiteral("CASE WHEN %1 > -9e999 AND %1 < 9e999 THEN %1 END").arg(QLatin1String(column));
}

QString boundValuesText(const QVariantList &values)
{
    QString text;
    for (const QVariant &v : values) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QString::number(v.toDouble(), 'g', 16);
    }
    return text;
}

// SQLite's primary result code of a failed statement, extended codes
// included; -1 for an error without one.
int primaryCode(const QSqlError &error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    return number ? code & 0xFF : -1;
}

// Another connection holds the file.
bool isLocked(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// The file itself cannot be read as a database: cut short, pages
// overwritten, not a database at all, or failing to read; or it cannot be
// read without writing (a journal a killed writer left, a WAL recording
// whose index is missing where the viewer may not write); or reading it
// was ended as taking too long.
bool isUnreadable(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR || code == SQLITE_CANTOPEN ||
           code == SQLITE_READONLY || code == SQLITE_INTERRUPT || code == SQLITE_TOOBIG;
}

// What every connection of the viewer holds to.
void limitConnection(sqlite3 *handle)
{
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, longestValue);
}

// What the last failure said on this thread, without its path: a fetch
// that fails shows it in the channel's row.
thread_local QString lastFailure;

// One failure line: what went wrong, then, where one is given, the path.
void sayFailure(const QString &what, const QString &path = QString())
{
    lastFailure = what;
    logLine(path.isNull() ? what : what + QStringLiteral(": ") + qtsupport::printablePathQString(path));
}

void logUnreadable(const QString &path, const QString &why)
{
    sayFailure(QStringLiteral("Recording unreadable (") + why + QLatin1Char(')'), path);
}

// The guard's refusals on this thread before the connection in use was
// opened (an open and a fetch each use one connection on one thread).
thread_local unsigned refusedBeforeConnection = 0;

QString refusalText()
{
    return QString::fromStdString(lastRefusedSqliteOpen());
}

// A file locked or unreadable is said with its path and why, once. Where
// the guard refused one of the recording's files, its why is the why.
void logUnusable(const QString &path, const QSqlError &error)
{
    if (refusedSqliteOpens() != refusedBeforeConnection)
        logUnreadable(path, refusalText());
    else if (isLocked(error))
        sayFailure(QStringLiteral("Recording locked by another program (") + error.databaseText() + QLatin1Char(')'),
                   path);
    else if (primaryCode(error) == SQLITE_INTERRUPT)
        sayFailure(QStringLiteral("Recording took too long to read (more than %1 s; a very large recording or a slow "
                                  "disk may take that long)")
                       .arg(openBound.count() / 1000.0),
                   path);
    else
        logUnreadable(path, error.databaseText());
}

// An open that failed: for a file that is no regular file, why.
void logFailedOpen(const QString &path, unsigned refusedBefore)
{
    if (refusedSqliteOpens() != refusedBefore)
        logUnreadable(path, refusalText());
    else
        sayFailure(QStringLiteral("Failed to open a databse"), path);
}

void logFailedQuery(const QSqlQuery &query, const QString &statement, const QString &path)
{
    const QSqlError error = query.lastError();
    if (isLocked(error) || isUnreadable(error) || refusedSqliteOpens() != refusedBeforeConnection)
        logUnusable(path, error);
    else
        sayFailure(QStringLiteral("SQL query failed: ") + error.text() + QLatin1Char(' ') + statement);
}

// The read-only connection of one fetch: opened on the fetch's thread and
// closed and removed before the fetch returns.
class FetchConnection {
public:
    FetchConnection(const QString &name, const QString &path, Request &request) : name_(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setConnectOptions(connectOptions);
        db.setDatabaseName(path);
        const unsigned refused = refusedSqliteOpens();
        refusedBeforeConnection = refused;
        open_ = db.open();
        if (!open_)
            logFailedOpen(path, refused);
        else if (sqlite3 *handle = handleOf(db)) {
            limitConnection(handle);
            sqlite3_progress_handler(handle, progressSteps, &requestEnded, &request);
        }
    }
    ~FetchConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    FetchConnection(const FetchConnection &) = delete;
    FetchConnection &operator=(const FetchConnection &) = delete;

    bool isOpen() const { return open_; }

private:
    QString name_;
    bool open_ = false;
};

// Nothing is ever written: every way out of a fetch rolls back.
class ReadTransaction {
public:
    explicit ReadTransaction(QSqlDatabase &db) : db_(db) { db_.transaction(); }
    ~ReadTransaction() { db_.rollback(); }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    QSqlDatabase &db_;
};

} // namespace

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::chrono::milliseconds SqlDataSource::setOpenBound(std::chrono::milliseconds bound)
{
    return std::exchange(openBound, bound);
}

DataSourcePtr SqlDataSource::open(const QString &path)
{
    auto *raw = new SqlDataSource(path);
    DataSourcePtr holder = makeDataSourcePtr(raw);
    if (!raw->database_.isOpen())
        return {};
    const bool usable = raw->checkVersion();
    if (usable) {
        QSqlQuery pragma(raw->database_);
        if (!pragma.exec(QStringLiteral("PRAGMA temp_store = 0"))) {
            logLine(QStringLiteral("SQL query failed"));
            return {};
        }
        raw->readTimeSpan();
    }
    // Half a description is no channel: a file locked or unreadable is not
    // loaded.
    if (raw->failure_.isValid()) {
        logUnusable(path, raw->failure_);
        return {};
    }
    if (!raw->refusal_.isEmpty()) {
        logUnreadable(path, raw->refusal_);
        return {};
    }
    return usable ? holder : DataSourcePtr();
}

SqlDataSource::SqlDataSource(const QString &path)
    : DataSource(path), connectionName_(nextConnectionName()), lastBegin_(nan), lastEnd_(nan), beginTime_(nan),
      endTime_(nan)
{
    openDatabase();
    const bool open = database_.isOpen();
    if (!open)
        color_ = QColor();
    if (open) {
        QSqlQuery query(database_);
        // A view (a recursive one never ends) or a virtual table is nothing
        // a recorder writes: only plain tables are read.
        if (describe(query, QStringLiteral("SELECT name, type FROM pragma_table_list "
                                           "WHERE schema = 'main' AND type NOT IN ('table', 'shadow') LIMIT 1")) &&
            query.next())
            refusal_ = query.value(0).toString() + QStringLiteral(" is a ") + query.value(1).toString() +
                       QStringLiteral(", not a plain table");
        query.finish();
        // Nor is a generated column: its expression runs on every read.
        if (describe(query, QStringLiteral("SELECT t.name, c.name FROM pragma_table_list AS t "
                                           "JOIN pragma_table_xinfo(t.name, t.schema) AS c "
                                           "WHERE t.schema = 'main' AND c.hidden IN (2, 3) LIMIT 1")) &&
            query.next())
            refusal_ = query.value(0).toString() + QLatin1Char('.') + query.value(1).toString() +
                       QStringLiteral(" is a generated column, which no recorder writes");
        query.finish();
        if (describe(query, QStringLiteral("SELECT channelName FROM ScopeChannelInfo")) && query.next())
            name_ = query.value(0).toString();
        query.finish();
        if (describe(query, QStringLiteral("SELECT color FROM ScopeChannelInfo")) && query.next()) {
            const quint64 c = static_cast<quint64>(query.value(0).toLongLong());
            color_ = QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                            static_cast<int>((c >> 16) & 0xFF));
        } else {
            color_ = QColor(Qt::white);
        }
        query.finish();
        if (describe(query, QStringLiteral("SELECT channelStyle FROM ScopeChannelInfo")) && query.next())
            style_ = query.value(0).toInt();
    }
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SqlDataSource::cancelAll);
}

SqlDataSource::~SqlDataSource()
{
    database_.close();
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

void SqlDataSource::openDatabase()
{
    guardSqliteOpens();
    database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    database_.setConnectOptions(connectOptions);
    database_.setDatabaseName(path_);
    const unsigned refused = refusedSqliteOpens();
    refusedBeforeConnection = refused;
    if (!database_.open()) {
        logFailedOpen(path_, refused);
        return;
    }
    openDeadline_ = std::chrono::steady_clock::now() + openBound;
    if (sqlite3 *handle = handleOf(database_)) {
        limitConnection(handle);
        sqlite3_progress_handler(handle, progressSteps, &pastDeadline, &openDeadline_);
    }
}

bool SqlDataSource::describe(QSqlQuery &query, const QString &statement)
{
    if (failure_.isValid() || !refusal_.isEmpty())
        return false;
    if (query.exec(statement))
        return true;
    if (isLocked(query.lastError()) || isUnreadable(query.lastError()) ||
        refusedSqliteOpens() != refusedBeforeConnection)
        failure_ = query.lastError();
    return false;
}

bool SqlDataSource::checkVersion()
{
    QSqlQuery query(database_);
    if (!describe(query, QStringLiteral("SELECT version FROM VersionInfo WHERE id = 1")) || !query.next())
        return false;
    const int version = query.value(0).toInt();
    return version == 1 || version == 2;
}

double SqlDataSource::readTime(const QString &statement)
{
    QSqlQuery query(database_);
    query.setForwardOnly(true);
    if (!describe(query, statement)) {
        if (!failure_.isValid())
            logLine(QStringLiteral("SQL query failed"));
        return nan;
    }
    if (!query.next())
        return nan;
    return query.value(0).toDouble();
}

void SqlDataSource::readTimeSpan()
{
    beginTime_ = readTime(QStringLiteral("SELECT MIN(entranceTs) FROM ScopeStateHistoryDirectory"));
    endTime_ = readTime(QStringLiteral("SELECT MAX(exitTs) FROM ScopeStateHistoryDirectory"));
}

double SqlDataSource::beginTime()
{
    return beginTime_;
}

double SqlDataSource::endTime()
{
    return endTime_;
}

std::pair<double, double> SqlDataSource::valueRange(double begin, double end)
{
    QMutexLocker lock(&cacheMutex_);
    const ValueRangeCache &c = valueRangeCache_;
    if ((begin >= 0.0 && begin < c.coveredBegin) || (end >= 0.0 && end > c.coveredEnd))
        return {0.0, 1.0};
    if (c.minValue > c.maxValue)
        return {0.0, 1.0};
    return {c.minValue, c.maxValue};
}

void SqlDataSource::mergeValueRange(const DataPoints &points, double begin, double end)
{
    QMutexLocker lock(&cacheMutex_);
    ValueRangeCache &c = valueRangeCache_;
    if (!(begin < c.coveredBegin || end > c.coveredEnd))
        return;
    for (double v : points.values) {
        if (!std::isfinite(v))
            continue;
        if (v < c.minValue)
            c.minValue = v;
        if (v > c.maxValue)
            c.maxValue = v;
    }
}

bool SqlDataSource::isValid() const
{
    return true;
}

void SqlDataSource::setRequest(RequestPtr request)
{
    QMutexLocker lock(&requestMutex_);
    for (const RequestPtr &r : requests_)
        r->state.exchange(Request::Cancelled);
    requests_.clear();
    requests_.push_back(std::move(request));
}

void SqlDataSource::cancelAll()
{
    QMutexLocker lock(&requestMutex_);
    for (const RequestPtr &r : requests_)
        r->state.exchange(Request::Cancelled);
    requests_.clear();
}

bool SqlDataSource::needsQuery(double begin, double end) const
{
    if (!std::isnan(lastBegin_) && lastEnd_ - lastBegin_ <= fifteenMinutes && begin >= lastBegin_ && end <= lastEnd_)
        return false;
    return true;
}

int SqlDataSource::spanClass(double span)
{
    if (span <= fifteenMinutes)
        return 0;
    if (span <= 1.0)
        return 1;
    if (span <= 28.0)
        return 2;
    return 3;
}

std::pair<RequestPtr, DataPointsPtr> SqlDataSource::fetch()
{
    RequestPtr request;
    {
        QMutexLocker lock(&requestMutex_);
        if (requests_.empty())
            return {};
        request = requests_.back();
        if (request->state.load() != Request::Pending)
            return {request, {}};
    }
    QMutexLocker databaseLock(&databaseMutex_);
    {
        QMutexLocker lock(&requestMutex_);
        int expected = Request::Pending;
        if (!request->state.compare_exchange_strong(expected, Request::Running))
            return {request, {}};
    }
    const QString name = connectionName_ + QStringLiteral(".fetch");
    lastFailure.clear();
    std::pair<RequestPtr, DataPointsPtr> result{request, {}};
    {
        FetchConnection connection(name, path_, *request);
        if (connection.isOpen())
            result = fetchOn(name, request);
    }
    // Every other way out ends the request (done) or found it cancelled.
    if (!result.second && request->state.load() == Request::Running && !lastFailure.isEmpty())
        emit fetchFailed(request, lastFailure);
    return result;
}

std::pair<RequestPtr, DataPointsPtr> SqlDataSource::fetchOn(const QString &connection, const RequestPtr &request)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const std::function<bool()> running = [&request] { return request->state.load() == Request::Running; };

    double begin = request->begin;
    double end = request->end;
    double span = end - begin;
    if (!needsQuery(begin, end)) {
        request->state.exchange(Request::Done);
        emit progressChanged(request, 100);
        return {request, {}};
    }
    if (span < oneMinute) {
        begin -= halfMinute;
        end += halfMinute;
        span = oneMinute;
    }
    traceLine(QStringLiteral("Query time-fame = ") + QString::number(span, 'g', QLocale::FloatingPointShortest));
    ReadTransaction transaction(db);
    QList<HistoryTableEntry> tables;
    if (!historyTables(db, begin, end, tables, running))
        return {request, {}};
    auto points = DataPointsPtr::create();
    PlotTimeConverter plotTime;
    const int cls = spanClass(span);
    const int n = tables.size();
    for (int i = 0; i < n; ++i) {
        traceLine(QStringLiteral("Process table: ") + tables[i].tableName);
        if (!running())
            return {request, {}};
        emit progressChanged(request, static_cast<int>(tableProgressShare / n * i));
        QSqlQuery query(db);
        QString statement;
        QVariantList values;
        if (!buildQuery(query, tables[i].tableName, begin, end, statement, values) || !query.exec()) {
            // A statement ended as its request no longer runs failed nothing.
            if (running())
                logFailedQuery(query, statement, path_);
            return {request, {}};
        }
        traceLine(QStringLiteral("SQL query OK: ") + statement + QLatin1Char(' ') + boundValuesText(values));
        if (cls <= 1)
            readStateRows(query, *points, plotTime, running);
        else
            readIntervalRows(query, *points, plotTime, running);
        if (!running())
            return {request, {}};
        // A page that fails to read ends the rows early: no half a window.
        if (query.lastError().isValid()) {
            logFailedQuery(query, statement, path_);
            return {request, {}};
        }
    }
    if (!running())
        return {request, {}};

    {
        const QString statement = activityStatement();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(statement)) {
            logFailedQuery(query, statement, path_);
            return {request, {}};
        }
        query.addBindValue(end);
        query.addBindValue(begin);
        if (!query.exec()) {
            if (running())
                logFailedQuery(query, statement, path_);
            return {request, {}};
        }
        QVector<std::pair<double, double>> activities;
        while (running() && query.next())
            activities.append({readDouble(query.value(0)), readDouble(query.value(1))});
        if (!running())
            return {request, {}};
        if (query.lastError().isValid()) {
            logFailedQuery(query, statement, path_);
            return {request, {}};
        }
        insertActivityGaps(*points, activities, plotTime);
    }
    if (!running())
        return {request, {}};

    emit progressChanged(request, 100);
    traceLine(QString::number(points->values.size()) + QStringLiteral(" points fetched"));
    lastBegin_ = begin;
    lastEnd_ = end;
    mergeValueRange(*points, begin, end);
    request->state.exchange(Request::Done);
    return {request, points};
}

bool SqlDataSource::historyTables(const QSqlDatabase &db, double begin, double end, QList<HistoryTableEntry> &tables,
                                  const std::function<bool()> &running)
{
    const QString statement = directoryStatement(spanClass(end - begin));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        logFailedQuery(query, statement, path_);
        return false;
    }
    query.addBindValue(end);
    query.addBindValue(begin);
    if (!query.exec()) {
        if (running())
            logFailedQuery(query, statement, path_);
        return false;
    }
    while (running() && query.next())
        tables.append({query.value(0).toString(), readDouble(query.value(1)), readDouble(query.value(2))});
    if (!running())
        return false;
    if (query.lastError().isValid()) {
        logFailedQuery(query, statement, path_);
        return false;
    }
    return true;
}

SqlDataSource::Statement SqlDataSource::tableStatement(const QString &tableName, double begin, double end)
{
    const double span = end - begin;
    const double frame = span * framesPerSpan;
    const QString table = quoteIdentifier(tableName);
    switch (spanClass(span)) {
    case 0:
        // Tables may hold their rows in any order (newest first, say): the
        // curve takes them in time order.
        return {QStringLiteral("SELECT entranceTs, exitTs, val FROM %1 WHERE entranceTs < ? AND exitTs > ? "
                               "ORDER BY entranceTs, exitTs")
                    .arg(table),
                {end, begin}};
    case 1:
        return {QStringLiteral("WITH frame_table(entranceTs, exitTs, val, frame_nr) AS ("
                               "SELECT entranceTs, exitTs, %2, round((entranceTs - ?)/?) FROM %1 "
                               "WHERE entranceTs < ? AND exitTs > ?) "
                               "SELECT entranceTs, exitTs, min(val), frame_nr FROM frame_table GROUP BY frame_nr "
                               "UNION SELECT entranceTs, exitTs, max(val), frame_nr FROM frame_table GROUP BY frame_nr "
                               "UNION SELECT min(entranceTs), exitTs, val, frame_nr FROM frame_table GROUP BY frame_nr "
                               "UNION SELECT max(entranceTs), exitTs, val, frame_nr FROM frame_table GROUP BY frame_nr "
                               "ORDER BY 1")
                    .arg(table, finiteColumn("val")),
                {begin, frame, end, begin}};
    case 2:
        return {QStringLiteral("SELECT entranceTs AS ts, entranceVal AS val FROM %1 WHERE entranceTs < ? AND exitTs > ? "
                               "UNION SELECT exitTs, exitVal FROM %1 WHERE entranceTs < ? AND exitTs > ? "
                               "UNION SELECT minValueTs, minVal FROM %1 WHERE entranceTs < ? AND exitTs > ? "
                               "UNION SELECT maxValueTs, maxVal FROM %1 WHERE entranceTs < ? AND exitTs > ? "
                               "ORDER BY 1")
                    .arg(table),
                {end, begin, end, begin, end, begin, end, begin}};
    default:
        return {QStringLiteral("WITH frame_table(entranceTs, entranceVal, exitTs, exitVal, minValueTs, minVal, "
                               "maxValueTs, maxVal, frame_nr) AS ("
                               "SELECT entranceTs, %2, exitTs, %3, minValueTs, %4, maxValueTs, "
                               "%5, round((entranceTs - ?)/?) FROM %1 WHERE entranceTs < ? AND exitTs > ?) "
                               "SELECT min(entranceTs) AS ts, entranceVal AS val, frame_nr FROM frame_table "
                               "GROUP BY frame_nr "
                               "UNION SELECT max(exitTs), exitVal, frame_nr FROM frame_table GROUP BY frame_nr "
                               "UNION SELECT minValueTs, min(minVal), frame_nr FROM frame_table GROUP BY frame_nr "
                               "UNION SELECT maxValueTs, max(maxVal), frame_nr FROM frame_table GROUP BY frame_nr "
                               "ORDER BY 1")
                    .arg(table, finiteColumn("entranceVal"), finiteColumn("exitVal"), finiteColumn("minVal"),
                         finiteColumn("maxVal")),
                {begin, frame, end, begin}};
    }
}

QString SqlDataSource::directoryStatement(int spanClass)
{
    // The tables in time order, whatever order the directory keeps.
    return spanClass <= 1 ? QStringLiteral("SELECT tableName, entranceTs, exitTs FROM ScopeStateHistoryDirectory "
                                           "WHERE entranceTs < ? AND exitTs > ? ORDER BY entranceTs, exitTs")
                          : QStringLiteral("SELECT tableName, entranceTs, exitTs FROM MinuteIntervalHistoryDirectory "
                                           "WHERE entranceTs < ? AND exitTs > ? ORDER BY entranceTs, exitTs");
}

QString SqlDataSource::activityStatement()
{
    return QStringLiteral("SELECT entranceTs, exitTs FROM ScopeActivityInterval WHERE entranceTs <= ? AND exitTs >= ? "
                          "ORDER BY entranceTs");
}

bool SqlDataSource::buildQuery(QSqlQuery &query, const QString &tableName, double begin, double end,
                               QString &statement, QVariantList &values)
{
    const double frame = (end - begin) * framesPerSpan;
    traceLine(QStringLiteral("Frame duration = ") + QString::number(frame, 'g', QLocale::FloatingPointShortest));
    Statement s = tableStatement(tableName, begin, end);
    statement = std::move(s.text);
    values = std::move(s.values);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        return false;
    for (const QVariant &v : values)
        query.addBindValue(v);
    return true;
}

void readStateRows(QSqlQuery &query, DataPoints &points, PlotTimeConverter &plotTime,
                   const std::function<bool()> &running)
{
    while ((!running || running()) && query.next()) {
        const double entrance = readDouble(query.value(0));
        const double exit = readDouble(query.value(1));
        const double val = readDouble(query.value(2));
        points.times.append(plotTime(entrance));
        points.values.append(val);
        points.times.append(plotTime(exit));
        points.values.append(val);
    }
}

void readIntervalRows(QSqlQuery &query, DataPoints &points, PlotTimeConverter &plotTime,
                      const std::function<bool()> &running)
{
    double previousValue = nan;
    double previousTime = nan;
    while ((!running || running()) && query.next()) {
        const double ts = readDouble(query.value(0));
        const double val = readDouble(query.value(1));
        const double t = plotTime(ts);
        if (!std::isnan(previousValue) && ts - previousTime > twoMinutes) {
            points.times.append(t);
            points.values.append(previousValue);
        }
        points.times.append(t);
        points.values.append(val);
        previousValue = val;
        previousTime = ts;
    }
}

void insertActivityGaps(DataPoints &points, const QVector<std::pair<double, double>> &activities,
                        PlotTimeConverter &plotTime)
{
    // The scan of each gap starts at k, the place of the last insertion, and
    // moves on while it meets no point beyond the midpoint m; it inserts m
    // before the first point beyond m when the point before lies below m.
    //
    // The sequence is kept as out ++ pending ++ times[next..], where pending
    // holds inserted points not yet passed: everything before k is in out,
    // so inserting stays linear in the number of points.
    const QVector<double> &times = points.times;
    const int count = times.size();
    QVector<double> outTimes;
    QVector<double> outValues;
    std::deque<double> pending;
    int next = 0;
    bool changed = false;
    // sortedFrom[i]: times[i..] never decreases, so the first time beyond m
    // can be found by bisection and nothing beyond it can take an insertion.
    std::vector<char> sortedFrom(count + 1, 1);
    for (int i = count - 2; i >= 0; --i)
        sortedFrom[i] = sortedFrom[i + 1] && times[i] <= times[i + 1];

    auto flushTo = [&](int origEnd) {
        for (double t : pending) {
            outTimes.append(t);
            outValues.append(std::numeric_limits<double>::quiet_NaN());
        }
        pending.clear();
        for (; next < origEnd; ++next) {
            outTimes.append(times[next]);
            outValues.append(points.values[next]);
        }
    };
    auto lastTime = [&](double fallback) {
        if (next < count)
            return times[count - 1];
        return pending.empty() ? fallback : pending.back();
    };

    double prevExit = 0.0;
    double lastX = std::numeric_limits<double>::max();
    for (const auto &[entrance, exit] : activities) {
        if (prevExit != 0.0) {
            const double m = plotTimeOfMiddle(prevExit, entrance, plotTime);
            int position = outTimes.size();
            bool inserted = false;
            if (std::isnan(m)) {
                lastX = lastTime(lastX);
            } else {
                for (std::size_t p = 0; p < pending.size(); ++p, ++position) {
                    const double t = pending[p];
                    // No break before the second point: it would cut off the
                    // first point alone.
                    if (m > lastX && t > m && position > 1) {
                        for (std::size_t j = 0; j < p; ++j) {
                            outTimes.append(pending.front());
                            outValues.append(std::numeric_limits<double>::quiet_NaN());
                            pending.pop_front();
                        }
                        pending.push_front(m);
                        lastX = t;
                        inserted = true;
                        break;
                    }
                    lastX = t;
                }
                if (!inserted && next < count) {
                    int j = next;
                    if (sortedFrom[next]) {
                        j = static_cast<int>(std::upper_bound(times.begin() + next, times.end(), m) - times.begin());
                        if (j > next)
                            lastX = times[j - 1];
                    } else {
                        for (; j < count && !(times[j] > m); ++j)
                            lastX = times[j];
                    }
                    position += j - next;
                    if (j < count && m > lastX && position > 1) {
                        lastX = times[j];
                        flushTo(j);
                        pending.push_front(m);
                        inserted = true;
                    } else if (j < count && sortedFrom[j]) {
                        lastX = times[count - 1];
                    } else {
                        for (; j < count; ++j) {
                            const double t = times[j];
                            if (m > lastX && t > m && position > 1) {
                                lastX = t;
                                flushTo(j);
                                pending.push_front(m);
                                inserted = true;
                                break;
                            }
                            lastX = t;
                            ++position;
                        }
                    }
                }
            }
            changed |= inserted;
        }
        prevExit = exit;
    }
    if (!changed)
        return;
    flushTo(count);
    points.times = std::move(outTimes);
    points.values = std::move(outValues);
}

} // namespace traceplot

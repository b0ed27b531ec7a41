#pragma once

#include "traceplot/DataSource.h"
#include "traceplot/JulianDay.h"

#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariantList>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>

class QSqlQuery;

namespace traceplot {

// One row of a history directory.
struct HistoryTableEntry {
    QString tableName;
    double entranceTs = 0.0;
    double exitTs = 0.0;
};

// The value range of the points fetched so far.
struct ValueRangeCache {
    double coveredBegin = std::numeric_limits<double>::max();
    double coveredEnd = 0.0;
    double minValue = std::numeric_limits<double>::max();
    double maxValue = std::numeric_limits<double>::lowest();
};

// A recording file, opened read-only. The GUI thread keeps the source's own
// connection (checks, description, time span); every fetch opens a
// connection of its own on its pool thread, since a Qt connection serves only
// the thread that made it.
class SqlDataSource : public DataSource {
    Q_OBJECT
public:
    static DataSourcePtr open(const QString &path);

    explicit SqlDataSource(const QString &path);
    ~SqlDataSource() override;

    void setRequest(RequestPtr request) override;
    std::pair<RequestPtr, DataPointsPtr> fetch() override;
    double beginTime() override;
    double endTime() override;
    std::pair<double, double> valueRange(double begin, double end) override;
    bool isValid() const override;

    // The per-table statement of the span's class with its bound values.
    struct Statement {
        QString text;
        QVariantList values;
    };
    static Statement tableStatement(const QString &tableName, double begin, double end);
    static QString directoryStatement(int spanClass);
    static QString activityStatement();

    bool checkVersion();
    bool needsQuery(double begin, double end) const;
    static int spanClass(double span);

    // The connection name of this source (unique per source).
    const QString &connectionName() const { return connectionName_; }

    // How long the statements of an open may take in all (3 s); for tests.
    // Returns the bound it replaces.
    static std::chrono::milliseconds setOpenBound(std::chrono::milliseconds bound);

    // For tests: the window of the last completed fetch.
    double lastBegin() const { return lastBegin_; }
    double lastEnd() const { return lastEnd_; }

public slots:
    void cancelAll();

private:
    void openDatabase();
    // Runs one statement of the open on the GUI thread's connection; false
    // when it fails. Once the file is found locked or unreadable every later
    // statement fails at once, so the open waits for the lock once.
    bool describe(QSqlQuery &query, const QString &statement);
    void readTimeSpan();
    double readTime(const QString &statement);

    std::pair<RequestPtr, DataPointsPtr> fetchOn(const QString &connection, const RequestPtr &request);
    // The directory rows of the window; false, said on the log, when the
    // directory cannot be read.
    bool historyTables(const QSqlDatabase &db, double begin, double end, QList<HistoryTableEntry> &tables,
                       const std::function<bool()> &running);
    // Prepares and binds the statement of the span's class; false when the
    // statement cannot be prepared. statement and values receive its text
    // and its bound values.
    bool buildQuery(QSqlQuery &query, const QString &tableName, double begin, double end, QString &statement,
                    QVariantList &values);
    void mergeValueRange(const DataPoints &points, double begin, double end);

    QSqlDatabase database_;
    QString connectionName_;
    // What ended the open: the file locked or unreadable.
    QSqlError failure_;
    // Why the open refused a file SQLite reads: a table that is none.
    QString refusal_;
    // Until when the open's statements may run.
    std::chrono::steady_clock::time_point openDeadline_;
    QMutex databaseMutex_;
    QMutex requestMutex_;
    std::deque<RequestPtr> requests_;
    double lastBegin_;
    double lastEnd_;
    mutable QMutex cacheMutex_;
    ValueRangeCache valueRangeCache_;
    double beginTime_;
    double endTime_;
};

// Appends the rows of a state-history statement (classes 0 and 1): each
// state becomes a level from its entrance to its exit. Stops once running,
// when given, says the request no longer runs.
void readStateRows(QSqlQuery &query, DataPoints &points, PlotTimeConverter &plotTime,
                   const std::function<bool()> &running = {});
// Appends the rows (ts, val) of a minute-interval statement (classes 2 and 3).
void readIntervalRows(QSqlQuery &query, DataPoints &points, PlotTimeConverter &plotTime,
                      const std::function<bool()> &running = {});

// Breaks the curve in the gaps between activity intervals by inserting a NaN
// point at each gap's middle. The intervals are (entranceTs, exitTs) in
// Julian days, ordered by entranceTs.
void insertActivityGaps(DataPoints &points, const QVector<std::pair<double, double>> &activities,
                        PlotTimeConverter &plotTime);

// The table name as a quoted SQL identifier.
QString quoteIdentifier(const QString &name);

} // namespace traceplot

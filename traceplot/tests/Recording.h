#pragma once

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>
#include <optional>
#include <tuple>

namespace traceplot::test {

// Writes recording files as the recorder lays them out.
class Recording {
public:
    struct State {
        double entranceTs;
        double exitTs;
        double val;
    };
    struct Interval {
        double entranceTs, entranceVal, exitTs, exitVal, minValueTs, minVal, maxValueTs, maxVal;
    };

    // Creates the file with VersionInfo (when a version is given) and an
    // empty ScopeChannelInfo and directories.
    Recording(const QString &path, std::optional<int> version = 2);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    void setChannel(const QString &name, qint64 color, int style);
    // A state-history table and its directory row spanning its states.
    void addStateTable(const QString &table, const QVector<State> &states);
    void addIntervalTable(const QString &table, const QVector<Interval> &intervals);
    void addActivity(double entranceTs, double exitTs);
    void exec(const QString &statement);

private:
    void addDirectoryRow(const QString &directory, const QString &table, double first, double last);

    QString connection_;
};

// Another program's connection holding a recording locked, as its writer
// may while it records (BEGIN EXCLUSIVE), until release() or its end.
class WriterLock {
public:
    explicit WriterLock(const QString &path);
    ~WriterLock();
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

    void release();

private:
    QString connection_;
};

// Runs statements on an existing recording, as another program may change it.
void execOn(const QString &path, const QStringList &statements);

// Damage to a recording's bytes, as a cut copy or a failing disk leaves it.
// Pages are counted from 1, as SQLite counts them.
void cutRecording(const QString &path, double share);
void overwritePages(const QString &path, int first, int last);
// The first page of a table of a recording.
int rootPage(const QString &path, const QString &table);
int pageCount(const QString &path);

// A FIFO made at a path, and a watchdog: should a reader still wait on it
// once the deadline has passed, the watchdog opens its other end, so a
// test that goes wrong fails instead of hanging.
class Fifo {
public:
    explicit Fifo(const QString &path, int deadlineMs = 10000);
    ~Fifo();
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    // Whether the watchdog had to let a reader go.
    bool released() const;

private:
    struct Watchdog;
    std::unique_ptr<Watchdog> watchdog_;
};

// Julian day of a wall-clock time on 2024-05-06.
double jd(int hour, int minute, int second = 0, int msec = 0);

} // namespace traceplot::test

#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <utility>

namespace traceplot {

// One request for the points of a time window (Julian days). A request is
// known by its identity: two requests for the same window are different.
struct Request {
    enum State : int { Pending = 0, Cancelled = 1, Running = 2, Done = 3 };

    Request(double b, double e) : begin(b), end(e) {}

    double begin;
    double end;
    std::atomic<int> state{Pending};
};

// The points fetched for one request; times are plot times (milliseconds).
struct DataPoints {
    QVector<double> values;
    QVector<double> times;
};

class DataSource;

using RequestPtr = QSharedPointer<Request>;
using DataPointsPtr = QSharedPointer<DataPoints>;
using DataSourcePtr = QSharedPointer<DataSource>;

// One channel as the viewer sees it. The plain class is the invalid channel.
class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(const QString &path);
    ~DataSource() override;

    const QString &path() const { return path_; }
    const QString &name() const { return name_; }
    const QColor &color() const { return color_; }
    int style() const { return style_; }

    virtual void setRequest(RequestPtr request);
    virtual std::pair<RequestPtr, DataPointsPtr> fetch();
    virtual double beginTime();
    virtual double endTime();
    virtual std::pair<double, double> valueRange(double begin, double end);
    virtual bool isValid() const;

signals:
    void progressChanged(RequestPtr request, int progress);
    // A fetch for the request failed: what went wrong, as the log says it,
    // without the path.
    void fetchFailed(RequestPtr request, QString what);

protected:
    QString path_;
    QString name_;
    QColor color_;
    int style_ = 0;

    friend DataSourcePtr createDataSource(const QString &path);
};

// Wraps a new source so that the last owner may let go of it on any thread:
// a source released on a thread other than its own is deleted there later.
DataSourcePtr makeDataSourcePtr(DataSource *source);

// Never null: a recording that cannot be used gives the invalid channel.
DataSourcePtr createDataSource(const QString &path);

// The name of the invalid channel, translated once.
QString invalidChannelName();

// Registers the shared pointers for queued connections under their names.
void registerMetaTypes();

} // namespace traceplot

Q_DECLARE_METATYPE(traceplot::RequestPtr)
Q_DECLARE_METATYPE(traceplot::DataPointsPtr)
// A shared pointer to a QObject type is a meta type of its own accord.

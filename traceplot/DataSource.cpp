/*
 * Supplies the plain DataSource, which answers as a channel without data, and createDataSource,
 * which falls back to it when SqlDataSource::open returns null or throws a std::exception. Its
 * null fetch result and NaN times are values ChannelManager checks for and passes over.
 */
#include "traceplot/DataSource.h"

#include "traceplot/Log.h"
#include "traceplot/SqlDataSource.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <exception>
#include <limits>

namespace traceplot {

// The QtInfoMsg threshold mutes traceLine by default; logLine uses Qt's default category and is
// not affected.
Q_LOGGING_CATEGORY(fetchLog, "traceplot.fetch", QtInfoMsg)

void logLine(const QString &text)
{
    qDebug().noquote() << text;
}

void traceLine(const QString &text)
{
    qCDebug(fetchLog).noquote() << text;
}

DataSource::DataSource(const QString &path) : path_(path) {}

DataSource::~DataSource() = default;

void DataSource::setRequest(RequestPtr) {}

std::pair<RequestPtr, DataPointsPtr> DataSource::fetch()
{
    return {};
}

double DataSource::beginTime()
{
    return std::numeric_limits<double>::quiet_NaN();
}

double DataSource::endTime()
{
    return std::numeric_limits<double>::quiet_NaN();
}

std::pair<double, double> DataSource::valueRange(double, double)
{
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}

bool DataSource::isValid() const
{
    return false;
}

DataSourcePtr makeDataSourcePtr(DataSource *source)
{
    return DataSourcePtr(source, [](DataSource *s) {
        // Deleting a QObject from another thread can collide with events being delivered to it, so
        // deletion is left to the event loop of its own thread.
        if (QThread::currentThread() == s->thread())
            delete s;
        else
            s->deleteLater();
    });
}

QString invalidChannelName()
{
    // The first call fixes the text, so a translator installed later has no effect on it.
    static const QString name = QCoreApplication::translate("DataSource", "Invalid channel");
    return name;
}

DataSourcePtr createDataSource(const QString &path)
{
    try {
        if (DataSourcePtr source = SqlDataSource::open(path))
            return source;
    } catch (const std::exception &e) {
        logLine(QString::fromLocal8Bit(e.what()));
    }
    DataSourcePtr invalid = makeDataSourcePtr(new DataSource(path));
    invalid->name_ = invalidChannelName();
    invalid->color_ = QColor(Qt::white);
    return invalid;
}

void registerMetaTypes()
{
    qRegisterMetaType<DataSourcePtr>("DataSourcePtr");
    qRegisterMetaType<DataPointsPtr>("DataPointsPtr");
    qRegisterMetaType<RequestPtr>("RequestPtr");
}

} // namespace traceplot

/*
 * Turns a time window into fetch tasks on the global thread pool, one for each usable channel, and
 * passes the results on as signals. requestChannelData gives the channel and its source a fresh
 * request; whatever comes back is matched to a channel by that request's identity, so news of a
 * replaced request finds no channel and is dropped. mutex_ guards the channel list and tasksMutex_
 * the task count; where both are held, mutex_ is taken first. Tasks keep a raw pointer to the
 * manager, so its destruction waits for the count to reach zero.
 */
#include "traceplot/ChannelManager.h"

#include "traceplot/SqlDataSource.h"

#include <QApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>
#include <limits>

namespace traceplot {

ChannelManager::ChannelManager(QObject *parent) : QObject(parent) {}

ChannelManager::~ChannelManager()
{
    // A task whose source setChannels has since replaced is not cancelled here, but it is still
    // counted and waited for.
    cancelAll();
    waitForFetches();
}

void ChannelManager::setChannels(const QList<DataSourcePtr> &sources)
{
    emit beginReset();
    int primary = -1;
    {
        QMutexLocker lock(&mutex_);
        channels_.clear();
        for (const DataSourcePtr &source : sources) {
            auto channel = std::make_unique<Channel>();
            channel->source = source;
            // A null source keeps its place as a hidden channel, so channel indices match the
            // positions in sources.
            channel->visible = source && source->isValid();
            channels_.push_back(std::move(channel));
            if (source) {
                // The same source may be set again; the unique connection keeps its signals from
                // arriving twice.
                connect(source.data(), &DataSource::progressChanged, this, &ChannelManager::onRequestProgressChanged,
                        Qt::UniqueConnection);
                connect(source.data(), &DataSource::fetchFailed, this, &ChannelManager::onRequestFailed,
                        Qt::UniqueConnection);
            }
        }
        // The first visible channel becomes primary: invalid, valid, valid gives 1, and no valid
        // source gives -1.
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (channels_[i]->visible) {
                primary = static_cast<int>(i);
                break;
            }
        }
        primaryChannelIndex_ = primary;
    }
    // Sent after mutex_ is released, since a slot may call back into methods that lock it.
    emit primaryChannelChanged(primary);
    emit endReset();
}

void ChannelManager::requestData(double begin, double end)
{
    const int n = count();
    for (int i = 0; i < n; ++i)
        requestChannelData(begin, end, i);
}

void ChannelManager::requestChannelData(double begin, double end, int channelIndex)
{
    QMutexLocker lock(&mutex_);
    if (channelIndex < 0 || channelIndex >= static_cast<int>(channels_.size()))
        return;
    Channel &channel = *channels_[channelIndex];
    if (!channel.visible || !channel.source || !channel.source->isValid())
        return;
    channel.request = RequestPtr::create(begin, end);
    channel.failure.clear();
    channel.source->setRequest(channel.request);
    {
        QMutexLocker tasks(&tasksMutex_);
        // Counted before the task is queued, so waitForFetches cannot see zero while a task has
        // yet to start.
        ++runningTasks_;
    }
    // The task owns a share of the source, which therefore survives a setChannels call made during
    // the fetch.
    DataSourcePtr source = channel.source;
    QtConcurrent::run(QThreadPool::globalInstance(), [this, source]() mutable {
        // No exception may skip fetchFinished: a missed decrement would leave waitForFetches
        // blocked forever.
        try {
            runFetch(source);
        } catch (...) {
            // An escaping failure ends the task, nothing more.
        }
        // Let go of the source before the manager may be told we are done.
        source.reset();
        fetchFinished();
    });
}

void ChannelManager::runFetch(DataSourcePtr source)
{
    const auto [request, data] = source->fetch();
    if (!request || !data)
        return;
    // Once the application object is gone, or if it is not a QApplication, the result is dropped.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const int index = indexOfRequest(request);
    if (index == -1)
        return;
    emit dataFetched(index, data, request);
}

void ChannelManager::fetchFinished()
{
    QMutexLocker tasks(&tasksMutex_);
    if (--runningTasks_ == 0)
        tasksDone_.wakeAll();
}

void ChannelManager::waitForFetches()
{
    QMutexLocker tasks(&tasksMutex_);
    // A wait can also end without a wake-up call, so the count is checked again.
    while (runningTasks_ > 0)
        tasksDone_.wait(&tasksMutex_);
}

int ChannelManager::runningFetches() const
{
    QMutexLocker tasks(&tasksMutex_);
    return runningTasks_;
}

void ChannelManager::cancelAll()
{
    // The sources are copied so that mutex_ is free while they cancel.
    QList<DataSourcePtr> sources;
    {
        QMutexLocker lock(&mutex_);
        for (const auto &channel : channels_)
            if (channel->source)
                sources.append(channel->source);
    }
    for (const DataSourcePtr &source : sources)
        if (auto *sql = qobject_cast<SqlDataSource *>(source.data()))
            sql->cancelAll();
}

int ChannelManager::count() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(channels_.size());
}

DataSourcePtr ChannelManager::dataSource(int index) const
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= static_cast<int>(channels_.size()))
        return {};
    return channels_[index]->source;
}

bool ChannelManager::isVisible(int index) const
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= static_cast<int>(channels_.size()))
        return false;
    return channels_[index]->visible;
}

void ChannelManager::setVisible(int index, bool visible)
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= static_cast<int>(channels_.size()))
        return;
    channels_[index]->visible = visible;
    emit channelVisibilityChanged(index, visible);
    // Hiding the primary channel reports -1 but leaves primaryChannelIndex_ alone, so showing it
    // again reports the same index.
    if (index == primaryChannelIndex_)
        emit primaryChannelChanged(visible ? primaryChannelIndex_ : -1);
}

int ChannelManager::progress(int index) const
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= static_cast<int>(channels_.size()))
        return 0;
    return channels_[index]->progress;
}

QString ChannelManager::failure(int index) const
{
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= static_cast<int>(channels_.size()))
        return {};
    return channels_[index]->failure;
}

void ChannelManager::setPrimaryChannel(int index)
{
    QMutexLocker lock(&mutex_);
    if (channels_.empty() || index < 0 || index >= static_cast<int>(channels_.size()))
        return;
    primaryChannelIndex_ = index;
    emit primaryChannelChanged(index);
}

std::pair<double, double> ChannelManager::channelValueRange(int index) const
{
    DataSourcePtr source = dataSource(index);
    if (!source)
        return {0.0, 1.0};
    return source->valueRange(-1.0, -1.0);
}

std::pair<double, double> ChannelManager::timeRange() const
{
    QMutexLocker lock(&mutex_);
    double earliestBegin = std::numeric_limits<double>::max();
    double latestEnd = 0.0;
    for (const auto &channel : channels_) {
        if (!channel->source)
            continue;
        const double begin = channel->source->beginTime();
        const double end = channel->source->endTime();
        // NaN, the plain DataSource's answer, or 0 at either end leaves out the whole channel.
        // Channels of 10 to 20 and 15 to 30 give (30, 10); with no usable channel the result is 0
        // and the largest double.
        if (std::isnan(begin) || std::isnan(end) || begin == 0.0 || end == 0.0)
            continue;
        earliestBegin = std::min(earliestBegin, begin);
        latestEnd = std::max(latestEnd, end);
    }
    return {latestEnd, earliestBegin};
}

int ChannelManager::indexOfRequest(const RequestPtr &request) const
{
    // A channel that has not been asked for data holds a null request too, which a null argument
    // would match.
    if (!request)
        return -1;
    QMutexLocker lock(&mutex_);
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i]->request == request)
            return static_cast<int>(i);
    return -1;
}

void ChannelManager::onRequestProgressChanged(RequestPtr request, int progress)
{
    if (!request)
        return;
    int index = -1;
    {
        QMutexLocker lock(&mutex_);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (channels_[i]->request == request) {
                index = static_cast<int>(i);
                channels_[i]->progress = progress;
                break;
            }
        }
    }
    if (index == -1)
        return;
    emit progressChanged(index, progress);
}

void ChannelManager::onRequestFailed(RequestPtr request, QString what)
{
    if (!request)
        return;
    int index = -1;
    int progress = 0;
    {
        QMutexLocker lock(&mutex_);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (channels_[i]->request == request) {
                index = static_cast<int>(i);
                channels_[i]->failure = what;
                progress = channels_[i]->progress;
                break;
            }
        }
    }
    if (index == -1)
        return;
    // There is no signal of its own for a failure: listeners get the unchanged progress and can
    // read the message through failure().
    emit progressChanged(index, progress);
}

} // namespace traceplot

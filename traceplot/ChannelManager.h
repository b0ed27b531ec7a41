#pragma once

#include "traceplot/DataSource.h"

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>
#include <vector>

namespace traceplot {

// The channels the viewer shows, their requests and the fetch tasks that
// answer them. Every operation runs on the GUI thread, except indexOfRequest,
// which the fetch tasks call as well.
class ChannelManager : public QObject {
    Q_OBJECT
public:
    explicit ChannelManager(QObject *parent = nullptr);
    // Cancels the channels' requests and waits for the running fetch tasks,
    // so that no task reaches a destroyed manager.
    ~ChannelManager() override;

    void setChannels(const QList<DataSourcePtr> &sources);
    void requestData(double begin, double end);
    void requestChannelData(double begin, double end, int channelIndex);

    int count() const;
    DataSourcePtr dataSource(int index) const;
    bool isVisible(int index) const;
    void setVisible(int index, bool visible);
    int progress(int index) const;
    // What made the channel's last fetch fail, or empty.
    QString failure(int index) const;
    int primaryChannelIndex() const { return primaryChannelIndex_; }
    void setPrimaryChannel(int index);
    std::pair<double, double> channelValueRange(int index) const;
    // (latest end, earliest begin) of the channels' usable times.
    std::pair<double, double> timeRange() const;
    int indexOfRequest(const RequestPtr &request) const;

    // Cancels what the channels' sources have queued.
    void cancelAll();
    // Blocks until no fetch task of this manager runs any more.
    void waitForFetches();
    int runningFetches() const;

signals:
    void beginReset();
    void endReset();
    void dataFetched(int channelIndex, DataPointsPtr data, RequestPtr request);
    void progressChanged(int channelIndex, int progress);
    void primaryChannelChanged(int primaryChannelIndex);
    void channelVisibilityChanged(int channelIndex, bool isVisible);

public slots:
    void onRequestProgressChanged(RequestPtr request, int progress);
    void onRequestFailed(RequestPtr request, QString what);

private:
    struct Channel {
        DataSourcePtr source;
        int progress = 0;
        QString failure; // of the current request
        bool visible = false;
        RequestPtr request;
    };

    void runFetch(DataSourcePtr source);
    void fetchFinished();

    std::vector<std::unique_ptr<Channel>> channels_;
    int primaryChannelIndex_ = -1;
    mutable QMutex mutex_;

    mutable QMutex tasksMutex_;
    QWaitCondition tasksDone_;
    int runningTasks_ = 0;
};

} // namespace traceplot

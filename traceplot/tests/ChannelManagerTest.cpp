/*
 * Drives a ChannelManager with small recordings written to a temporary directory, and with a path
 * that has no file behind it, which yields an invalid source. The fixture writes a recording,
 * opens it as a data source and hands it to the manager; a data request then fetches in the
 * background. Results and progress arrive through the event loop, so a test that reads them first
 * has to wait for the fetches and then process events. Signals are caught by spies or lambdas and
 * compared with what the manager's getters answer.
 */
#include "traceplot/ChannelManager.h"
#include "traceplot/JulianDay.h"
#include "traceplot/SqlDataSource.h"
#include "traceplot/tests/Recording.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace traceplot {
namespace {

using test::jd;
using test::Recording;

class ChannelManagerTest : public ::testing::Test {
protected:
    // Queued signals can only carry argument types that Qt's meta-type system knows, so the types
    // are registered once, before the first test of the suite runs.
    static void SetUpTestSuite() { registerMetaTypes(); }

    // A recording with one state per minute from 10:00 to 10:30.
    DataSourcePtr valid(const QString &name)
    {
        // The name is both file name and channel name, so sources that should differ within one
        // test need different names.
        const QString path = dir.filePath(name);
        {
            // The inner scope destroys the Recording before createDataSource() opens the same
            // path, so the writer is done with the file by then.
            Recording r(path);
            r.setChannel(name, 0xFF, 0);
            QVector<Recording::State> states;
            // State m lasts from minute m to m + 1 and has the value m: the state from 10:05 to
            // 10:06 has the value 5. The expected ranges below are worked out from this.
            for (int m = 0; m < 30; ++m)
                states.append({jd(10, m), jd(10, m + 1), double(m)});
            r.addStateTable(QStringLiteral("s"), states);
        }
        return createDataSource(path);
    }
    DataSourcePtr invalid() { return createDataSource(dir.filePath(QStringLiteral("missing.sqlite"))); }

    // Lets the running fetches end and delivers what they queued.
    void settle()
    {
        // Waiting comes first, so that the results are already queued when events are processed.
        // The second pass picks up what the handlers of the first one may have posted.
        manager.waitForFetches();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the manager goes before the directory that holds
    // the files of its sources.
    QTemporaryDir dir;
    ChannelManager manager;
};

TEST_F(ChannelManagerTest, ValidSourcesAreShownAndTheFirstIsPrimary)
{
    QSignalSpy primary(&manager, &ChannelManager::primaryChannelChanged);
    // The invalid source keeps its place in the list, so the first valid one, and with it the
    // primary channel, has index 1 and not 0.
    manager.setChannels({invalid(), valid("a"), valid("b")});
    EXPECT_EQ(manager.count(), 3);
    EXPECT_FALSE(manager.isVisible(0));
    EXPECT_TRUE(manager.isVisible(1));
    EXPECT_TRUE(manager.isVisible(2));
    EXPECT_EQ(manager.primaryChannelIndex(), 1);
    ASSERT_EQ(primary.count(), 1);
    EXPECT_EQ(primary.at(0).at(0).toInt(), 1);
    EXPECT_EQ(manager.progress(1), 0);

    manager.setChannels({invalid()});
    EXPECT_EQ(manager.primaryChannelIndex(), -1);
    manager.setChannels({});
    EXPECT_EQ(manager.primaryChannelIndex(), -1);
}

TEST_F(ChannelManagerTest, OutOfRangeAnswersDefaults)
{
    manager.setChannels({valid("a")});
    EXPECT_FALSE(manager.dataSource(1));
    EXPECT_FALSE(manager.isVisible(-1));
    EXPECT_EQ(manager.progress(5), 0);
    EXPECT_EQ(manager.channelValueRange(-1), std::make_pair(0.0, 1.0));
    EXPECT_EQ(manager.indexOfRequest(RequestPtr()), -1);
}

TEST_F(ChannelManagerTest, RequestsOnlyForShownValidChannels)
{
    manager.setChannels({invalid(), valid("a")});
    manager.setVisible(1, false);
    manager.requestChannelData(jd(10, 0), jd(10, 5), 0); // invalid source
    manager.requestChannelData(jd(10, 0), jd(10, 5), 1); // hidden
    manager.requestChannelData(jd(10, 0), jd(10, 5), 2); // out of range
    manager.requestChannelData(jd(10, 0), jd(10, 5), -1);
    // Read without settle(), since a fetch that had been started and then awaited would no longer
    // count as running.
    EXPECT_EQ(manager.runningFetches(), 0);
}

TEST_F(ChannelManagerTest, QuickSecondWindowWins)
{
    manager.setChannels({valid("a")});
    QObject receiver;
    QVector<std::pair<int, DataPointsPtr>> fetched;
    // The receiver drops a result whose request is no longer current, as the
    // window does: the first fetch may finish before the second request.
    QObject::connect(&manager, &ChannelManager::dataFetched, &receiver,
                     [&](int index, DataPointsPtr data, RequestPtr request) {
                         if (manager.indexOfRequest(request) == index)
                             fetched.append({index, data});
                     });
    manager.requestData(jd(10, 0), jd(10, 5));
    // Replaces the first request before any event is processed, so when the results are delivered
    // only this request still belongs to channel 0.
    manager.requestData(jd(10, 20), jd(10, 22));
    settle();
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched[0].first, 0);
    // The second window, widened by nothing: states 10:20..10:22 plus the
    // neighbours touching its ends.
    ASSERT_FALSE(fetched[0].second->times.isEmpty());
    // One minute of slack on each side lets the touching neighbours in. A result for the first
    // window, which ends at 10:05, would fail this bound.
    EXPECT_GE(fetched[0].second->times.front(), plotTime(jd(10, 19)));
    EXPECT_LE(fetched[0].second->times.back(), plotTime(jd(10, 23)));
    EXPECT_EQ(manager.progress(0), 100);
}

TEST_F(ChannelManagerTest, ProgressReachesTheTable)
{
    manager.setChannels({valid("a")});
    QSignalSpy progress(&manager, &ChannelManager::progressChanged);
    manager.requestData(jd(10, 0), jd(10, 5));
    settle();
    // Only the first report, 0, and the last, 100, are fixed; how many come between them is left
    // open.
    ASSERT_GE(progress.count(), 2);
    EXPECT_EQ(progress.first().at(1).toInt(), 0);
    EXPECT_EQ(progress.last().at(1).toInt(), 100);

    // A report for a request that is no longer current changes nothing.
    progress.clear();
    // The window equals the one just fetched, but the request is a new object. Requests are
    // matched by identity, not by their times.
    manager.onRequestProgressChanged(RequestPtr::create(jd(10, 0), jd(10, 5)), 40);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(manager.progress(0), 100);
}

TEST_F(ChannelManagerTest, HidingThePrimaryChannelAnnouncesNoPrimary)
{
    manager.setChannels({valid("a"), valid("b")});
    // Both signals write to one list, so their order is checked too: visibility first, then
    // primary.
    QStringList events;
    // As context object the receiver ends both connections when it is destroyed, which happens
    // before events goes; the manager outlives the test body and must not call a lambda that
    // refers to a dead list.
    QObject receiver;
    QObject::connect(&manager, &ChannelManager::channelVisibilityChanged, &receiver,
                     [&events](int i, bool v) { events << QStringLiteral("visibility %1 %2").arg(i).arg(v); });
    QObject::connect(&manager, &ChannelManager::primaryChannelChanged, &receiver,
                     [&events](int i) { events << QStringLiteral("primary %1").arg(i); });
    manager.setVisible(0, false);
    EXPECT_EQ(events, (QStringList{"visibility 0 0", "primary -1"}));
    // The index survives hiding although -1 was announced, which is why showing the channel again
    // can announce 0.
    EXPECT_EQ(manager.primaryChannelIndex(), 0);
    events.clear();
    manager.setVisible(0, true);
    EXPECT_EQ(events, (QStringList{"visibility 0 1", "primary 0"}));
    events.clear();
    manager.setVisible(1, false);
    EXPECT_EQ(events, (QStringList{"visibility 1 0"}));
    events.clear();
    // Channel 1 is hidden at this point and still accepted as primary. Index 2 lies past the two
    // channels and is ignored without a signal.
    manager.setPrimaryChannel(1);
    manager.setPrimaryChannel(2);
    EXPECT_EQ(events, (QStringList{"primary 1"}));
    EXPECT_EQ(manager.primaryChannelIndex(), 1);
}

TEST_F(ChannelManagerTest, TimeRangeSkipsUnusableTimes)
{
    constexpr double largest = std::numeric_limits<double>::max();
    QString empty = dir.filePath(QStringLiteral("empty.sqlite"));
    {
        Recording r(empty);
    }
    manager.setChannels({invalid(), createDataSource(empty)});
    // The pair holds the latest end first and the earliest start second. 0 and the largest double
    // are what a maximum and a minimum over no usable times leave behind.
    EXPECT_EQ(manager.timeRange(), std::make_pair(0.0, largest));

    manager.setChannels({invalid(), valid("a"), createDataSource(empty)});
    EXPECT_EQ(manager.timeRange(), std::make_pair(jd(10, 30), jd(10, 0)));
}

TEST_F(ChannelManagerTest, ValueRangeOfAChannelComesFromItsFetches)
{
    manager.setChannels({valid("a")});
    EXPECT_EQ(manager.channelValueRange(0), std::make_pair(0.0, 1.0));
    manager.requestData(jd(10, 5), jd(10, 10));
    settle();
    // The states that start inside the window have the values 5 to 9. The state 4 ends at 10:05
    // and the state 10 starts at 10:10; they only touch the window and do not widen the range.
    EXPECT_EQ(manager.channelValueRange(0), std::make_pair(5.0, 9.0));
}

TEST_F(ChannelManagerTest, ReplacedListDropsLateResults)
{
    manager.setChannels({valid("a")});
    QObject receiver;
    int fetched = 0;
    QObject::connect(&manager, &ChannelManager::dataFetched, &receiver,
                     [&](int, DataPointsPtr, RequestPtr request) {
                         // The request travels along, so a stale result is recognisable.
                         if (manager.indexOfRequest(request) != -1)
                             ++fetched;
                     });
    manager.requestData(jd(10, 0), jd(10, 5));
    // The fetch ends here but its result is not delivered yet. The list is replaced in between, so
    // the result that processEvents() may deliver belongs to a request no channel holds any more.
    manager.waitForFetches();
    manager.setChannels({valid("b")});
    QCoreApplication::processEvents();
    EXPECT_EQ(fetched, 0);
}

TEST_F(ChannelManagerTest, DestroyingTheManagerWaitsForItsTasks)
{
    auto *owned = new ChannelManager;
    owned->setChannels({valid("a"), valid("b")});
    // No wait follows, so fetches may still be running when the destructor starts.
    owned->requestData(jd(10, 0), jd(10, 30));
    delete owned; // must neither crash nor leave a task running against it
    SUCCEED();
}

} // namespace
} // namespace traceplot

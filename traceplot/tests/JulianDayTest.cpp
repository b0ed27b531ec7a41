#include "traceplot/JulianDay.h"
#include "traceplot/tests/Zone.h"

#include <gtest/gtest.h>

#include <qwt_date.h>

#include <string>

namespace traceplot {
namespace {

using test::ClockChange;
using test::wallClock;
using test::ZoneGuard;

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

class JulianDayZones : public ::testing::TestWithParam<const char *> {};

TEST_P(JulianDayZones, ConvertsByCalendarBothWays)
{
    ZoneGuard zone(GetParam());
    EXPECT_EQ(julianDayFromDateTime(local(2000, 1, 1, 12, 0)), 2451545.0);
    EXPECT_EQ(julianDayFromDateTime(local(2000, 1, 1, 0, 0)), 2451544.5);
    EXPECT_EQ(dateTimeFromJulianDay(2451545.25), local(2000, 1, 1, 18, 0));
    EXPECT_EQ(dateTimeFromJulianDay(2451544.75), local(2000, 1, 1, 6, 0));
    EXPECT_EQ(dateTimeFromJulianDay(2451545.25).time(), QTime(18, 0));
    EXPECT_EQ(dateTimeFromJulianDay(2451544.75).time(), QTime(6, 0));
    // A fraction that rounds to the next midnight carries into the next day.
    EXPECT_EQ(dateTimeFromJulianDay(2451545.4999999999).date(), QDate(2000, 1, 2));
    EXPECT_EQ(dateTimeFromJulianDay(2451545.4999999999).time(), QTime(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Zones, JulianDayZones, ::testing::Values("UTC", "Europe/Berlin"));

TEST(JulianDay, ClockChangeDaysKeepTheWallClock)
{
    ZoneGuard zone("Europe/Berlin");
    ASSERT_EQ(QDateTime(QDate(2021, 3, 28), QTime(18, 0), Qt::LocalTime).offsetFromUtc(), 7200);
    struct Case {
        QDate date;
        double julianDay;
    };
    for (const Case &c : {Case{QDate(2021, 3, 28), 2459302.25}, Case{QDate(2021, 10, 31), 2459519.25}}) {
        const QDateTime evening(c.date, QTime(18, 0), Qt::LocalTime);
        EXPECT_EQ(julianDayFromDateTime(evening), c.julianDay);
        const QDateTime back = dateTimeFromJulianDay(c.julianDay);
        EXPECT_EQ(back.date(), c.date);
        EXPECT_EQ(back.time(), QTime(18, 0));
    }
}

TEST(JulianDay, FastPlotTimeEqualsTheSlowForm)
{
    ZoneGuard zone("Europe/Berlin");
    PlotTimeConverter fast;
    QVector<double> times;
    for (const QDate &date : {QDate(2021, 3, 27), QDate(2021, 3, 28), QDate(2021, 3, 29), QDate(2021, 10, 30),
                              QDate(2021, 10, 31), QDate(2021, 11, 1), QDate(2000, 1, 1)}) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 7)
            times.append(julianDayFromDateTime(QDateTime(date, QTime(0, 0).addSecs(minutes * 60), Qt::LocalTime)) +
                         0.123456789e-6);
    }
    // Back and forth, so the day cache is replaced often.
    times.append(times.front());
    times.append(2459302.5 - 1e-9);
    for (double x : times)
        ASSERT_EQ(fast(x), QwtDate::toDouble(dateTimeFromJulianDay(x))) << std::to_string(x);
}

class ClockChangeNights : public ::testing::TestWithParam<ClockChange> {};

// Recorders write wall-clock times; plotted, they must keep their order
// through the skipped and the repeated hour.
TEST_P(ClockChangeNights, PlotTimesKeepTheirOrder)
{
    const ClockChange night = GetParam();
    ZoneGuard zone(night.zone);
    const QTime hourStart = night.change.addSecs(-3600);
    auto at = [&](int minutes) { return plotTime(wallClock(night.date, hourStart, minutes)); };
    constexpr double minuteMs = 60000.0;
    const double change = QwtDate::toDouble(QDateTime(night.date, night.change, Qt::LocalTime));
    ASSERT_EQ(at(60), change);

    PlotTimeConverter fast;
    for (int m = -90; m < 150; ++m) {
        EXPECT_LE(at(m), at(m + 1)) << m;
        EXPECT_EQ(fast(wallClock(night.date, hourStart, m)), at(m)) << m;
    }
    for (int m = 0; m < 60; ++m) {
        // Skipped: every wall time of the hour is the instant of the change.
        // Repeated: the hour runs on from the minute before it.
        EXPECT_EQ(at(m), night.spring ? change : at(-1) + (m + 1) * minuteMs) << m;
    }
    // The second pass of a repeated hour is not plotted: its wall times
    // are the first pass's.
    EXPECT_EQ(at(-1), night.spring ? change - minuteMs : change - 121 * minuteMs);

    const QDateTime inTheHour = dateTimeFromJulianDay(wallClock(night.date, hourStart, 30));
    ASSERT_TRUE(inTheHour.isValid());
    EXPECT_EQ(inTheHour.time(), night.spring ? night.change : hourStart.addSecs(30 * 60));
    EXPECT_EQ(QwtDate::toDouble(inTheHour), at(30));
}

INSTANTIATE_TEST_SUITE_P(TwoZones, ClockChangeNights, ::testing::ValuesIn(test::clockChanges));

} // namespace
} // namespace traceplot

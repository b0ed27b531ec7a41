#include "traceplot/JulianDay.h"

#include <gtest/gtest.h>

#include <qwt_date.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace traceplot {
namespace {

// Switches the process's time zone for one test and back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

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

} // namespace
} // namespace traceplot

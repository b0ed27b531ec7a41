#include "traceplot/JulianDay.h"

#include <qwt_date.h>

#include <algorithm>
#include <cmath>

namespace traceplot {

namespace {

constexpr qint64 msPerDay = 86400000;
constexpr qint64 msToNoon = 43200000;

// Splits a Julian-day time into the civil day and the milliseconds since its
// midnight. Noon plus the rounded fraction may run into the next day.
bool splitJulianDay(double julianDay, qint64 &day, qint64 &msOfDay)
{
    if (!std::isfinite(julianDay))
        return false;
    const double whole = std::floor(julianDay);
    if (whole < -2147483648.0 || whole > 2147483647.0)
        return false;
    day = static_cast<qint64>(whole);
    const qint64 ms = static_cast<qint64>(std::floor((julianDay - whole) * 86400000.0 + 0.5));
    msOfDay = ms + msToNoon;
    day += msOfDay / msPerDay;
    msOfDay %= msPerDay;
    return true;
}

// Milliseconds that local time is ahead of UTC at an instant.
qint64 offsetAt(qint64 utcMs)
{
    return static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc()) * 1000;
}

struct Instant {
    qint64 ms = 0;        // since the epoch
    bool skipped = false; // the wall time does not exist: the clocks skip it
};

// The instant of a local wall-clock time, given as milliseconds since the
// epoch as if it were UTC. Recorders write wall-clock times, so the plot
// must not run backwards where the clocks change: the hour repeated when
// they go back is taken at its first pass, and a wall time the clocks skip
// is taken as the instant of the change.
Instant instantOfWallTime(qint64 wallMs)
{
    // Clocks do not change twice within two days, so these are the offsets
    // before and after any change near the wall time.
    const qint64 earlyOffset = offsetAt(wallMs - msPerDay);
    const qint64 lateOffset = offsetAt(wallMs + msPerDay);
    const qint64 larger = std::max(earlyOffset, lateOffset);
    const qint64 smaller = std::min(earlyOffset, lateOffset);
    if (offsetAt(wallMs - larger) == larger)
        return {wallMs - larger, false};
    if (offsetAt(wallMs - smaller) == smaller)
        return {wallMs - smaller, false};
    // Skipped: the change lies after wallMs - larger, at or before
    // wallMs - smaller.
    qint64 before = wallMs - larger;
    qint64 after = wallMs - smaller;
    const qint64 offsetAfter = offsetAt(after);
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        (offsetAt(middle) == offsetAfter ? after : before) = middle;
    }
    return {after, true};
}

bool instantOfJulianDay(double julianDay, Instant &instant)
{
    qint64 day = 0;
    qint64 msOfDay = 0;
    if (!splitJulianDay(julianDay, day, msOfDay))
        return false;
    instant = instantOfWallTime((day - QwtDate::JulianDayForEpoch) * msPerDay + msOfDay);
    return true;
}

} // namespace

double julianDayFromDateTime(const QDateTime &dateTime)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    const double t = ((time.hour() * 60 + time.minute()) * 60 + time.second()) * 1000.0 + time.msec();
    return static_cast<double>(date.toJulianDay()) + t * 1.1574074074074074e-8 - 0.5;
}

QDateTime dateTimeFromJulianDay(double julianDay)
{
    Instant instant;
    if (!instantOfJulianDay(julianDay, instant))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(instant.ms, Qt::LocalTime);
}

QDateTime wallClockFromJulianDay(double julianDay)
{
    qint64 day = 0;
    qint64 msOfDay = 0;
    if (!splitJulianDay(julianDay, day, msOfDay))
        return QDateTime();
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)), Qt::UTC);
}

bool isSkippedWallTime(double julianDay)
{
    Instant instant;
    return instantOfJulianDay(julianDay, instant) && instant.skipped;
}

double plotTimeOfMiddle(double first, double second, PlotTimeConverter &plotTime)
{
    const double middle = (first + second) * 0.5;
    Instant instant;
    if (instantOfJulianDay(middle, instant) && instant.skipped)
        return (plotTime(first) + plotTime(second)) * 0.5;
    return plotTime(middle);
}

double plotTime(double julianDay)
{
    Instant instant;
    if (!instantOfJulianDay(julianDay, instant))
        return QwtDate::toDouble(QDateTime());
    // Whole milliseconds below 2^53: exact as a double.
    return static_cast<double>(instant.ms);
}

double PlotTimeConverter::operator()(double julianDay)
{
    qint64 day = 0;
    qint64 msOfDay = 0;
    if (!splitJulianDay(julianDay, day, msOfDay))
        return plotTime(julianDay);
    if (day != cachedDay_) {
        const QDate date = QDate::fromJulianDay(day);
        const QDateTime first(date, QTime(0, 0), Qt::LocalTime);
        const QDateTime last(date, QTime(23, 59, 59, 999), Qt::LocalTime);
        cachedDay_ = day;
        cachedUniform_ = first.isValid() && last.isValid() && first.offsetFromUtc() == last.offsetFromUtc();
        cachedOffsetMs_ = static_cast<qint64>(first.offsetFromUtc()) * 1000;
    }
    if (!cachedUniform_)
        return plotTime(julianDay);
    // Whole milliseconds below 2^53: exact as a double, as the slow form is.
    const qint64 ms = (day - QwtDate::JulianDayForEpoch) * msPerDay + msOfDay - cachedOffsetMs_;
    return static_cast<double>(ms);
}

} // namespace traceplot

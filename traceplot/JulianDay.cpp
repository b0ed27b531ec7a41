#include "traceplot/JulianDay.h"

#include <qwt_date.h>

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
    qint64 day = 0;
    qint64 msOfDay = 0;
    if (!splitJulianDay(julianDay, day, msOfDay))
        return QDateTime();
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)),
                     Qt::LocalTime);
}

double plotTime(double julianDay)
{
    return QwtDate::toDouble(dateTimeFromJulianDay(julianDay));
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

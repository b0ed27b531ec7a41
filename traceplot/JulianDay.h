#pragma once

#include <QDate>
#include <QDateTime>

namespace traceplot {

// Recordings keep local wall-clock times as Julian days: N.0 is noon of the
// civil day N. Both directions work on calendar fields, never on elapsed
// time, so a day keeps its wall clock when the clocks change. They are
// inverse except in the hour the clocks skip and in the second pass of the
// hour they repeat: a skipped wall time becomes the instant of the change
// (so it comes back as the wall time after the change), and a repeated one
// is taken at its first pass. Times keep their order through both.
double julianDayFromDateTime(const QDateTime &dateTime);
QDateTime dateTimeFromJulianDay(double julianDay);
// The wall clock itself, to the millisecond, in a QDateTime of UTC: there
// every wall time exists, the skipped ones too, and each repeated one once.
QDateTime wallClockFromJulianDay(double julianDay);

// Whether the wall time of a Julian-day time lies in an hour the clocks
// skip (it is drawn at the instant of the change).
bool isSkippedWallTime(double julianDay);

// The plot time (milliseconds, QwtDate::toDouble) of a Julian-day time.
// Equal to QwtDate::toDouble(dateTimeFromJulianDay(x)) but without the
// local-time machinery per point: the UTC offset is kept per day, and only a
// day on which the offset changes goes the slow way.
class PlotTimeConverter {
public:
    double operator()(double julianDay);

private:
    qint64 cachedDay_ = -1;
    bool cachedUniform_ = false;
    qint64 cachedOffsetMs_ = 0;
};

// The slow form, for days that need it and for comparison.
double plotTime(double julianDay);

// The plot time of the middle of two Julian-day times. A middle the clocks
// skip would be the instant of the change, which may be one of the two ends;
// there the middle of their plot times is taken, which lies between them.
double plotTimeOfMiddle(double first, double second, PlotTimeConverter &plotTime);

} // namespace traceplot

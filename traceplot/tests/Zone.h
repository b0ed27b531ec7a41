#pragma once

#include <QDate>
#include <QTime>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

namespace traceplot::test {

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
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    std::string old_;
};

// A night on which the clocks change, 2026: the hour of wall time before
// `change` is skipped (spring: the clocks jump from its start to `change`) or
// repeated (autumn: at `change` they go back to its start).
struct ClockChange {
    const char *zone;
    QDate date;
    QTime change;
    bool spring;
};

inline void PrintTo(const ClockChange &night, std::ostream *out)
{
    *out << night.zone << ' ' << night.date.toString(Qt::ISODate).toStdString();
}

inline const ClockChange clockChanges[] = {
    {"Europe/Berlin", QDate(2026, 3, 29), QTime(3, 0), true},
    {"Europe/Berlin", QDate(2026, 10, 25), QTime(3, 0), false},
    {"America/New_York", QDate(2026, 3, 8), QTime(3, 0), true},
    {"America/New_York", QDate(2026, 11, 1), QTime(2, 0), false},
};

// Julian day of a wall-clock time, minutes from a given time of a day; the
// wall time need not exist in the local zone.
inline double wallClock(const QDate &date, const QTime &time, int minutes = 0)
{
    return static_cast<double>(date.toJulianDay()) - 0.5 + (time.msecsSinceStartOfDay() / 60000 + minutes) / 1440.0;
}

} // namespace traceplot::test

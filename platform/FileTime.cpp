/*
 * Converts between counts of 100-nanosecond ticks since 1601-01-01 and calendar date and time
 * fields. Both directions go through a day number relative to 1970-01-01, shifted by EpochDays,
 * plus the milliseconds left within the day. Everything is integer arithmetic, ticks below a
 * millisecond are dropped, and a refused input leaves the output untouched.
 */
#include "platform/FileTime.h"

namespace platform {

namespace {

constexpr std::uint64_t TicksPerMillisecond = 10'000;
constexpr std::uint64_t MillisecondsPerDay = 86'400'000;
constexpr std::uint64_t TopBit = std::uint64_t{1} << 63;

constexpr bool isLeap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) noexcept {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days. For 1970-01-01, era 4 and doe 135080 sum to 719468, giving 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections keep a leap day in its own year: doe 1460 gives 3, where plain division by
    // 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March: doy 31 gives mp 1, which is April, day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t EpochDays = daysFromCivil(1601, 1, 1);
// 1601-01-01 was a Monday.
constexpr unsigned EpochDayOfWeek = 1;

}  // namespace

bool fileTimeToSystemTime(const FileTime& in, SystemTime& out) noexcept {
    const std::uint64_t ticks = in.ticks();
    if (ticks & TopBit) {
        return false;
    }
    const std::uint64_t ms = ticks / TicksPerMillisecond;
    const std::uint64_t days = ms / MillisecondsPerDay;
    std::uint64_t rest = ms % MillisecondsPerDay;
    const Civil civil = civilFromDays(EpochDays + static_cast<std::int64_t>(days));

    SystemTime t;
    t.year = static_cast<std::uint16_t>(civil.year);
    t.month = static_cast<std::uint16_t>(civil.month);
    t.day = static_cast<std::uint16_t>(civil.day);
    // Sunday is 0: day 0 gives 1, day 6 gives 0.
    t.dayOfWeek = static_cast<std::uint16_t>((days + EpochDayOfWeek) % 7);
    t.milliseconds = static_cast<std::uint16_t>(rest % 1000);
    rest /= 1000;
    t.second = static_cast<std::uint16_t>(rest % 60);
    rest /= 60;
    t.minute = static_cast<std::uint16_t>(rest % 60);
    t.hour = static_cast<std::uint16_t>(rest / 60);
    out = t;
    return true;
}

bool systemTimeToFileTime(const SystemTime& in, FileTime& out) noexcept {
    // The year cap keeps the ticks below the top bit, so the result converts back. The given
    // dayOfWeek is not checked.
    if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
        in.day > daysInMonth(in.year, in.month) || in.hour > 23 || in.minute > 59 || in.second > 59 ||
        in.milliseconds > 999) {
        return false;
    }
    const auto days = static_cast<std::uint64_t>(daysFromCivil(in.year, in.month, in.day) - EpochDays);
    const std::uint64_t ms =
        days * MillisecondsPerDay + ((in.hour * 60u + in.minute) * 60u + in.second) * 1000u + in.milliseconds;
    out = FileTime::fromTicks(ms * TicksPerMillisecond);
    return true;
}

}  // namespace platform

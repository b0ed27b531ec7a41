/*
 * Converts 32-bit times to and from calendar fields, the six-byte form and text. Times are taken
 * apart through breakDown and put together through calendarRecord and platform::makeTime32. A
 * ZeroTimeZoneGuard is held around these steps so that the machine's zone does not shift the
 * result; base1984 holds none itself and relies on its callers. LocalTimeToZoneTime is the
 * exception: it reads the fields in the machine's zone and hands them to ZoneTimeOf.
 */
#include "parameters/TimeConversions.h"

#include <ctime>
#include <stdexcept>

#include "platform/DateText.h"
#include "platform/TimeZone.h"

namespace {

// Going through uint32 makes the sign bit a value bit: -1 becomes 4294967295, a time in 2106 and
// not one before 1970.
std::int64_t unsignedExtended(std::int32_t time) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(time)); }

bool breakDown(std::int32_t time, std::tm& out) {
    const platform::ZeroTimeZoneGuard zone;
    const auto t = static_cast<std::time_t>(unsignedExtended(time));
    return ::localtime_r(&t, &out) != nullptr;
}

std::tm fieldsOf(std::int32_t time) {
    std::tm parts{};
    if (!breakDown(time, parts)) {
        throw std::logic_error("Invalid time passed to CTimeToByteArray");
    }
    return parts;
}

// A year below 1900 becomes 2000 (tm_year 100); 1984 gives 84. std::tm counts months from 0, hence
// month - 1.
std::tm calendarRecord(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year < 1900 ? 100 : year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = 0;
    return parts;
}

// Call this with a guard held. 1984-01-01 lies 5113 days after 1970-01-01, which is 441763200
// seconds in the zero zone.
std::int64_t base1984() {
    std::tm parts = calendarRecord(1984, 1, 1, 0, 0, 0);
    parts.tm_isdst = -1;
    const auto base = platform::makeTime32(parts);
    if (!base) {
        throw std::invalid_argument("E_INVALIDARG");
    }
    return *base;
}

}  // namespace

void ForceZeroTimeZone() { platform::forceZeroTimeZone(); }

void ResetTimeZone() { platform::resetTimeZone(); }

int CTimeHour(std::int32_t time) { return fieldsOf(time).tm_hour; }

int CTimeMinute(std::int32_t time) { return fieldsOf(time).tm_min; }

int CTimeSecond(std::int32_t time) { return fieldsOf(time).tm_sec; }

std::vector<std::uint8_t> CTimeToByteArray(std::int32_t time) {
    // Held for base1984 below; fieldsOf nests a guard of its own.
    const platform::ZeroTimeZoneGuard zone;
    const std::tm parts = fieldsOf(time);
    const auto ms = static_cast<std::uint32_t>(parts.tm_hour * 3600000 + parts.tm_min * 60000 + parts.tm_sec * 1000);
    // Before 1984 the difference is negative and the cast wraps: time 0 gives -5113 days, stored
    // as 60423.
    const auto days = static_cast<std::uint16_t>((unsignedExtended(time) - base1984()) / 86400);
    return {static_cast<std::uint8_t>(ms >> 24), static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 8),
            static_cast<std::uint8_t>(ms),       static_cast<std::uint8_t>(days >> 8), static_cast<std::uint8_t>(days)};
}

namespace {

// The seconds the six-byte form names, before any reduction to 32 bits.
std::int64_t sixByteSeconds(const std::vector<std::uint8_t>& b) {
    const platform::ZeroTimeZoneGuard zone;
    // Needs six bytes, which the callers ensure. The bytes 0 0 3 232 0 1 mean 1000 ms and 1 day,
    // so the result is the base plus 86401. Milliseconds beyond one day run on into the following
    // days; fractions of a second are dropped.
    const std::int64_t ms = std::int64_t{b[0]} << 24 | std::int64_t{b[1]} << 16 | std::int64_t{b[2]} << 8 | b[3];
    const std::int64_t days = std::int64_t{b[4]} << 8 | b[5];
    return base1984() + ((days * 24 + ms / 3600000) * 60 + (ms % 3600000) / 60000) * 60 + (ms % 60000) / 1000;
}

}  // namespace

std::int32_t ByteArrayToCTime(const std::vector<std::uint8_t>& b) {
    if (b.size() < 6) {
        return 0;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sixByteSeconds(b)));
}

std::optional<std::int32_t> ByteArrayToHeldCTime(const std::vector<std::uint8_t>& b) {
    if (b.size() < 6) {
        return std::nullopt;
    }
    const std::int64_t t = sixByteSeconds(b);
    // Times from 2^31 to 2^32 - 1 pass and are returned as negative numbers, which
    // unsignedExtended turns back.
    if (t < 0 || t > std::int64_t{0xFFFFFFFF}) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
}

bool CTimeFitsByteArray(std::int32_t time) { return sixByteSeconds(CTimeToByteArray(time)) == unsignedExtended(time); }

std::int32_t ZoneTimeOf(int year, int month, int day, int hour, int minute, int second) {
    const platform::ZeroTimeZoneGuard zone;
    // A failed conversion gives 0 as well, so a caller cannot tell it from 1970-01-01 00:00:00.
    return platform::makeTime32(calendarRecord(year, month, day, hour, minute, second)).value_or(0);
}

std::optional<std::int32_t> CStringToCTime(const std::string& text) {
    const auto parts = platform::parseDateText(text);
    if (!parts) {
        return std::nullopt;
    }
    // A date the time cannot hold is no date, never 1970.
    const platform::ZeroTimeZoneGuard zone;
    return platform::makeTime32(
        calendarRecord(parts->year, parts->month, parts->day, parts->hour, parts->minute, parts->second));
}

std::vector<std::string> CTimeToCString(std::int32_t time) {
    std::tm fields{};
    if (!breakDown(time, fields)) {
        throw std::logic_error("Invalid time to CTimeToCString");
    }
    platform::DateParts parts;
    parts.year = fields.tm_year + 1900;
    parts.month = fields.tm_mon + 1;
    parts.day = fields.tm_mday;
    parts.hour = fields.tm_hour;
    parts.minute = fields.tm_min;
    parts.second = fields.tm_sec;
    const std::string date = platform::formatDate(parts);
    const std::string clock = platform::formatTime(parts);
    return {date + " " + clock, clock, date};
}

std::int32_t LocalTimeToZoneTime(std::int32_t time) {
    // Times from 2^31 on are negative in this type and take this branch too.
    if (time <= 0) {
        return ZoneTimeOf(2005, 1, 1, 0, 0, 0);
    }
    std::tm local{};
    if (!platform::ownZoneFields(time, local)) {
        return 0;
    }
    // The clock digits stay and the seconds change: 14:30 on the machine's clock becomes 14:30 in
    // the zero zone.
    return ZoneTimeOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

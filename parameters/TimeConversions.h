#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Times as the date and time-of-day values keep them: signed 32-bit seconds
// since 1970 that carry no time zone. Every conversion below runs in the
// zero-offset zone and leaves the process's TZ as it found it, also when it
// throws. Before a time is broken into parts it is extended to 64 bits
// without sign.

// Bracket several conversions (the property factory does); nested use is
// harmless.
void ForceZeroTimeZone();
void ResetTimeZone();

// Hour, minute, second of the time; std::logic_error "Invalid time passed to
// CTimeToByteArray" when it has no calendar form.
int CTimeHour(std::int32_t time);
int CTimeMinute(std::int32_t time);
int CTimeSecond(std::int32_t time);

// The drive's six-byte form: milliseconds since midnight (big-endian u32),
// days since 1984-01-01 (big-endian u16).
std::vector<std::uint8_t> CTimeToByteArray(std::int32_t time);
// Fewer than six bytes give 0; a time past the 32-bit range wraps.
std::int32_t ByteArrayToCTime(const std::vector<std::uint8_t>& bytes);
// The time of the six-byte form; nothing for fewer than six bytes or a time
// the 32-bit count cannot hold (it would wrap to another date).
std::optional<std::int32_t> ByteArrayToHeldCTime(const std::vector<std::uint8_t>& bytes);
// Whether the six-byte form gives the time back: false before 1984-01-01.
bool CTimeFitsByteArray(std::int32_t time);

// A date and/or time text; a time alone lies on 2000-12-30. A text that is
// no date or time gives nothing, and so does a date the time cannot hold
// (before 1970, from 2038-01-19 03:14:08 on).
std::optional<std::int32_t> CStringToCTime(const std::string& text);
// [0] date, blank, time; [1] the time text; [2] the date text
// ("1/2/1984 12:00:01 AM"). std::logic_error "Invalid time to
// CTimeToCString" when the time has no calendar form.
std::vector<std::string> CTimeToCString(std::int32_t time);

// The wall-clock reading of t in the machine's zone, as a zero-offset time;
// 2005-01-01 00:00:00 for t <= 0.
std::int32_t LocalTimeToZoneTime(std::int32_t time);

// The zero-zone time of a calendar reading; parts out of range are
// normalised; 0 before 1970 or beyond the 32-bit range.
std::int32_t ZoneTimeOf(int year, int month, int day, int hour, int minute, int second);

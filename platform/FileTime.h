#pragma once

#include <cstdint>

namespace platform {

// A point in time as 100-nanosecond intervals since 1601-01-01 00:00:00, split
// into two 32-bit words as the drives and the old files carry it.
struct FileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    constexpr std::uint64_t ticks() const noexcept { return std::uint64_t{high} << 32 | low; }
    static constexpr FileTime fromTicks(std::uint64_t ticks) noexcept {
        return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    }
    friend constexpr bool operator==(const FileTime&, const FileTime&) noexcept = default;
};

// Calendar fields of a point in time; dayOfWeek counts from Sunday = 0.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    friend constexpr bool operator==(const SystemTime&, const SystemTime&) noexcept = default;
};

// Splits the value into calendar fields, no time zone applied. Fails, leaving
// out untouched, for values with the top bit set.
bool fileTimeToSystemTime(const FileTime& in, SystemTime& out) noexcept;

// Joins calendar fields into a value, no time zone applied; dayOfWeek is
// ignored. Fails, leaving out untouched, when the fields form no valid date
// and time of the years 1601 to 30827.
bool systemTimeToFileTime(const SystemTime& in, FileTime& out) noexcept;

}  // namespace platform

#pragma once

#include <stdexcept>
#include <string>

#include "TLV/TLV_Triplet.h"
#include "platform/FileTime.h"

namespace date_time {

class DateTimeNotAvailableException : public std::invalid_argument {
public:
    explicit DateTimeNotAvailableException(const std::string& detail);
};

// A point in time that may be missing: drives do not always know when an alarm
// or fault happened. The value is kept as the drive's FILETIME, converted
// without any time zone.
class DateTime {
public:
    // The bit pattern reserved for "not available".
    static constexpr platform::FileTime NotAvailable{0, 0x80000000u};

    constexpr DateTime() noexcept = default;
    constexpr explicit DateTime(platform::FileTime value) noexcept : m_value(value) {}

    static constexpr DateTime notAvailable() noexcept { return DateTime(NotAvailable); }

    // False for the marker, and for any other value with the top bit set,
    // which no calendar date corresponds to.
    bool isValueAvailable() const noexcept;

    // Throws DateTimeNotAvailableException when the value is not available.
    platform::SystemTime asSystemtime() const;

    const platform::FileTime& fileTime() const noexcept { return m_value; }

    // A TIME_READ_RECORD with the seven calendar fields; an empty one for a
    // value that is not available.
    static tlv::RecordPtr toRecord(const DateTime& value);
    // The reverse of toRecord. Fields that form no valid date give the zero
    // value (1601-01-01). A missing or mistyped field throws tlv::Error.
    static DateTime fromRecord(const tlv::RecordConstPtr& record);

    friend constexpr bool operator==(const DateTime&, const DateTime&) noexcept = default;

private:
    platform::FileTime m_value;
};

// The calendar fields of a TIME_READ_RECORD, day of the week 0.
platform::SystemTime recordToSystemtime(const tlv::RecordConstPtr& record);
// A record of the given tag holding the seven calendar fields that
// recordToSystemtime reads (not the day of the week).
tlv::RecordPtr systemtimeToRecord(tlv::Tag tag, const platform::SystemTime& time);

}  // namespace date_time

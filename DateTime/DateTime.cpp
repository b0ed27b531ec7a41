/*
 * Converts a FILETIME value to and from calendar fields and a TLV record that holds those fields.
 * Writing goes from toRecord through asSystemtime to systemtimeToRecord, while fromRecord reads
 * the fields with recordToSystemtime and turns them back into a FILETIME. A record without
 * children stands for a value that is not available, so both directions settle that case before
 * they touch a field.
 */
#include "DateTime/DateTime.h"

#include <memory>

#include "TLV/TLV_Record.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"

namespace date_time {

using namespace projectfile;

DateTimeNotAvailableException::DateTimeNotAvailableException(const std::string& detail)
    : std::invalid_argument("Date-time value is N/A - not available (" + detail + ")") {}

// Tests bit 31 of the high half only: 0x80000000 and 0xFFFFFFFF are refused, 0x7FFFFFFF passes and
// is left to the conversion in asSystemtime.
bool DateTime::isValueAvailable() const noexcept { return (m_value.high & 0x80000000u) == 0; }

platform::SystemTime DateTime::asSystemtime() const {
    platform::SystemTime time;
    if (!isValueAvailable() || !platform::fileTimeToSystemTime(m_value, time)) {
        // A value that passes the bit test but that the platform cannot convert ends here too,
        // with the same text.
        KV::Log::failedAssumption<DateTimeNotAvailableException>("isValueAvailable()");
    }
    return time;
}

tlv::RecordPtr DateTime::toRecord(const DateTime& value) {
    if (!value.isValueAvailable()) {
        return std::make_shared<tlv::Record>(TIME_READ_RECORD);
    }
    return systemtimeToRecord(TIME_READ_RECORD, value.asSystemtime());
}

tlv::RecordPtr systemtimeToRecord(tlv::Tag tag, const platform::SystemTime& time) {
    auto record = std::make_shared<tlv::Record>(tag);
    record->setUnsigned16(YEAR, time.year);
    record->setUnsigned16(MONTH, time.month);
    record->setUnsigned16(DAY, time.day);
    record->setUnsigned16(HOUR, time.hour);
    record->setUnsigned16(MINUTE, time.minute);
    record->setUnsigned16(SECOND, time.second);
    record->setUnsigned16(MILLISECOND, time.milliseconds);
    return record;
}

platform::SystemTime recordToSystemtime(const tlv::RecordConstPtr& record) {
    platform::SystemTime time;
    time.year = record->getUnsigned16(YEAR);
    time.month = record->getUnsigned16(MONTH);
    time.day = record->getUnsigned16(DAY);
    time.hour = record->getUnsigned16(HOUR);
    time.minute = record->getUnsigned16(MINUTE);
    time.second = record->getUnsigned16(SECOND);
    time.milliseconds = record->getUnsigned16(MILLISECOND);
    return time;
}

DateTime DateTime::fromRecord(const tlv::RecordConstPtr& record) {
    // Only a record with no children at all means "not available"; a partly filled one goes on to
    // the getters, which throw.
    if (record->children().empty()) {
        return notAvailable();
    }
    platform::FileTime value;  // stays zero when the fields form no valid date
    platform::systemTimeToFileTime(recordToSystemtime(record), value);
    return DateTime(value);
}

}  // namespace date_time

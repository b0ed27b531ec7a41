/*
 * Checks the conversions of DateTime against records built by hand and against raw FILETIME
 * values. The cases cover the marker for a missing time, a full round trip, the zero value, fields
 * that form no date, and records with a missing or mistyped field. Each test builds its own
 * records, so they share no state and can run in any order.
 */
#include "DateTime/DateTime.h"

#include <gtest/gtest.h>

#include <memory>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"

namespace {

using date_time::DateTime;
using date_time::DateTimeNotAvailableException;
using platform::FileTime;
using platform::SystemTime;
using namespace projectfile;

// The exception's constructor puts its own sentence around the detail in parentheses, so a change
// to either part breaks this comparison.
const char* const NotAvailableText =
    "Date-time value is N/A - not available (Assumption failed: isValueAvailable())";

tlv::RecordPtr timeRecord(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                          std::uint16_t s, std::uint16_t ms) {
    auto record = std::make_shared<tlv::Record>(TIME_READ_RECORD);
    record->setUnsigned16(YEAR, y);
    record->setUnsigned16(MONTH, mo);
    record->setUnsigned16(DAY, d);
    record->setUnsigned16(HOUR, h);
    record->setUnsigned16(MINUTE, mi);
    record->setUnsigned16(SECOND, s);
    record->setUnsigned16(MILLISECOND, ms);
    return record;
}

TEST(DateTime, MarkerAndEmptyRecordMapToEachOther) {
    const DateTime marker = DateTime::notAvailable();
    EXPECT_FALSE(marker.isValueAvailable());

    const tlv::RecordPtr record = DateTime::toRecord(marker);
    EXPECT_EQ(record->tag(), TIME_READ_RECORD);
    EXPECT_TRUE(record->children().empty());

    // Starts from the record just written, so the marker has to survive both directions and come
    // back with the same bits.
    const DateTime back = DateTime::fromRecord(record);
    EXPECT_FALSE(back.isValueAvailable());
    EXPECT_EQ(back.fileTime(), (FileTime{0, 0x80000000u}));
}

TEST(DateTime, NotAvailableRefusesConversion) {
    // The marker, and other values with the top bit set, which name no date.
    for (const FileTime value : {FileTime{0, 0x80000000u}, FileTime{1, 0x80000000u}, FileTime{0, 0xFFFFFFFFu}}) {
        const DateTime dt(value);
        EXPECT_FALSE(dt.isValueAvailable());
        // The exception is caught by hand because its text is compared as well; ADD_FAILURE covers
        // the case where nothing is thrown.
        try {
            dt.asSystemtime();
            ADD_FAILURE() << "no exception";
        } catch (const DateTimeNotAvailableException& e) {
            EXPECT_STREQ(e.what(), NotAvailableText);
        }
        EXPECT_TRUE(DateTime::toRecord(dt)->children().empty());
    }
    // It is a logic error for callers that catch those.
    EXPECT_THROW(DateTime::notAvailable().asSystemtime(), std::invalid_argument);
    EXPECT_THROW(DateTime::notAvailable().asSystemtime(), std::logic_error);
}

TEST(DateTime, RoundTripThroughTheRecordKeepsEveryField) {
    // All seven numbers differ, so two fields swapped on the way in or out would show up below.
    const tlv::RecordPtr written = timeRecord(2016, 5, 3, 14, 8, 42, 123);
    const DateTime value = DateTime::fromRecord(written);
    ASSERT_TRUE(value.isValueAvailable());

    const SystemTime t = value.asSystemtime();
    EXPECT_EQ(t, (SystemTime{2016, 5, 2, 3, 14, 8, 42, 123}));  // a Tuesday, worked out, not stored

    const tlv::RecordPtr again = DateTime::toRecord(value);
    ASSERT_EQ(again->children().size(), 7u);
    EXPECT_EQ(again->getUnsigned16(YEAR), 2016);
    EXPECT_EQ(again->getUnsigned16(MONTH), 5);
    EXPECT_EQ(again->getUnsigned16(DAY), 3);
    EXPECT_EQ(again->getUnsigned16(HOUR), 14);
    EXPECT_EQ(again->getUnsigned16(MINUTE), 8);
    EXPECT_EQ(again->getUnsigned16(SECOND), 42);
    EXPECT_EQ(again->getUnsigned16(MILLISECOND), 123);
    // Comparing the values as well shows that the second reading gives the identical FILETIME,
    // down to the millisecond.
    EXPECT_EQ(DateTime::fromRecord(again), value);
}

TEST(DateTime, ZeroValueIsAvailable) {
    const DateTime zero(FileTime{0, 0});
    EXPECT_TRUE(zero.isValueAvailable());
    // The fourth number is the day of the month and the third the weekday counted from Sunday as
    // 0: 1601-01-01 was a Monday, hence 1.
    EXPECT_EQ(zero.asSystemtime(), (SystemTime{1601, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(DateTime::fromRecord(DateTime::toRecord(zero)), zero);
}

TEST(DateTime, FieldsThatFormNoDateReadAsTheZeroValue) {
    // In order: month 13, 29 February in a year that is no leap year, hour 24, and the last day
    // before 1601, where FILETIME starts counting.
    const tlv::RecordPtr cases[] = {
        timeRecord(2016, 13, 3, 14, 8, 42, 123),
        timeRecord(2015, 2, 29, 0, 0, 0, 0),
        timeRecord(2016, 5, 3, 24, 0, 0, 0),
        timeRecord(1600, 12, 31, 0, 0, 0, 0),
    };
    for (const tlv::RecordPtr& record : cases) {
        const DateTime value = DateTime::fromRecord(record);
        // The zero value counts as available, so a caller cannot tell such a record from one that
        // really holds 1601-01-01.
        EXPECT_TRUE(value.isValueAvailable());
        EXPECT_EQ(value.fileTime(), (FileTime{0, 0}));
    }
}

TEST(DateTime, MissingOrMistypedFieldThrows) {
    tlv::RecordPtr missing = timeRecord(2016, 5, 3, 14, 8, 42, 123);
    auto partial = std::make_shared<tlv::Record>(TIME_READ_RECORD);
    for (const auto& child : missing->children()) {
        // Copies every field but SECOND, which leaves a record that is not empty and therefore is
        // not taken for "not available".
        if (child->tag() != SECOND) partial->setTriplet(child);
    }
    EXPECT_THROW(DateTime::fromRecord(partial), tlv::Error);

    auto mistyped = std::make_shared<tlv::Record>(TIME_READ_RECORD);
    // The tag has the id of YEAR but a 32-bit type. YEAR is the first field recordToSystemtime
    // reads, so the wrong type is met before the fields that are absent.
    mistyped->setUnsigned32(tlv::Tag(tlv::type::Unsigned32, YEAR.id()), 2016);
    EXPECT_THROW(DateTime::fromRecord(mistyped), tlv::Error);
}

}  // namespace

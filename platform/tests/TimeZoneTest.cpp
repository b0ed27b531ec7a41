/*
 * Checks that time conversion can be forced to the zero zone and that the process's own TZ comes
 * back afterwards, through nested guards, exceptions and the plain force and reset calls. TZ
 * belongs to the whole process, so the fixture saves it before each test and restores it after.
 * Tests that change TZ call tzset before they use the platform functions. Expected times are
 * seconds since 1970 in UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/TimeZone.h"

namespace {

// Copies the value, since a later setenv may invalidate getenv's pointer. An unset TZ gives
// nullopt, which differs from a TZ set to an empty text.
std::optional<std::string> currentZone() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
}

// Sets TZ for the test and puts it back afterwards.
class TimeZone : public ::testing::Test {
protected:
    void SetUp() override { m_saved = currentZone(); }
    void TearDown() override {
        if (m_saved) {
            ::setenv("TZ", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_saved;
};

// Takes calendar numbers, while std::tm counts years from 1900 and months from 0: 2007, 1 becomes
// tm_year 107, tm_mon 0. Ranges are not checked, so an hour of 48 passes through as it is.
std::tm parts(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace

TEST_F(TimeZone, GuardRestoresTheZoneItFound) {
    // The null entry stands for an unset TZ. It needs the cast because the list's element type is
    // deduced, and a bare nullptr would not agree with const char*.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", static_cast<const char*>(nullptr)}) {
        if (zone != nullptr) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        {
            const platform::ZeroTimeZoneGuard guard;
            EXPECT_TRUE(platform::isZeroTimeZoneForced());
            // 2007-01-01 begins at 1167609600, and 12:34:56 adds 45296 seconds. In the first
            // zone's own time the result would be 3600 less.
            EXPECT_EQ(platform::makeTime32(parts(2007, 1, 1, 12, 34, 56)), 1167654896);
            {
                const platform::ZeroTimeZoneGuard inner;
            }
            EXPECT_TRUE(platform::isZeroTimeZoneForced());  // the inner guard leaves it forced
        }
        EXPECT_FALSE(platform::isZeroTimeZoneForced());
        EXPECT_EQ(currentZone(), zone != nullptr ? std::optional<std::string>(zone) : std::nullopt);

        // Unwinding must run the guard's destructor, so the zone is back by the time the handler
        // is reached.
        try {
            const platform::ZeroTimeZoneGuard guard;
            throw std::runtime_error("conversion failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(currentZone(), zone != nullptr ? std::optional<std::string>(zone) : std::nullopt);
    }
}

TEST_F(TimeZone, OwnZoneFieldsWhileForced) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    platform::forceZeroTimeZone();
    std::tm fields{};
    // In a POSIX TZ text the sign counts westwards, so CET-1 is one hour east of UTC. January lies
    // outside the summer time rule, which leaves 12:34:56 UTC at 13:34:56.
    ASSERT_TRUE(platform::ownZoneFields(1167654896, fields));  // 13:34:56 one hour east
    EXPECT_EQ(fields.tm_hour, 13);
    EXPECT_TRUE(platform::isZeroTimeZoneForced());
    EXPECT_EQ(platform::makeTime32(parts(2007, 1, 1, 12, 34, 56)), 1167654896);
    platform::resetTimeZone();
    EXPECT_EQ(currentZone(), std::optional<std::string>("CET-1CEST,M3.5.0,M10.5.0/3"));
}

TEST_F(TimeZone, MakeTimeFollowsTheStoredTimesRuntime) {
    const platform::ZeroTimeZoneGuard guard;
    EXPECT_EQ(platform::makeTime32(parts(1970, 1, 1, 0, 0, 0)), 0);
    // Results run from 0 to 2147483647, the largest signed 32-bit value. One second beyond either
    // end gives nullopt, not a negative or wrapped number.
    EXPECT_EQ(platform::makeTime32(parts(1969, 12, 31, 23, 59, 59)), std::nullopt);
    EXPECT_EQ(platform::makeTime32(parts(2038, 1, 19, 3, 14, 7)), 2147483647);
    EXPECT_EQ(platform::makeTime32(parts(2038, 1, 19, 3, 14, 8)), std::nullopt);
    // Hour 48 of 1 January carries over to midnight on 3 January, two days of 86400 seconds later.
    EXPECT_EQ(platform::makeTime32(parts(1984, 1, 1, 48, 0, 0)), 441763200 + 2 * 86400);  // normalised
}

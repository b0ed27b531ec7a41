/*
 * Checks the conversion between 64-bit tick counts, which start at 1601 and run 10,000 to the
 * millisecond, and calendar fields. Known pairs are converted both ways; the other tests give
 * values out of range and check that the call returns false and leaves its output alone.
 */
#include "platform/FileTime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::FileTime;
using platform::SystemTime;

// Takes the day of the week last so that most calls can omit it, then puts it third, where
// SystemTime has it. The casts are needed because braces do not allow narrowing from int.
SystemTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int dow = 0) {
    auto u = [](int v) { return static_cast<std::uint16_t>(v); };
    return SystemTime{u(y), u(mo), u(dow), u(d), u(h), u(mi), u(s), u(ms)};
}

TEST(FileTime, KnownPointsInBothDirections) {
    struct Case {
        std::uint64_t ticks;
        SystemTime time;  // with its day of the week
    };
    const Case cases[] = {
        {0, at(1601, 1, 1, 0, 0, 0, 0, 1)},
        {116444736000000000ull, at(1970, 1, 1, 0, 0, 0, 0, 4)},
        {131067581221230000ull, at(2016, 5, 3, 14, 8, 42, 123, 2)},
        {125911584000000000ull, at(2000, 1, 1, 0, 0, 0, 0, 6)},
        {125962560000000000ull, at(2000, 2, 29, 0, 0, 0, 0, 2)},
        {0x7FFFFFFFFFFFFFFFull, at(30828, 9, 14, 2, 48, 5, 477, 4)},
    };
    for (const Case& c : cases) {
        SystemTime t;
        ASSERT_TRUE(platform::fileTimeToSystemTime(FileTime::fromTicks(c.ticks), t)) << c.ticks;
        EXPECT_EQ(t, c.time) << c.ticks;
        // The largest tick count falls in the year 30828, which systemTimeToFileTime refuses, so
        // that case is checked in one direction only.
        if (c.time.year <= 30827) {
            FileTime back;
            ASSERT_TRUE(platform::systemTimeToFileTime(c.time, back)) << c.ticks;
            // Sub-millisecond ticks are not kept by the calendar fields.
            EXPECT_EQ(back.ticks(), c.ticks - c.ticks % 10'000) << c.ticks;
        }
    }
}

TEST(FileTime, TopBitIsRefused) {
    SystemTime t = at(2000, 1, 1);
    // The second field is the high half, so this sets only bit 63.
    EXPECT_FALSE(platform::fileTimeToSystemTime(FileTime{0, 0x80000000u}, t));
    EXPECT_FALSE(platform::fileTimeToSystemTime(FileTime{0xFFFFFFFFu, 0xFFFFFFFFu}, t));
    EXPECT_EQ(t, at(2000, 1, 1));
}

TEST(FileTime, InvalidFieldsAreRefused) {
    const SystemTime invalid[] = {
        at(1600, 12, 31), at(30828, 1, 1),  at(2000, 0, 1),          at(2000, 13, 1),
        at(2000, 1, 0),   at(2001, 2, 29),  at(1900, 2, 29),         at(2000, 4, 31),
        at(2000, 1, 1, 24), at(2000, 1, 1, 0, 60), at(2000, 1, 1, 0, 0, 60), at(2000, 1, 1, 0, 0, 0, 1000),
    };
    for (const SystemTime& t : invalid) {
        // Arbitrary non-zero values, so that any write by a refused call would show.
        FileTime out{1, 2};
        EXPECT_FALSE(platform::systemTimeToFileTime(t, out)) << t.year << "-" << t.month << "-" << t.day;
        EXPECT_EQ(out, (FileTime{1, 2}));
    }
    // The day of the week is ignored.
    FileTime out;
    EXPECT_TRUE(platform::systemTimeToFileTime(at(2000, 2, 29, 23, 59, 59, 999, 77), out));
    EXPECT_TRUE(platform::systemTimeToFileTime(at(30827, 12, 31, 23, 59, 59, 999), out));
}

}  // namespace

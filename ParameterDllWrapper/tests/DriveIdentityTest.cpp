/*
 * Pins down the identity types of a drive: the two text notations of a version, the series texts
 * that are accepted, and the ordering of series and version combined. Refused texts are checked
 * through both the validity function and the throwing parser or constructor, so the two cannot
 * drift apart unnoticed. The ordering tests matter because the software identity serves as a map
 * key.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "ParameterDllWrapper/DriveIdentity.h"

namespace {

// Builds an identity from literals. The version must be in the five-character form, since anything
// else throws before the test reaches its expectation.
CWellspringDriveSoftware software(const char* series, const char* version) {
    return {CWellspringDriveSeries(series), CWellspringDriveVersion::fromString5CharNotation(version)};
}

}  // namespace

TEST(DriveVersion, Notations) {
    const auto v = CWellspringDriveVersion::fromString5CharNotation("06.28");
    EXPECT_EQ(v.major(), 6);
    EXPECT_EQ(v.minor(), 28);
    EXPECT_EQ(v.toString5CharNotation(), "06.28");
    EXPECT_EQ(v.toString4CharNotation(), "0628");
    EXPECT_EQ(CWellspringDriveVersion::fromString4CharNotation("0628"), v);
    // The width is a minimum: three digits print in full.
    EXPECT_EQ(CWellspringDriveVersion(100, 5).toString5CharNotation(), "100.05");
    // With three major digits the text is five long, and the four-character parser refuses five
    // digits, as "06281" shows below. Such a version therefore does not survive a round trip in
    // this notation.
    EXPECT_EQ(CWellspringDriveVersion(100, 5).toString4CharNotation(), "10005");
}

TEST(DriveVersion, InvalidTextsAreRefusedWithTheirMessage) {
    // Ties a validity check to its parser and the exact message expected from it, so one loop
    // covers both notations.
    struct Notation {
        bool (*isValid)(const std::string&);
        CWellspringDriveVersion (*parse)(const std::string&);
        const char* message;
        std::vector<std::string> invalid;
    };
    const Notation notations[] = {
        {CWellspringDriveVersion::isValid5CharNotation, CWellspringDriveVersion::fromString5CharNotation,
         "invalid argument passed to CWellspringDriveVersion::fromString5CharNotation",
         {"6.28", "06,28", "0628", "06.2a", "", "06.280", " 6.28"}},
        {CWellspringDriveVersion::isValid4CharNotation, CWellspringDriveVersion::fromString4CharNotation,
         "invalid argument passed to CWellspringDriveVersion::fromString4CharNotation",
         {"06.28", "628", "06281", "06a8"}},
    };
    for (const auto& n : notations) {
        for (const auto& text : n.invalid) {
            EXPECT_FALSE(n.isValid(text)) << text;
            try {
                n.parse(text);
                // Reached only when the parser accepted the text. The failure is recorded without
                // ending the test, so the remaining texts are still tried.
                ADD_FAILURE() << text;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), n.message);
            }
        }
    }
}

TEST(DriveVersion, OrdersByMajorThenMinor) {
    const CWellspringDriveVersion a(6, 28), b(6, 29), c(7, 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(b < a);
    // A strict ordering must not place a value before itself, or ordered containers would
    // misbehave.
    EXPECT_FALSE(a < a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, CWellspringDriveVersion(6, 28));
}

TEST(DriveSeries, ValidityRule) {
    // Accepted texts are "KX 64" or three leading characters followed by three digits. "A--000"
    // shows that dashes may fill the second and third place, while "-X-807" shows that the first
    // may not be a dash. Lower case, a doubled space and a wrong length are refused.
    const std::map<std::string, bool> cases = {
        {"KX 64", true},   {"KX-807", true},  {"KXD807", true},  {"RTV600", true},   {"A--000", true},
        {"KX-64", false},  {"kx-807", false}, {"KX807", false},  {"KX-8070", false}, {"KX  64", false},
        {"kx 64", false},  {"-X-807", false}, {"KX-80A", false}, {"", false},        {"KX 640", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(CWellspringDriveSeries::isValid(text), valid) << text;
        if (valid) {
            EXPECT_EQ(CWellspringDriveSeries(text).text(), text);
        } else {
            try {
                CWellspringDriveSeries series(text);
                ADD_FAILURE() << text;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid string provided as series");
            }
        }
    }
}

TEST(DriveSoftware, OrderingAndText) {
    const auto kx807_0628 = software("KX-807", "06.28");
    EXPECT_EQ(kx807_0628.toString(), "KX-807 06.28");
    EXPECT_TRUE(kx807_0628 < software("KX-807", "06.29"));
    // The series decides before the version: KX-804 sorts ahead of KX-807 even with 99.99 against
    // 06.28.
    EXPECT_TRUE(software("KX-804", "99.99") < kx807_0628);
    EXPECT_FALSE(kx807_0628 < software("KX-804", "99.99"));
    EXPECT_EQ(kx807_0628, software("KX-807", "06.28"));
    EXPECT_FALSE(kx807_0628 < software("KX-807", "06.28"));
    EXPECT_NE(kx807_0628, software("KXD807", "06.28"));

    // Usable as the key of an ordered map.
    std::map<CWellspringDriveSoftware, int> drives;
    drives.emplace(software("KX-807", "06.29"), 3);
    drives.emplace(kx807_0628, 2);
    drives.emplace(software("KX-804", "99.99"), 1);
    // emplace leaves an existing key alone, so the value stays 2 and the size stays 3.
    drives.emplace(software("KX-807", "06.28"), 9);  // already there
    ASSERT_EQ(drives.size(), 3u);
    // The values were numbered in the expected key order but inserted out of order, so reading 1,
    // 2, 3 proves that the map sorted them.
    int expected = 1;
    for (const auto& [key, order] : drives) {
        EXPECT_EQ(order, expected++) << key.toString();
    }
}

// Any type with getSeries and getVersion will do, as the local struct shows. The version text is
// joined as it stands; "6.64" would be refused by the five-character parser.
TEST(DriveSoftware, SeriesAndVersionTextOfADescriptor) {
    struct Descriptor {
        std::string series = "KX-807";
        std::string version = "6.64";  // as stored, not normalised
        const std::string& getSeries() const { return series; }
        const std::string& getVersion() const { return version; }
    };
    EXPECT_EQ(getSeriesAndVersionText(Descriptor()), "KX-807 6.64");
}

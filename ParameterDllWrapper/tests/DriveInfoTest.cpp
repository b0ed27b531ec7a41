/*
 * Checks how SDriveInfo turns a "key=value" text into a fixed list of 14 tokens and back. Most
 * tests parse a text, read tokens by name and compare the normalised values; others fill the list
 * directly, by vector or by position, to reach the short-list and bounds cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "ParameterDllWrapper/DriveInfo.h"

namespace {

// SDriveInfo throws C strings.
std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "<nothing thrown>";
}

SDriveInfo parsed(const std::string& text) {
    SDriveInfo info;
    info.setDriveInfoString(text);
    return info;
}

}  // namespace

TEST(DriveInfo, ParseNormaliseAndFormat) {
    // Empty parts, the unknown key X, a part without a key and a part without "=" are all skipped.
    // Release 628 is padded to 06.28, and power 150 is divided by 100 to give 1.50kW.
    const SDriveInfo info = parsed("D=KX-807;;R=628;W=150;V=380;X=1;=5;M");
    EXPECT_EQ(info.getToken("D"), "KX-807");
    EXPECT_EQ(info.getToken("R"), "06.28");
    EXPECT_EQ(info.getToken("W"), "1.50kW");
    EXPECT_EQ(info.getToken("V"), "380-500V");
    const auto texts = info.getVector();
    ASSERT_EQ(texts.size(), 14u);
    for (std::size_t i = 4; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], "") << SDriveInfo::tokenName(i);
    }
    EXPECT_EQ(info.setDriveInfoString(), "D=KX-807;R=06.28;W=1.50kW;V=380-500V");
}

TEST(DriveInfo, NormalisationOfPowerVoltageAndRelease) {
    struct Case {
        const char* text;
        const char* token;
        const char* expected;
    };
    // Values that already carry a unit or a point are kept. A bare release gets its point after
    // the second digit, so "62" becomes "62.". In "R = 1" the key includes the blank and matches
    // nothing, whereas blanks around a value are trimmed. For a repeated key the last value wins.
    const Case cases[] = {
        {"V=690", "V", "690V"},       {"V=220", "V", "200-240V"},  {"V=550", "V", "550-600V"},
        {"V=400V", "V", "400V"},      {"W=2.2kW", "W", "2.2kW"},   {"W=7500", "W", "75.00kW"},
        {"R=0628", "R", "06.28"},     {"R=6.28", "R", "6.28"},     {"R=06.28", "R", "06.28"},
        {"R=62", "R", "62."},         {"R=6", "R", "6."},          {"W=", "W", ""},
        {"R = 1", "R", ""},           {"R= 06.28 ", "R", "06.28"}, {"B=KX-804;B=KXD807", "B", "KXD807"},
        {"d=KX-807", "D", ""},        {"O1=x;DV=y", "DV", "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text).getToken(c.token), c.expected) << c.text;
    }
    // A power too large for a short buffer keeps all its 69 digits and its unit.
    const std::string huge = parsed("W=1e70").getToken("W");
    // 1e70 divided by 100 is 1e68, which has 69 digits before the point.
    EXPECT_EQ(huge.size(), 69u + std::strlen(".00kW")) << huge;
    EXPECT_EQ(huge.substr(huge.size() - 5), ".00kW") << huge;
}

TEST(DriveInfo, ParseReplacesTheWholeList) {
    SDriveInfo info = parsed("D=KX-807;B=KX-804");
    info.setDriveInfoString("R=06.28");
    EXPECT_EQ(info.getToken("D"), "");
    EXPECT_EQ(info.getToken("B"), "");
    EXPECT_EQ(info.setDriveInfoString(), "R=06.28");
    EXPECT_EQ(SDriveInfo().setDriveInfoString(), "");
}

TEST(DriveInfo, UnknownTokenThrowsItsCString) {
    const SDriveInfo info;
    EXPECT_EQ(thrownText([&] { info.getToken("X"); }), "Unknown prop Rq token name");
    EXPECT_EQ(thrownText([&] { info.getToken("d"); }), "Unknown prop Rq token name");
}

TEST(DriveInfo, ShortListsAreNeverReadPastTheirEnd) {
    SDriveInfo info;
    info.setDriveInfoVector({"KX-807", "06.28"});
    EXPECT_EQ(info.getToken("M"), "");
    EXPECT_EQ(info.getToken("R"), "06.28");
    EXPECT_EQ(info.getVector().size(), 14u);
    std::string base = "untouched";
    // The base drive sits at position 6, beyond the two entries given, so there is none to report.
    EXPECT_FALSE(info.getBaseDrive(base));
    EXPECT_EQ(info.setDriveInfoString(), "D=KX-807;R=06.28");
}

TEST(DriveInfo, BaseDriveAndPositions) {
    SDriveInfo info;
    std::string base;
    EXPECT_FALSE(info.getBaseDrive(base));
    info.setTokenAt(6, "KX-804");
    EXPECT_TRUE(info.getBaseDrive(base));
    EXPECT_EQ(base, "KX-804");
    info.setTokenAt(13, "m");
    EXPECT_EQ(info.setDriveInfoString(), "B=KX-804;M=m");
    // Position 13 is the last of the 14, so 14 is the first one refused. This throws
    // std::range_error, unlike the C string for an unknown token name.
    EXPECT_THROW(info.setTokenAt(14, "x"), std::range_error);
}

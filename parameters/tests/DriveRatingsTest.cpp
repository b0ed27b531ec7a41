/*
 * Checks the conversions between drive powers, their type codes such as P1K5 and human-readable
 * texts, and the lookups of voltages and legacy type names. A power travels as a DrivePower of
 * value, unit and N flag: codes and texts are parsed into it and formatted from it again. Refused
 * input shows up as a std::runtime_error, whose text the tests compare. The voltage lookups return
 * references into one table, so addresses tell which row was chosen.
 */
#include "parameters/DriveRatings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Takes a plain function pointer, so the lambdas passed in may capture nothing. An exception other
// than std::runtime_error is not caught and fails the test.
std::string errorOf(void (*call)()) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

DrivePower kilowatts(double value, bool nFlag = false) { return DrivePower{value, DrivePower::Kilowatts, nFlag}; }
DrivePower amperes(double value) { return DrivePower{value, DrivePower::Amperes, false}; }

}  // namespace

TEST(DriveRatings, TypeCodesParse) {
    struct Case {
        const char* code;
        double value;
        int unit;
        bool nFlag;
    };
    // The letter K or M stands in place of the decimal point: P1K5 is 1.5 and PK75 is 0.75
    // kilowatts. M also multiplies by 1000, as megawatts are held in kilowatts, so P1M2 is 1200.
    // Three digits without such a letter are whole units. A leading N means kilowatts with the
    // flag set.
    const Case cases[] = {
        {"A005", 5.0, DrivePower::Amperes, false},     {"P1K5", 1.5, DrivePower::Kilowatts, false},
        {"N75K", 75.0, DrivePower::Kilowatts, true},   {"PK75", 0.75, DrivePower::Kilowatts, false},
        {"P1M2", 1200.0, DrivePower::Kilowatts, false}, {"P110", 110.0, DrivePower::Kilowatts, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const DrivePower power = powerFromTypeCode(c.code);
        EXPECT_DOUBLE_EQ(power.value, c.value);
        EXPECT_EQ(power.unit, c.unit);
        EXPECT_EQ(power.nFlag, c.nFlag);
    }
}

TEST(DriveRatings, BadTypeCodesAreRefused) {
    DrivePower power;
    // Parsing and range check are two steps. The text function accepts AB12 and leaves a value of
    // 0, which powerFromTypeCode then refuses as out of range.
    EXPECT_TRUE(powerFromTypeCodeText("AB12", power));
    EXPECT_EQ(power.value, 0.0);
    EXPECT_EQ(errorOf([] { powerFromTypeCode("AB12"); }), "Invalid power (amps out of range)");
    // One character too many already fails the text step, so here the error names the code itself.
    EXPECT_FALSE(powerFromTypeCodeText("P1K50", power));
    EXPECT_EQ(errorOf([] { powerFromTypeCode("P1K50"); }), "Not a power type code: P1K50");
    EXPECT_EQ(errorOf([] { powerFromTypeCode("X110"); }), "Not a power type code: X110");
    // Well formed, but zero kilowatts is not a valid power.
    EXPECT_EQ(errorOf([] { powerFromTypeCode("PK00"); }), "Invalid power (kilowatts out of range)");
    // A default DrivePower has no valid unit, so it has to be given one before it is formatted.
    EXPECT_EQ(errorOf([] { powerToTypeCode(DrivePower{}); }), "Invalid power (invalid unit)");
}

TEST(DriveRatings, PowerToTypeCode) {
    // Surplus digits are cut off, not rounded: 0.999 gives PK99, 9.97 gives P9K9 and 99.6 gives
    // P99K. Rounding up would reach 1, 10 and 100, each of which needs another place for the
    // letter.
    EXPECT_EQ(powerToTypeCode(kilowatts(0.999)), "PK99");
    EXPECT_EQ(powerToTypeCode(kilowatts(9.97)), "P9K9");
    EXPECT_EQ(powerToTypeCode(kilowatts(99.6)), "P99K");
    // The change to megawatts comes at exactly 1000 kilowatts.
    EXPECT_EQ(powerToTypeCode(kilowatts(1000)), "P1M0");
    EXPECT_EQ(powerToTypeCode(kilowatts(110)), "P110");
    EXPECT_EQ(powerToTypeCode(kilowatts(75, true)), "N75K");
    EXPECT_EQ(powerToTypeCode(amperes(123.4)), "A123");
    // Every valid code comes back as it went in.
    for (const char* code : {"A005", "P1K5", "PK75", "P75K", "P110", "P1M2", "N2K2", "P999", "P99M"}) {
        EXPECT_EQ(powerToTypeCode(powerFromTypeCode(code)), code);
    }
}

TEST(DriveRatings, HumanReadableAndDescription) {
    // Cut off here as well, since rounding would show 100.00kW. Two decimals are shown below 100
    // kilowatts and one from 100 on; 1200 kilowatts appear as megawatts with two decimals. Amperes
    // are padded to three digits.
    EXPECT_EQ(powerToHumanReadable(kilowatts(99.999)), "99.99kW");
    EXPECT_EQ(powerToHumanReadable(kilowatts(100)), "100.0kW");
    EXPECT_EQ(powerToHumanReadable(kilowatts(1.5)), "1.50kW");
    EXPECT_EQ(powerToHumanReadable(kilowatts(1200)), "1.20MW");
    EXPECT_EQ(powerToHumanReadable(amperes(5)), "005A");

    const struct {
        const char* code;
        const char* description;
    } descriptions[] = {
        {"P1K5", "1.50kW (P1K5)"}, {"PK75", "0.75kW (PK75)"},  {"P75K", "75.00kW (P75K)"},
        {"P110", "110.0kW (P110)"}, {"P1M2", "1.20MW (P1M2)"}, {"A005", "005A (A005)"},
    };
    for (const auto& d : descriptions) {
        // The description is the human-readable text followed by the type code in parentheses, so
        // the code that went in has to appear again.
        EXPECT_EQ(powerToDescription(powerFromTypeCode(d.code)), d.description);
    }
}

TEST(DriveRatings, HumanReadableTextsParse) {
    // The case of the unit letters does not matter, and megawatts are converted to kilowatts:
    // 1.5MW gives 1500.
    EXPECT_DOUBLE_EQ(powerFromHumanReadable("15kW").value, 15.0);
    EXPECT_DOUBLE_EQ(powerFromHumanReadable("15kw").value, 15.0);
    EXPECT_DOUBLE_EQ(powerFromHumanReadable("1.5MW").value, 1500.0);
    const DrivePower sevenAmps = powerFromHumanReadable("7a");
    EXPECT_DOUBLE_EQ(sevenAmps.value, 7.0);
    EXPECT_EQ(sevenAmps.unit, DrivePower::Amperes);
    EXPECT_EQ(errorOf([] { powerFromHumanReadable("15 W"); }), "Not a human-readable power value: 15 W");
    EXPECT_EQ(errorOf([] { powerFromHumanReadable("15KV"); }), "Not a human-readable power value: 15KV");
    EXPECT_EQ(errorOf([] { powerFromHumanReadable("W"); }), "Not a human-readable power value: W");
    // Descriptions go back to their human-readable form.
    EXPECT_EQ(powerToDescription(powerFromHumanReadable("1.50kW")), "1.50kW (P1K5)");
}

TEST(DriveRatings, DriveTypeStrings) {
    // Six characters are the shortest accepted text: the four of the code N75K with one more on
    // either side, here x and y, which are ignored.
    const DrivePower power = powerFromDriveTypeString("xN75Ky");
    EXPECT_DOUBLE_EQ(power.value, 75.0);
    EXPECT_TRUE(power.nFlag);
    EXPECT_TRUE(powerCodeHasNFlag("1.50kW (N1K5)"));
    EXPECT_FALSE(powerCodeHasNFlag("1.50kW (P1K5)"));
    // Five characters, one short of that minimum.
    EXPECT_EQ(errorOf([] { powerFromDriveTypeString("P1K5)"); }),
              "Human-readable power value must be at least 6 characters long (got value 'P1K5)')");
}

TEST(DriveRatings, VoltageTables) {
    const auto& rows = voltageRanges();
    ASSERT_EQ(rows.size(), 20u);
    // The new and the old format use T4 for different rows, 10 and 1, so comparing the code alone
    // would not show a mix-up of the two lookups.
    EXPECT_EQ(&voltageFromTypeCode("T4"), &rows[10]);
    EXPECT_EQ(&voltageFromTypeCodeOld("T4"), &rows[1]);
    EXPECT_EQ(voltageFromTypeCode("T4").range, "380V-480V");
    EXPECT_EQ(&voltageFromRange("200V-240V"), &rows[9]);
    EXPECT_EQ(&voltageFromRangeOld("525V-690V"), &rows[6]);
    EXPECT_EQ(voltageFromRange("480V").typeCode, "TB");
    // Voltage codes are matched with their case, unlike the units of a power text.
    EXPECT_EQ(errorOf([] { voltageFromTypeCode("t4"); }), "Unrecognized voltage typecode: t4");
    EXPECT_EQ(errorOf([] { voltageFromTypeCodeOld("T1"); }), "Unrecognized voltage typecode (old format): T1");
    EXPECT_EQ(errorOf([] { voltageFromRange("380V-460V"); }), "Unrecognized voltage range: 380V-460V");
    EXPECT_EQ(errorOf([] { voltageFromRangeOld("480V"); }), "Unrecognized voltage range (old format): 480V");

    const auto& names = voltageNames();
    // Fewer names than rows, and the number of an entry is not its position: entry 5 has number
    // 10. The number 15 is left out.
    ASSERT_EQ(names.size(), 18u);
    EXPECT_EQ(names[5], std::make_pair(10, std::wstring(L"550V-600V")));
    EXPECT_EQ(names.back(), std::make_pair(18, std::wstring(L"480V")));
    for (const auto& entry : names) {
        EXPECT_NE(entry.first, 15);
    }
}

TEST(DriveRatings, LegacyDriveTypeNames) {
    // The numbers sit at the edges of the ranges: 4 is still Standard, 5 and 12 are Flux, 13 is
    // Winder, 21 is Crane and 22 is D-C. A number beyond 32 bits still counts as large, and a text
    // without digits as Standard. The series is matched in any case, but the result has one fixed
    // spelling.
    const struct {
        const char* series;
        const char* number;
        const char* name;
    } cases[] = {
        {"Orrin 6000", "4", "Orrin 6000 Standard"}, {"orrin 6000", "5", "Orrin 6000 Flux"},
        {"ORRIN 6000", "12", "Orrin 6000 Flux"},    {"Orrin 6000", "13", "Orrin 6000 Winder"},
        {"Orrin 6000", "21", "Orrin 6000 Crane"},   {"Orrin 6000", "22", "Orrin 6000 D-C"},
        {"Orrin 6000", "99999999999", "Orrin 6000 D-C"}, {"Orrin 6000", "abc", "Orrin 6000 Standard"},
        // Equal, not "begins with": a full type name stays as it is.
        {"Orrin 6000 Flux", "22", "Orrin 6000 Flux"}, {"KX-807", "20", "KX-807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legacyDriveTypeName(c.series, c.number), c.name) << c.series << " " << c.number;
    }
}

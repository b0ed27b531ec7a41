#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Power and mains-voltage ratings of the drives of the shared database
// installation, in the notations the drive type strings, the descriptors and
// the parameter-database file names use. Every failure is std::runtime_error.

// A power in amperes or kilowatts; megawatts are held as kilowatts.
struct DrivePower {
    enum Unit { Amperes = 0, Kilowatts = 1, Invalid = 2 };

    double value = -1.0;
    int unit = Invalid;
    // The type code began with 'N' instead of 'P'.
    bool nFlag = false;

    // The reason the power is unusable, or nothing.
    std::optional<std::string> validate() const;
};

// Type codes are 4 characters: "A005" (5 A), "P1K5" (1.5 kW), "PK75",
// "P75K", "P110", "P1M2" (1200 kW); 'N' in place of 'P' sets the N flag.
// False when the code has no such form; out may then be partly set.
bool powerFromTypeCodeText(const std::string& code, DrivePower& out);
// "15kW", "1.5MW", "7a": a number followed by A, kW or MW.
bool powerFromText(const std::string& text, DrivePower& out);

DrivePower powerFromTypeCode(const std::string& code);
// The power code of a drive type string: the 4 characters that end one
// before its last one.
DrivePower powerFromDriveTypeString(const std::string& driveTypeString);
DrivePower powerFromHumanReadable(const std::string& text);
bool powerCodeHasNFlag(const std::string& driveTypeString);

std::string powerToTypeCode(const DrivePower& power);
// "1.50kW", "110.0kW", "1.20MW", "005A".
std::string powerToHumanReadable(const DrivePower& power);
// "1.50kW (P1K5)", "005A (A005)".
std::string powerToDescription(const DrivePower& power);

// One row of the voltage table; rows live for the whole run.
struct VoltageRange {
    std::string typeCode;
    std::string range;
    bool oldFormat;
};

// The 20 rows: the old naming first, then the current one.
const std::vector<VoltageRange>& voltageRanges();

// Lookups compare exactly and take the first row in table order.
const VoltageRange& voltageFromTypeCode(const std::string& code);
const VoltageRange& voltageFromTypeCodeOld(const std::string& code);
const VoltageRange& voltageFromRange(const std::string& range);
const VoltageRange& voltageFromRangeOld(const std::string& range);

// The numbered voltage range texts of the drive personas, in table order
// (there is no code 15).
const std::vector<std::pair<int, std::wstring>>& voltageNames();

// A power and a current-format voltage row.
class DriveRating {
public:
    DriveRating(const std::string& powerCode, const std::string& voltageCode);

    const DrivePower& power() const noexcept { return m_power; }
    const VoltageRange& voltage() const noexcept { return *m_voltage; }

private:
    DrivePower m_power;
    const VoltageRange* m_voltage;
};

// The type name of a legacy drive family by its type number; other series
// come back unchanged.
std::string legacyDriveTypeName(const std::string& series, const std::string& typeNumber);

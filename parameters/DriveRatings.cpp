/*
 * Converts drive powers between type codes, readable text and DrivePower, and looks up voltage
 * ranges and legacy type names. The parsers that return bool check the form alone; the throwing
 * functions built on them also check the range. The writers go through scaledPower, which
 * validates and picks the unit before any digits are rounded. Voltage lookups return references
 * into one constant table, and DriveRating keeps a pointer into it.
 */
#include "parameters/DriveRatings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "parameters/TextNumbers.h"
#include "platform/CaseFold.h"

namespace {

// Text beyond 63 characters is cut off, which the short number patterns used here do not reach.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

void throwIfInvalid(const DrivePower& power) {
    if (auto error = power.validate()) {
        throw std::runtime_error(*error);
    }
}

// A valid power as the formatters print it: whole amperes, or kilowatts
// that turn into megawatts from 1000 on.
struct ScaledPower {
    bool amperes;
    double value;
    bool mega;
};

ScaledPower scaledPower(const DrivePower& power) {
    throwIfInvalid(power);
    if (power.unit == DrivePower::Amperes) {
        // Rounded down so that the three-digit patterns fit: 999.7 A becomes 999 and not 1000.
        return {true, std::floor(power.value), false};
    }
    if (power.unit != DrivePower::Kilowatts) {
        // validate has already refused other units; this catches a unit that is added there but
        // not here.
        throw std::runtime_error("Invalid power");
    }
    // 1200 kW becomes 1.2 with mega set. As validate keeps the power below 100000 kW, a megawatt
    // value stays below 100, which powerToTypeCode relies on.
    if (power.value >= 1000.0) {
        return {false, power.value / 1000.0, true};
    }
    return {false, power.value, false};
}

// The member pointer chooses the column to compare, so one search serves both type codes and
// ranges. The format flag must match too, because a code can differ between the namings: "T7" is
// first "660V-690V" in the old one and "525V-690V" in the current one.
const VoltageRange& findRow(bool oldFormat, std::string VoltageRange::*field, const std::string& text,
                            const std::string& error) {
    for (const VoltageRange& row : voltageRanges()) {
        if (row.oldFormat == oldFormat && row.*field == text) {
            return row;
        }
    }
    throw std::runtime_error(error + text);
}

}  // namespace

std::optional<std::string> DrivePower::validate() const {
    if (unit == Amperes) {
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // as well.
        if (!(value >= 1.0 && value < 1000.0)) {
            return "Invalid power (amps out of range)";
        }
    } else if (unit == Kilowatts) {
        if (!(value >= 0.01 && value < 100000.0)) {
            return "Invalid power (kilowatts out of range)";
        }
    } else {
        return "Invalid power (invalid unit)";
    }
    return std::nullopt;
}

// Checks the length and the first letter; the range is left to validate. "P000" therefore passes
// here and is refused in powerFromTypeCode.
bool powerFromTypeCodeText(const std::string& code, DrivePower& out) {
    if (code.size() != 4) {
        return false;
    }
    std::string number = code.substr(1);
    switch (code[0]) {
    case 'A':
        out.unit = DrivePower::Amperes;
        out.value = parameters::plainReal(number);
        return true;
    case 'N':
    case 'P': {
        out.unit = DrivePower::Kilowatts;
        out.nFlag = code[0] == 'N';
        const bool mega = number.find('M') != std::string::npos;
        // The letter stands where the decimal point belongs: "1K5" becomes "1.5", "K75" becomes
        // ".75", and "1M2" becomes "1.2", which times 1000 gives 1200 kW. "110" has no letter and
        // is read as whole kilowatts.
        std::replace(number.begin(), number.end(), mega ? 'M' : 'K', '.');
        out.value = parameters::plainReal(number) * (mega ? 1000.0 : 1.0);
        return true;
    }
    default:
        return false;
    }
}

// Reads the unit from the end: the last character tells amperes from watts, the one before it kilo
// from mega. Plain watts such as "15W" are refused. plainReal gets the text with the unit still
// attached, so it has to take the leading number.
bool powerFromText(const std::string& text, DrivePower& out) {
    if (text.size() < 2) {
        return false;
    }
    out.nFlag = false;
    const char last = text.back();
    if (last == 'A' || last == 'a') {
        out.unit = DrivePower::Amperes;
        out.value = parameters::plainReal(text);
        return true;
    }
    if (last != 'W' && last != 'w') {
        return false;
    }
    const char prefix = text[text.size() - 2];
    double factor = 1.0;
    if (prefix == 'M' || prefix == 'm') {
        factor = 1000.0;
    } else if (prefix != 'K' && prefix != 'k') {
        return false;
    }
    out.unit = DrivePower::Kilowatts;
    out.value = parameters::plainReal(text) * factor;
    return true;
}

DrivePower powerFromTypeCode(const std::string& code) {
    DrivePower power;
    if (!powerFromTypeCodeText(code, power)) {
        throw std::runtime_error("Not a power type code: " + code);
    }
    throwIfInvalid(power);
    return power;
}

DrivePower powerFromDriveTypeString(const std::string& driveTypeString) {
    constexpr std::size_t minimum = 6;
    if (driveTypeString.size() < minimum) {
        throw std::runtime_error("Human-readable power value must be at least " + std::to_string(minimum) +
                                 " characters long (got value '" + driveTypeString + "')");
    }
    // For "XXP1K5T", 7 characters long, this takes 4 characters from position 2, "P1K5", and
    // leaves out the final "T".
    return powerFromTypeCode(driveTypeString.substr(driveTypeString.size() - 5, 4));
}

DrivePower powerFromHumanReadable(const std::string& text) {
    DrivePower power;
    if (!powerFromText(text, power)) {
        throw std::runtime_error("Not a human-readable power value: " + text);
    }
    throwIfInvalid(power);
    return power;
}

bool powerCodeHasNFlag(const std::string& driveTypeString) { return powerFromDriveTypeString(driveTypeString).nFlag; }

std::string powerToTypeCode(const DrivePower& power) {
    const ScaledPower scaled = scaledPower(power);
    if (scaled.amperes) {
        return format("A%03d", static_cast<int>(scaled.value));
    }
    // Each branch yields exactly three characters, the point included: ".75", "1.5", "75." or
    // "110". The upper limits stop rounding from adding a digit: 9.97 would print as "10.0" and is
    // held at "9.9" instead.
    const double v = scaled.value;
    std::string digits;
    if (v < 1.0) {
        digits = format("%.2f", std::min(v, 0.99)).substr(1);  // "0.75" -> ".75"
    } else if (v < 10.0) {
        digits = format("%.1f", std::min(v, 9.9));
    } else if (v < 100.0) {
        digits = format("%.0f.", std::min(v, 99.0));
    } else {
        digits = format("%.0f", std::min(v, 999.0));
    }
    // Values from 100 on have no point and so get no letter. They can only be kilowatts, so a code
    // without a letter stays unambiguous.
    std::replace(digits.begin(), digits.end(), '.', scaled.mega ? 'M' : 'K');
    return (power.nFlag ? "N" : "P") + digits;
}

std::string powerToHumanReadable(const DrivePower& power) {
    const ScaledPower scaled = scaledPower(power);
    if (scaled.amperes) {
        return format("%03dA", static_cast<int>(scaled.value));
    }
    const char unit = scaled.mega ? 'M' : 'k';
    // The limit keeps 99.996 from printing as "100.00" in the two-decimal form. The N flag does
    // not appear in this text.
    return scaled.value < 100.0 ? format("%.2f%cW", std::min(scaled.value, 99.99), unit)
                                : format("%.1f%cW", scaled.value, unit);
}

std::string powerToDescription(const DrivePower& power) {
    const std::string code = powerToTypeCode(power);
    if (power.unit == DrivePower::Amperes) {
        return format("%03iA", static_cast<int>(power.value)) + " (" + code + ")";
    }
    std::string number;
    std::string unit = "kW";
    std::size_t markAt = 0;
    // The number is rebuilt from the code, so both parts of the text agree after rounding: 1.52 kW
    // gives "P1K5" and "1.50kW". Position 0 holds the letter P or N and is skipped.
    for (std::size_t i = 1; i < code.size(); ++i) {
        const char c = code[i];
        if (c >= '0' && c <= '9') {
            number += c;
        } else {
            number += '.';
            markAt = i;
            if (c == 'M') {
                unit = "MW";
            }
        }
    }
    // Pads by the position of the letter in the code: ".75" becomes "0.75", "1.5" becomes "1.50",
    // "75." becomes "75.00", and "110" without a letter becomes "110.0".
    switch (markAt) {
    case 1:
        number = "0" + number;
        break;
    case 2:
        number += "0";
        break;
    case 3:
        number += "00";
        break;
    default:
        number += ".0";
        break;
    }
    return number + unit + " (" + code + ")";
}

const std::vector<VoltageRange>& voltageRanges() {
    // Row order matters where a code repeats: old "T4" finds "380V-480V" before "380V-460V". The
    // rows must not change after construction, since DriveRating points at them.
    static const std::vector<VoltageRange> rows{
        {"T2", "200V-240V", true},     {"T4", "380V-480V", true},     {"T4", "380V-460V", true},
        {"T5", "380V-500V", true},     {"T6", "550V-600V", true},     {"T7", "660V-690V", true},
        {"T7", "525V-690V", true},     {"S2", "220V-240V", true},     {"T1", "200V-208V", false},
        {"T2", "200V-240V", false},    {"T4", "380V-480V", false},    {"T5", "380V-500V", false},
        {"T6", "525V-600V", false},    {"T7", "525V-690V", false},    {"T8", "660V-690V", false},
        {"T9", "500V-690V", false},    {"TA", "380V-400V", false},    {"TB", "480V", false},
        {"S2", "220V-240V 1P", false}, {"S4", "380V-480V 1P", false},
    };
    return rows;
}

const VoltageRange& voltageFromTypeCode(const std::string& code) {
    return findRow(false, &VoltageRange::typeCode, code, "Unrecognized voltage typecode: ");
}

const VoltageRange& voltageFromTypeCodeOld(const std::string& code) {
    return findRow(true, &VoltageRange::typeCode, code, "Unrecognized voltage typecode (old format): ");
}

// "660V-690V" is "T8" here but "T7" in the old naming, and "380V-460V" exists in the old naming
// alone, so this lookup throws for it.
const VoltageRange& voltageFromRange(const std::string& range) {
    return findRow(false, &VoltageRange::range, range, "Unrecognized voltage range: ");
}

const VoltageRange& voltageFromRangeOld(const std::string& range) {
    return findRow(true, &VoltageRange::range, range, "Unrecognized voltage range (old format): ");
}

// The number is not the position: the entry at index 5 has number 10. Find an entry by searching
// for its number.
const std::vector<std::pair<int, std::wstring>>& voltageNames() {
    static const std::vector<std::pair<int, std::wstring>> names{
        {0, L""},           {1, L"200V-240V"},     {2, L"380V-480V"},     {3, L"380V-500V"},
        {4, L"525V-600V"},  {10, L"550V-600V"},    {11, L"380V-460V"},    {5, L"525V-690V"},
        {6, L"660V-690V"},  {7, L"380V-400V"},     {8, L"220V-240V 1P"},  {9, L"380V-480V 1P"},
        {12, L"200-240V"},  {13, L"380-500V"},     {14, L"550-600V"},     {16, L"200V-208V"},
        {17, L"500V-690V"}, {18, L"480V"},
    };
    return names;
}

// Either lookup may throw, so a finished object has a power in range and a voltage row. Copies
// share the row.
DriveRating::DriveRating(const std::string& powerCode, const std::string& voltageCode)
    : m_power(powerFromTypeCode(powerCode)), m_voltage(&voltageFromTypeCode(voltageCode)) {}

std::string legacyDriveTypeName(const std::string& series, const std::string& typeNumber) {
    if (!platform::equalsIgnoringCase(series, "Orrin 6000")) {
        return series;
    }
    // The number is read for this series alone. The bands include their upper ends: 12 is still
    // Flux, 13 is Winder, and 22 onwards is D-C.
    const int type = parameters::plainDecimal(typeNumber);
    if (type < 5) {
        return "Orrin 6000 Standard";
    }
    if (type <= 12) {
        return "Orrin 6000 Flux";
    }
    if (type <= 19) {
        return "Orrin 6000 Winder";
    }
    if (type <= 21) {
        return "Orrin 6000 Crane";
    }
    return "Orrin 6000 D-C";
}

/*
 * Keeps a real parameter value in display units and converts it to and from raw 32-bit numbers,
 * text, state text and a tagged record. Numbers assigned pass compareWithRange before accept
 * stores them, while text goes from readText straight to accept with no limit test. State items
 * are read back in the order they were written, and the scale must be in place before a fixed-name
 * value is read, because that one is stored divided by it. Widening the limits sets a flag that
 * makes the state text carry them after the value.
 */
#include "parameters/PropertyDoubleValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/LocaleOpLogic.h"
#include "common/ProjectFileTags.h"
#include "common/SaveNotes.h"
#include "parameters/Parameter.h"

using namespace parameters;

namespace {

// Rounded half away from zero, then the low 32 bits of the 64-bit result; 0
// where no 64-bit integer holds it.
std::uint32_t roundToRaw(double quotient) { return truncateToLow32(std::round(quotient)).value_or(0); }

// The state items written with 14 significant digits.
class SignificantDigits {
public:
    // precision(14) returns the precision it replaces, which the destructor puts back, so the
    // state gets its own precision again even when a write throws.
    explicit SignificantDigits(CState& state) : m_state(state), m_precision(state.precision(14)) {}
    ~SignificantDigits() { m_state.precision(m_precision); }
    SignificantDigits(const SignificantDigits&) = delete;
    SignificantDigits& operator=(const SignificantDigits&) = delete;

private:
    CState& m_state;
    std::streamsize m_precision;
};

// A fixed-name parameter's value is stored divided by its scale and read
// back multiplied. Where the product lies a few units in the last place off
// a value of the parameter's decimals (99.99 at scale 0.001 comes back
// 99.99000000000001), it is that value.
double scaledBack(double quotient, double scale, int decimals) {
    const double product = quotient * scale;
    // A double holds about 15 decimal digits, so a finer grid has no use, and an infinite or NaN
    // product has no nearest decimal.
    if (!std::isfinite(product) || decimals < 0 || decimals > 15) {
        return product;
    }
    const double power = std::pow(10.0, decimals);
    // With 1e300 and 15 decimals the multiplication overflows to infinity, the difference below is
    // infinite too, and the plain product is returned.
    const double rounded = std::round(product * power) / power;
    // The gap to the next larger double, about 1.4e-14 near 99.99, so the tolerance grows with the
    // size of the number.
    const double unit = std::nextafter(std::abs(product), std::numeric_limits<double>::infinity()) - std::abs(product);
    return std::abs(rounded - product) <= 4 * unit ? rounded : product;
}

// Whether the quotient written in these digits reads back as the value.
bool scaledComesBack(const CState& state, double quotient, std::streamsize digits, double scale, int decimals,
                     double value) {
    std::ostringstream probe;
    probe.imbue(state.getloc());
    probe.flags(state.flags());
    probe.precision(digits);
    probe << quotient;
    std::istringstream back(probe.str());
    back.imbue(state.getloc());
    double read = 0.0;
    return static_cast<bool>(back >> read) && scaledBack(read, scale, decimals) == value;
}

}  // namespace

CPropertyDoubleValue::CPropertyDoubleValue()
    : m_maximum(3.4028234663852886e+38), m_minimum(1.1754943508222875e-38) {}

// The maximum comes before the minimum here and after it in the next constructor; both are
// doubles, so a swap compiles.
CPropertyDoubleValue::CPropertyDoubleValue(int decimals, bool timeFormat, double value, double defaultValue,
                                           double scale, double maximum, double minimum)
    : m_value(value),
      m_default(defaultValue),
      m_scale(scale),
      m_decimals(decimals),
      m_maximum(maximum),
      m_minimum(minimum),
      m_signedLimits(true),
      m_timeFormat(timeFormat),
      m_previous(value) {}

CPropertyDoubleValue::CPropertyDoubleValue(int decimals, double value, double scale, double minimum, double maximum,
                                           bool signedLimits)
    : m_value(value),
      m_default(value),
      m_scale(scale),
      m_decimals(decimals),
      m_maximum(maximum),
      m_minimum(minimum),
      m_signedLimits(signedLimits),
      m_previous(value) {}

void CPropertyDoubleValue::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    state.imbue(locale);
    state << ClassName << '\t';
    // Each real in the format's digits, or in the digits that keep it where
    // those would change it.
    const auto real = [&state](double value) {
        state.writeExactReal(value);
        state << '\t';
    };
    if (usesFullStateLayout(parameter)) {
        real(m_default);
        real(m_scale);
        state << m_decimals << '\t';
        real(m_maximum);
        real(m_minimum);
        state << (m_signedLimits ? 1 : 0) << '\t';
    }
    const bool fixedName = parameter != nullptr && parameter->isFixedName();
    const SignificantDigits digits(state);
    if (fixedName) {
        writeScaledValue(state, revision, *parameter);
        state << '\t';
    } else {
        real(m_value);
    }
    state << (m_rangeExtended ? 1 : 0) << '\t';
    // Widened limits are written here because the short layout has no others. The minimum comes
    // first, unlike in the full layout above.
    if (m_rangeExtended) {
        real(m_minimum);
        real(m_maximum);
    }
}

// The quotient in the format's digits where it reads back as the value,
// else in the digits that do; where none do, the save says what comes back.
void CPropertyDoubleValue::writeScaledValue(CState& state, int revision, const CParameter& parameter) const {
    const double quotient = m_value / m_scale;
    const std::streamsize digits = state.precision();
    // An infinite or NaN quotient is written at once, since more digits would not change it.
    if (!std::isfinite(quotient) || scaledComesBack(state, quotient, digits, m_scale, m_decimals, m_value)) {
        state << quotient;
        return;
    }
    const std::streamsize most = std::numeric_limits<double>::max_digits10;
    // Seventeen digits bring back the same double, so what still differs after this comes from the
    // division and multiplication, not from the text.
    state.precision(most);
    state << quotient;
    state.precision(digits);
    if (!scaledComesBack(state, quotient, most, m_scale, m_decimals, m_value)) {
        char text[2][40];
        std::snprintf(text[0], sizeof text[0], "%.17g", m_value);
        std::snprintf(text[1], sizeof text[1], "%.17g", scaledBack(quotient, m_scale, m_decimals));
        saySaveNote("Parameter " + parameter.getID().getText() + " \"" + parameter.getName() + "\": revision " +
                    std::to_string(revision) + " holds its value divided by its scale: " + text[0] +
                    " comes back as " + text[1] + ".");
    }
}

void CPropertyDoubleValue::setState(CState& state, std::locale locale, int, CParameter* parameter) {
    state.imbue(locale);
    if (usesFullStateLayout(parameter)) {
        state >> m_default >> m_scale >> m_decimals >> m_maximum >> m_minimum >> m_signedLimits;
    }
    state >> m_value >> m_rangeExtended;
    // Must follow the full layout, which can replace the scale and decimals used here.
    if (parameter != nullptr && parameter->isFixedName()) {
        m_value = scaledBack(m_value, m_scale, m_decimals);
    }
    if (m_rangeExtended) {
        state >> m_minimum >> m_maximum;
    }
}

void CPropertyDoubleValue::resetToDefault() { m_value = m_default; }

// Comparing texts ignores what the display hides: with 2 decimals, 1.001 and a default of 1 both
// show 1.00.
bool CPropertyDoubleValue::isDefault() const { return displayText(m_default) == displayText(m_value); }

std::string CPropertyDoubleValue::displayText(double number) const {
    if (m_timeFormat) {
        const std::uint32_t m = truncateToLow32(number).value_or(0);
        char buffer[48];
        // 3723004 gives 01:02:03.004. Hours are not wrapped at 24 and can reach 1193, the most
        // that 32 bits of milliseconds hold.
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", m / 3600000u, (m / 60000u) % 60u, (m / 1000u) % 60u,
                      m % 1000u);
        return buffer;
    }
    std::ostringstream out = numberStream();
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(std::max(m_decimals, 0));
    out << number;
    return out.str();
}

std::string CPropertyDoubleValue::toString() const { return displayText(m_value); }

int CPropertyDoubleValue::toInt() const {
    // Beyond the integer range the nearest limit; NaN gives 0.
    const double quotient = m_value / m_scale;
    // std::clamp would hand a NaN through unchanged, so it is caught first.
    if (std::isnan(quotient)) {
        return 0;
    }
    return truncateToInt32(std::clamp(quotient, -2147483648.0, 2147483647.0)).value_or(0);
}

double CPropertyDoubleValue::toDouble() const { return m_value; }

// A negative value wraps: -1 at scale 1 gives 4294967295, which fromRaw turns back into -1 when
// the limits are signed.
std::uint32_t CPropertyDoubleValue::toDword() const { return roundToRaw(m_value / m_scale); }

// Raw 4294967286 at scale 0.1 is -1 with signed limits and 429496728.6 without.
double CPropertyDoubleValue::fromRaw(std::uint32_t raw) const {
    return (m_signedLimits ? static_cast<double>(static_cast<std::int32_t>(raw)) : static_cast<double>(raw)) * m_scale;
}

// The tolerance is a thousandth of the mean of number and limit. At maximum 100, 100.1 passes (the
// bound is 100.10005) and 100.2 does not (100.1001). At a limit of 0 it shrinks to a
// two-thousandth of the number itself, which leaves almost no tolerance.
int CPropertyDoubleValue::compareWithRange(double x) const {
    if (x < m_minimum - std::fabs((m_minimum + x) * 0.5 * 0.001)) {
        return -1;
    }
    if (x > m_maximum + std::fabs((x + m_maximum) * 0.5 * 0.001)) {
        return 1;
    }
    return 0;
}

// m_previous moves only when the number differs, so assigning 7 twice after 5 still restores 5.
bool CPropertyDoubleValue::accept(double number) {
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
    return true;
}

bool CPropertyDoubleValue::operator=(std::uint32_t raw) {
    const double v = fromRaw(raw);
    if (compareWithRange(v) != 0) {
        return false;
    }
    // A number inside the tolerance but past the limit is pulled onto it: raw 1001 at scale 0.1
    // with maximum 100 becomes 100. The double overload keeps such a number as given.
    return accept(std::clamp(v, m_minimum, m_maximum));
}

bool CPropertyDoubleValue::operator=(double number) {
    // NaN passes both limit tests; it is no value.
    if (std::isnan(number) || compareWithRange(number) != 0) {
        return false;
    }
    return accept(number);
}

// The cast selects the double overload; without it the call would come back here without end.
bool CPropertyDoubleValue::operator=(int number) { return *this = static_cast<double>(number); }

double CPropertyDoubleValue::readText(const std::string& text) const {
    if (m_timeFormat) {
        try {
            return CLocaleOpLogic::timeStringToMilliseconds(text);
        } catch (...) {
            logUnknownException();
            throw std::range_error("CPropertyDoubleValue::operator = (const CString &rhs) -- Value outside of range");
        }
    }
    return localeRead<double>(text);
}

bool CPropertyDoubleValue::operator=(const std::string& text) { return accept(readText(text)); }

void CPropertyDoubleValue::setMax(std::int32_t raw) { setMaxValue(raw); }

void CPropertyDoubleValue::setMin(std::int32_t raw) { setMinValue(raw); }

void CPropertyDoubleValue::setDefault(const std::string& text) { m_default = readText(text); }

void CPropertyDoubleValue::setDefault(double number) { m_default = number; }

void CPropertyDoubleValue::setDefault(int number) { m_default = number; }

// The limit becomes exactly the number given. The result is the flag, not whether this call moved
// a limit: after 150 against 0 to 100, a following 50 also returns true.
bool CPropertyDoubleValue::widen(double number) {
    const int side = compareWithRange(number);
    if (side < 0) {
        m_minimum = number;
        m_rangeExtended = true;
    } else if (side > 0) {
        m_maximum = number;
        m_rangeExtended = true;
    }
    return m_rangeExtended;
}

bool CPropertyDoubleValue::extendRange(const std::string& text) {
    widen(readText(text));
    return true;
}

bool CPropertyDoubleValue::extendRange(double number) { return widen(number); }

bool CPropertyDoubleValue::extendRange(std::uint32_t raw) { return widen(fromRaw(raw)); }

// m_previous stays as it is, so a second call changes nothing more.
void CPropertyDoubleValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyDoubleValue::clone() const {
    return std::make_unique<CPropertyDoubleValue>(*this);
}

std::string CPropertyDoubleValue::toDisplayString() const { return toString(); }

bool CPropertyDoubleValue::fromDisplayString(const std::string& text) { return assignCatchingRangeError(*this, text); }

// Only the value is recorded, in display units; scale, limits and default are not part of the
// record.
tlv::RecordPtr CPropertyDoubleValue::serialize(int) const {
    tlv::RecordPtr record = newValueRecord();
    record->setDouble(projectfile::PARAMETER_DOUBLE_VALUE, m_value);
    return record;
}

void CPropertyDoubleValue::deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    // Read into a local first, so a read that throws leaves the value and the previous one alone.
    // The limits are not tested.
    const double number = record->getDouble(projectfile::PARAMETER_DOUBLE_VALUE);
    m_previous = m_value;
    m_value = number;
}

// Scale and signedness are applied now, so both must be set first: raw -1 means 4294967295 times
// the scale with unsigned limits.
void CPropertyDoubleValue::setMaxValue(std::int32_t raw) { m_maximum = fromRaw(static_cast<std::uint32_t>(raw)); }

void CPropertyDoubleValue::setMinValue(std::int32_t raw) { m_minimum = fromRaw(static_cast<std::uint32_t>(raw)); }

// The reverse of setMaxValue for limits that fit 32 bits. The initial maximum of about 3.4e38 fits
// no 64-bit integer and gives 0.
std::int32_t CPropertyDoubleValue::getMaxValue() const { return static_cast<std::int32_t>(roundToRaw(m_maximum / m_scale)); }

std::int32_t CPropertyDoubleValue::getMinValue() const { return static_cast<std::int32_t>(roundToRaw(m_minimum / m_scale)); }

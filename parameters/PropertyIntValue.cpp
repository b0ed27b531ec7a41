/*
 * Keeps a signed 32-bit value whose display format decides how it is shown, how typed text is read
 * and when the limits apply. Numbers are stored through acceptNumber, which tests the limits in
 * format 0 only. Text goes through parse, whose result also says whether the limits count, and
 * then either becomes the value or, in extendRange, is used to move the limits. A value record is
 * loaded without a limit test.
 */
#include "parameters/PropertyIntValue.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "common/ProjectFileTags.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"

using namespace parameters;

namespace {

// toString and parse switch on the format number itself, so a further clock format has to be added
// there as well.
bool isTimeDisplay(int displayFormat) { return displayFormat == 7 || displayFormat == 100; }

// The hexadecimal digits before "HEX", read from the last one up; at most
// eight digit positions, other characters skipped.
std::uint32_t readHexBeforeSuffix(const std::string& digits) {
    std::uint32_t number = 0;
    int shift = 0;
    // Stops after eight digits, because a shift by 32 is undefined for a 32-bit number: 123456789
    // gives hexadecimal 23456789.
    for (auto it = digits.rbegin(); it != digits.rend() && shift < 32; ++it) {
        const char c = *it;
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        // 1F gives 15 + (1 << 4) = 31. A skipped character leaves the shift alone, so 1 F gives
        // the same.
        if (digit >= 0) {
            number |= static_cast<std::uint32_t>(digit) << shift;
            shift += 4;
        }
    }
    return number;
}

}  // namespace

CPropertyIntValue::CPropertyIntValue() : CPropertyIntValue(0) {}

CPropertyIntValue::CPropertyIntValue(int value) : CPropertyIntValue(value, INT_MIN, INT_MAX) {}

CPropertyIntValue::CPropertyIntValue(int value, int minimum, int maximum)
    : m_value(value), m_default(value), m_minimum(minimum), m_maximum(maximum), m_previous(value) {}

// All five are ints, so a wrong order compiles: the format comes first and the default last.
CPropertyIntValue::CPropertyIntValue(int displayFormat, int value, int minimum, int maximum, int defaultValue)
    : m_value(value),
      m_default(defaultValue),
      m_minimum(minimum),
      m_maximum(maximum),
      m_displayFormat(displayFormat),
      m_timeFormat(isTimeDisplay(displayFormat)),
      m_previous(value) {}

void CPropertyIntValue::writeStateItems(CState& state, std::locale locale, const CParameter* parameter) const {
    state.imbue(locale);
    writeIntegerState(state, usesFullStateLayout(parameter), m_default, m_maximum, m_minimum, m_value,
                      m_rangeExtended);
}

// Hands over the items in the same order as writeStateItems: default, maximum, minimum, value and
// flag. The two calls must stay in step.
void CPropertyIntValue::readStateItems(CState& state, std::locale locale, const CParameter* parameter) {
    state.imbue(locale);
    readIntegerState(state, usesFullStateLayout(parameter), m_default, m_maximum, m_minimum, m_value, m_rangeExtended);
}

void CPropertyIntValue::getState(CState& state, std::locale locale, int, const CParameter* parameter) const {
    state.imbue(locale);
    state << ClassName << '\t';
    writeStateItems(state, locale, parameter);
}

void CPropertyIntValue::setState(CState& state, std::locale locale, int, CParameter* parameter) {
    readStateItems(state, locale, parameter);
}

void CPropertyIntValue::resetToDefault() { m_value = m_default; }

bool CPropertyIntValue::isDefault() const { return m_value == m_default; }

std::string CPropertyIntValue::toString() const {
    // As unsigned bits, -1 shows as FFFFFFFFhex in format 2 instead of a negative number.
    const auto bits = static_cast<std::uint32_t>(m_value);
    char buffer[32];
    switch (m_displayFormat) {
        case 1:
            return binaryText(bits, static_cast<std::uint32_t>(m_maximum));
        case 2:
            std::snprintf(buffer, sizeof buffer, "%Xhex", bits);
            return buffer;
        case 3:
            return bitListText(bits);
        case 7:
        case 100:
            // Minutes run past 59, as there is no hours part: 3725 shows as 62:05.
            std::snprintf(buffer, sizeof buffer, "%02d:%02d", m_value / 60, m_value % 60);
            return buffer;
        default:
            return std::to_string(m_value);
    }
}

int CPropertyIntValue::toInt() const { return m_value; }

double CPropertyIntValue::toDouble() const { return m_value; }

std::uint32_t CPropertyIntValue::toDword() const { return static_cast<std::uint32_t>(m_value); }

bool CPropertyIntValue::acceptNumber(int number) {
    // In the other formats a number outside the limits becomes the value.
    if (m_displayFormat == 0 && !inRange(number)) {
        return false;
    }
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
    return true;
}

bool CPropertyIntValue::operator=(std::uint32_t raw) { return acceptNumber(static_cast<int>(raw)); }

bool CPropertyIntValue::operator=(double number) {
    const auto truncated = truncateToInt32(number);
    return truncated && acceptNumber(*truncated);
}

bool CPropertyIntValue::operator=(int number) { return acceptNumber(number); }

CPropertyIntValue::Parsed CPropertyIntValue::parse(const std::string& text) const {
    // The plain reading runs first for every format; the hexadecimal and clock cases below replace
    // its result.
    int n = 0;
    if (m_displayFormat == 3 && text.find_first_of("{}") != std::string::npos) {
        n = static_cast<int>(readBitList(text));
    } else if (holdsPointOrComma(text)) {
        n = localeRead<int>(text);
    } else {
        n = plainDecimal(text);
    }
    switch (m_displayFormat) {
        case 0:
            return {n, true};
        case 2: {
            std::string upper = text;
            // The digit reader knows capitals only, and toupper needs an unsigned char, as most
            // negative arguments are undefined for it.
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            const std::size_t suffix = upper.find("HEX");
            // At least one character must stand before the suffix. 10hex is 16 and tested against
            // the limits; plain 10 is ten and not tested.
            if (suffix != std::string::npos && suffix > 0) {
                return {static_cast<int>(readHexBeforeSuffix(upper.substr(0, suffix))), true};
            }
            return {n, false};
        }
        case 7:
        case 100: {
            // Split at the first colon: 1:30 gives 1 * 60 + 30 = 90. Seconds above 59 are added as
            // they are, so 1:75 gives 135.
            const std::size_t colon = text.find(':');
            const std::string minutes = colon == std::string::npos ? std::string() : text.substr(0, colon);
            const std::string seconds = colon == std::string::npos ? text : text.substr(colon + 1);
            // Summed in 64 bits, since 40000000 minutes are 2400000000 seconds, more than an int
            // holds; such a total is reported as not representable.
            const std::int64_t total = std::int64_t{plainDecimal(minutes)} * 60 + plainDecimal(seconds);
            if (total < INT_MIN || total > INT_MAX) {
                return {0, true, false};
            }
            return {static_cast<int>(total), true};
        }
        default:
            return {n, false};
    }
}

bool CPropertyIntValue::operator=(const std::string& text) {
    const Parsed parsed = parse(text);
    if (!parsed.representable || (parsed.checked && !inRange(parsed.number))) {
        return false;
    }
    // Nothing has changed up to here, so a refused text keeps both numbers. The old value is saved
    // even when the new one equals it, unlike in acceptNumber.
    m_previous = m_value;
    m_value = parsed.number;
    return true;
}

void CPropertyIntValue::setMax(std::int32_t raw) { setMaxValue(raw); }

void CPropertyIntValue::setMin(std::int32_t raw) { setMinValue(raw); }

void CPropertyIntValue::setDefault(const std::string& text) {
    // Does not use parse, so the display format has no say in how a default is read.
    m_default = holdsPointOrComma(text) ? localeRead<int>(text) : plainDecimal(text);
}

void CPropertyIntValue::setDefault(double number) {
    if (const auto truncated = truncateToInt32(number)) {
        m_default = *truncated;
    }
}

void CPropertyIntValue::setDefault(int number) { m_default = number; }

bool CPropertyIntValue::widen(int number) { return widenLimits(number, m_minimum, m_maximum, m_rangeExtended); }

bool CPropertyIntValue::extendRange(const std::string& text) {
    const Parsed parsed = parse(text);
    // The result's flag for testing limits is ignored, since the limits are what moves here.
    return parsed.representable && widen(parsed.number);
}

bool CPropertyIntValue::extendRange(double number) {
    const auto truncated = truncateToInt32(number);
    return truncated && widen(*truncated);
}

bool CPropertyIntValue::extendRange(std::uint32_t raw) { return widen(static_cast<int>(raw)); }

void CPropertyIntValue::restorePrevious() { m_value = m_previous; }

// The copy is a plain CPropertyIntValue, so a derived class must override this to keep its own
// type.
std::unique_ptr<IPropertyValue> CPropertyIntValue::clone() const { return std::make_unique<CPropertyIntValue>(*this); }

std::string CPropertyIntValue::toDisplayString() const { return toString(); }

bool CPropertyIntValue::fromDisplayString(const std::string& text) { return assignCatchingRangeError(*this, text); }

tlv::RecordPtr CPropertyIntValue::serialize(int) const {
    tlv::RecordPtr record = newValueRecord();
    record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE, m_value);
    return record;
}

void CPropertyIntValue::readValueRecord(const tlv::RecordConstPtr& record, const char* className) {
    checkValueRecord(record, className);
    // Read before either member changes, so a read that throws leaves both alone.
    const int number = record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE);
    m_previous = m_value;
    m_value = number;
}

void CPropertyIntValue::deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo&) {
    readValueRecord(record, ClassName);
}

// The current value is not tested against the new limit and can lie outside it afterwards.
void CPropertyIntValue::setMaxValue(int maximum) { m_maximum = maximum; }

void CPropertyIntValue::setMinValue(int minimum) { m_minimum = minimum; }

int CPropertyIntValue::getMaxValue() const { return m_maximum; }

int CPropertyIntValue::getMinValue() const { return m_minimum; }

bool CPropertyIntValue::isTimeFormat() const { return m_timeFormat; }

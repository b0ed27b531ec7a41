/*
 * Keeps one 32-bit number together with its default, limits and previous value, and converts it to
 * and from numbers, texts, the old state text and project-file records. The assignment operators
 * turn their input into 32 bits and pass it to acceptNumber, the one place that checks the limits;
 * the extendRange overloads go through widen in the same way. Loading, resetting and restoring
 * write the value directly, without a limit check. Reading and writing must agree on the state
 * layout and on the record field for each revision.
 */
#include "parameters/PropertyUnsignedIntValue.h"

#include <cstdio>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"

using namespace parameters;

namespace {

const char* const RevisionError = "For this revision getState/setState should be used.";

}  // namespace

// The starting number also becomes the default and the previous value, so a new object counts as
// default and restorePrevious changes nothing until another number arrives. The number is not
// checked against the limits here.
CPropertyUnsignedIntValue::CPropertyUnsignedIntValue(std::uint32_t value, std::uint32_t minimum,
                                                     std::uint32_t maximum, int displayFormat)
    : m_value(value),
      m_default(value),
      m_minimum(minimum),
      m_maximum(maximum),
      m_displayFormat(displayFormat),
      m_previous(value) {}

void CPropertyUnsignedIntValue::getState(CState& state, std::locale locale, int, const CParameter* parameter) const {
    if (parameter == nullptr) {
        throw std::invalid_argument(
            "void CPropertyUnsignedIntValue::getState(CState&, std::locale, int, const CParameter*) const: parameter");
    }
    state.imbue(locale);
    state << ClassName << '	';
    // The order is default, maximum, minimum, value, and setState depends on it. The text does not
    // say whether the full layout was used, so both sides must get the same answer from
    // usesFullStateLayout.
    writeIntegerState(state, usesFullStateLayout(parameter), m_default, m_maximum, m_minimum, m_value,
                      m_rangeExtended);
}

void CPropertyUnsignedIntValue::setState(CState& state, std::locale locale, int, CParameter* parameter) {
    if (parameter == nullptr) {
        throw std::invalid_argument(
            "void CPropertyUnsignedIntValue::setState(CState&, std::locale, int, CParameter*): parameter");
    }
    state.imbue(locale);
    // Reading starts at the numbers, so the class name that getState writes first must already
    // have been consumed.
    readIntegerState(state, usesFullStateLayout(parameter), m_default, m_maximum, m_minimum, m_value, m_rangeExtended);
}

void CPropertyUnsignedIntValue::resetToDefault() { m_value = m_default; }

bool CPropertyUnsignedIntValue::isDefault() const { return m_value == m_default; }

std::string CPropertyUnsignedIntValue::toString() const {
    char buffer[32];
    switch (m_displayFormat) {
        case 1:
            // The maximum sets the number of digits: with maximum 255, the value 5 gives
            // "00000101bin".
            return binaryText(m_value, m_maximum);
        case 2:
            // No prefix and no padding: 255 gives "FF".
            std::snprintf(buffer, sizeof buffer, "%X", m_value);
            return buffer;
        case 3:
            return bitListText(m_value);
        default:
            return std::to_string(static_cast<std::int32_t>(m_value));
    }
}

int CPropertyUnsignedIntValue::toInt() const { return static_cast<int>(m_value); }

double CPropertyUnsignedIntValue::toDouble() const { return m_value; }

std::uint32_t CPropertyUnsignedIntValue::toDword() const { return m_value; }

// A refused number leaves both the value and the previous value as they were.
bool CPropertyUnsignedIntValue::acceptNumber(std::uint32_t number) {
    // Both limits are inclusive and bind only in format 0; the other formats take any 32-bit
    // number.
    if (m_displayFormat == 0 && (number < m_minimum || number > m_maximum)) {
        return false;
    }
    // Repeating the current number must not overwrite the undo value. After 5, 7 and 7 again,
    // restorePrevious still gives 5; without this test it would give 7.
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
    return true;
}

// The raw number avoids the base class's route through text, where 16 in hexadecimal format would
// be passed on as "10" and read as decimal ten.
bool CPropertyUnsignedIntValue::operator=(const IPropertyValue& other) { return acceptNumber(other.toDword()); }

bool CPropertyUnsignedIntValue::operator=(std::uint32_t raw) { return acceptNumber(raw); }

bool CPropertyUnsignedIntValue::operator=(double number) {
    // NaN and numbers outside the signed 64-bit range are refused with nothing changed. Others
    // keep their low 32 bits: -1.5 becomes -1 and then 4294967295, which format 0 accepts only if
    // the maximum is that high.
    const auto converted = truncateToLow32(number);
    return converted && acceptNumber(*converted);
}

bool CPropertyUnsignedIntValue::operator=(int number) { return acceptNumber(static_cast<std::uint32_t>(number)); }

bool CPropertyUnsignedIntValue::operator=(const std::string& text) {
    // A text that cannot be read counts as 0 and then meets the same limit check as any other
    // number.
    return acceptNumber(localeRead<std::uint32_t>(text));
}

// The bits are kept, so -1 sets the maximum to 4294967295. The call goes through the virtual
// setter, so an override of setMaxValue also takes effect here. The current value is not checked
// again.
void CPropertyUnsignedIntValue::setMax(std::int32_t raw) { setMaxValue(static_cast<std::uint32_t>(raw)); }

void CPropertyUnsignedIntValue::setMin(std::int32_t raw) { setMinValue(static_cast<std::uint32_t>(raw)); }

void CPropertyUnsignedIntValue::setDefault(const std::string& text) {
    // A point or comma depends on the locale, so such texts are read under the program locale; the
    // rest take the plain decimal reader.
    m_default = holdsPointOrComma(text) ? localeRead<std::uint32_t>(text) : static_cast<std::uint32_t>(plainDecimal(text));
}

void CPropertyUnsignedIntValue::setDefault(double number) {
    // A number that cannot be converted leaves the old default in place, and the caller gets no
    // sign of it.
    if (const auto converted = truncateToLow32(number)) {
        m_default = *converted;
    }
}

void CPropertyUnsignedIntValue::setDefault(int number) { m_default = static_cast<std::uint32_t>(number); }

// The result is the lasting flag, not whether this call moved a limit. With limits 0 to 100, 150
// raises the maximum and returns true; a later 50 moves nothing but also returns true.
bool CPropertyUnsignedIntValue::widen(std::uint32_t number) {
    return widenLimits(number, m_minimum, m_maximum, m_rangeExtended);
}

bool CPropertyUnsignedIntValue::extendRange(const IPropertyValue& other) { return widen(other.toDword()); }

bool CPropertyUnsignedIntValue::extendRange(const std::string& text) { return widen(localeRead<std::uint32_t>(text)); }

bool CPropertyUnsignedIntValue::extendRange(double number) {
    const auto converted = truncateToLow32(number);
    // An unconvertible number gives false even if the range was extended earlier.
    return converted && widen(*converted);
}

bool CPropertyUnsignedIntValue::extendRange(std::uint32_t raw) { return widen(raw); }

// The previous value itself stays, so a second call has no further effect.
void CPropertyUnsignedIntValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyUnsignedIntValue::clone() const {
    // The copy takes over the limits, the default, the previous value and the range flag as well
    // as the number.
    return std::make_unique<CPropertyUnsignedIntValue>(*this);
}

std::string CPropertyUnsignedIntValue::toDisplayString() const { return toString(); }

bool CPropertyUnsignedIntValue::fromDisplayString(const std::string& text) { return *this = text; }

tlv::RecordPtr CPropertyUnsignedIntValue::serialize(int revision) const {
    if (revision < 76) {
        throw std::runtime_error(RevisionError);
    }
    tlv::RecordPtr record = newValueRecord();
    // The choice also depends on the document state, so the same value at revision 76 can produce
    // either field. The signed field holds the same bits: 4294967295 is stored as -1.
    if (revision == 76 && !documentState().m_writingDialogDrive) {
        record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE, static_cast<std::int32_t>(m_value));
    } else {
        record->setUnsigned32(projectfile::PARAMETER_UNSIGNED32_VALUE, m_value);
    }
    return record;
}

void CPropertyUnsignedIntValue::deserialize(const tlv::RecordConstPtr& record,
                                            const projectfile::ReaderWithDeviceInfo& reader) {
    if (!isValueRecord(record)) {
        throw std::invalid_argument("Invalid record");
    }
    const std::uint32_t revision = reader.reader.getRevision();
    if (revision < 76) {
        throw std::runtime_error(RevisionError);
    }
    std::uint32_t number = 0;
    if (revision == 76) {
        // Dialog drives stored the unsigned field at 76, the others the
        // signed one; take whichever the record holds.
        try {
            number = static_cast<std::uint32_t>(record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE));
        } catch (const std::runtime_error& e) {
            // At 76 a record without the signed field is a normal case, so the exception is only
            // logged and the unsigned field is tried.
            KV_LOG(KV::Log::INF) << e.what();
            number = record->getUnsigned32(projectfile::PARAMETER_UNSIGNED32_VALUE);
        }
    } else {
        number = record->getUnsigned32(projectfile::PARAMETER_UNSIGNED32_VALUE);
    }
    // The members change only after the reads have succeeded, so an exception above leaves the
    // object untouched. The replaced number is kept for restorePrevious, as in acceptNumber.
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
}

void CPropertyUnsignedIntValue::setMaxValue(std::uint32_t maximum) { m_maximum = maximum; }

void CPropertyUnsignedIntValue::setMinValue(std::uint32_t minimum) { m_minimum = minimum; }

std::uint32_t CPropertyUnsignedIntValue::getMaxValue() const { return m_maximum; }

std::uint32_t CPropertyUnsignedIntValue::getMinValue() const { return m_minimum; }

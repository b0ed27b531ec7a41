/*
 * Keeps a text value with its default and the text before the last change, and carries it to and
 * from the state stream and the project-file record. Assigned numbers are turned into text first,
 * and then both kinds of assignment, like a text read from a record, pass through accept, which
 * looks after the previous text. setState, resetToDefault and restorePrevious write the value
 * directly and leave the previous text alone.
 */
#include "parameters/PropertyStringValue.h"

#include <cstdio>
#include <stdexcept>

#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "parameters/LocaleString.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"
#include "platform/Locale.h"

using namespace parameters;

namespace {

std::string unsignedText(std::uint32_t number) { return std::to_string(number); }

// "%f" writes six decimals, so 1.5 becomes "1.500000". The largest double needs 309 digits before
// the point, which the buffer holds with room to spare.
std::string realText(double number) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", number);
    return buffer;
}

}  // namespace

CPropertyStringValue::CPropertyStringValue(const std::string& text) : m_default(text), m_value(text), m_previous(text) {}

void CPropertyStringValue::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    state.imbue(locale);
    state << ClassName << '\t';
    // setState asks the same question before it reads the default; the two must agree, or the
    // items that follow would be read in the wrong place.
    if (usesFullStateLayout(parameter)) {
        state.writeCString(m_default);
    }
    if (revision < 24) {
        // What the reader of these revisions expects.
        CLocaleString(platform::localeName(locale), m_value).getState(state, locale, revision, parameter);
    } else {
        state.writeCString(m_value);
    }
}

void CPropertyStringValue::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    // The class name that getState writes is not read here, so it must already be gone from the
    // stream.
    state.imbue(locale);
    if (usesFullStateLayout(parameter)) {
        state.readCString(m_default);
    }
    if (revision >= 24) {
        state.readCString(m_value);
    } else {
        CLocaleString text;
        text.setState(state, locale, revision, parameter);
        m_value = text.getText();
    }
}

void CPropertyStringValue::resetToDefault() { m_value = m_default; }

bool CPropertyStringValue::isDefault() const { return m_value == m_default; }

std::string CPropertyStringValue::toString() const { return m_value; }

int CPropertyStringValue::toInt() const { return plainDecimal(m_value); }

double CPropertyStringValue::toDouble() const { return plainReal(m_value); }

std::uint32_t CPropertyStringValue::toDword() const { return static_cast<std::uint32_t>(plainDecimal(m_value)); }

bool CPropertyStringValue::accept(const std::string& text) {
    // Assigning the same text again must not overwrite the previous one: after "a", "b", "b" it is
    // still "a" that restorePrevious brings back.
    if (text != m_value) {
        m_previous = m_value;
    }
    m_value = text;
    return true;
}

bool CPropertyStringValue::operator=(std::uint32_t raw) { return accept(unsignedText(raw)); }

bool CPropertyStringValue::operator=(double number) { return accept(realText(number)); }

bool CPropertyStringValue::operator=(int number) { return accept(unsignedText(static_cast<std::uint32_t>(number))); }

bool CPropertyStringValue::operator=(const std::string& text) { return accept(text); }

void CPropertyStringValue::setMax(std::int32_t) {
    throw std::logic_error("CPropertyStringValue::setMax -- No Min/Max for String value.");
}

void CPropertyStringValue::setMin(std::int32_t) {
    throw std::logic_error("CPropertyStringValue::setMin -- No Min/Max for String value.");
}

// Changes the default alone; the value stays, so isDefault may give another answer afterwards.
void CPropertyStringValue::setDefault(const std::string& text) { m_default = text; }

void CPropertyStringValue::setDefault(double number) { m_default = realText(number); }

void CPropertyStringValue::setDefault(int number) { m_default = unsignedText(static_cast<std::uint32_t>(number)); }

bool CPropertyStringValue::extendRange(double) { return false; }

bool CPropertyStringValue::extendRange(std::uint32_t) { return false; }

// m_previous stays as it is, so a second call changes nothing.
void CPropertyStringValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyStringValue::clone() const {
    return std::make_unique<CPropertyStringValue>(*this);
}

std::string CPropertyStringValue::toDisplayString() const { return m_value; }

bool CPropertyStringValue::fromDisplayString(const std::string& text) { return assignCatchingRangeError(*this, text); }

tlv::RecordPtr CPropertyStringValue::serialize(int) const {
    tlv::RecordPtr record = newValueRecord();
    record->setWString(projectfile::PARAMETER_WSTRING_VALUE, StringToWString(m_value));
    return record;
}

void CPropertyStringValue::deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    // The cut below takes the smaller of the size and the NUL's position because find returns npos
    // when there is no NUL: erase(npos) would throw std::out_of_range, while erase(size) removes
    // nothing.
    std::string text = WStringToString(record->getWString(projectfile::PARAMETER_WSTRING_VALUE));
    // Writers that padded the text with NULs to its byte count leave them.
    text.erase(std::min(text.size(), text.find('\0')));
    *this = text;
}

void CPropertyStringValue::setMaxValue(std::int32_t) {}

void CPropertyStringValue::setMinValue(std::int32_t) {}

std::int32_t CPropertyStringValue::getMaxValue() const { return 0; }

std::int32_t CPropertyStringValue::getMinValue() const { return 0; }

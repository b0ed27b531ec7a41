/*
 * Stores the number of one entry in a list of number and text pairs and translates between the two
 * by searching the list. Assignments succeed only through accept, which refuses a number without
 * an entry, so the list must be filled before a value can be assigned. The constructors, setState,
 * resetToDefault and deserialize set the number without that check, which is why its text can be
 * missing later. The state text stores the entries ahead of the value, in a form that depends on
 * the revision.
 */
#include "parameters/PropertyEnumeratedStringValue.h"

#include <stdexcept>

#include "common/ProjectFileTags.h"
#include "parameters/LocaleString.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"
#include "platform/Locale.h"

using namespace parameters;

CPropertyEnumeratedStringValue::CPropertyEnumeratedStringValue(int value)
    : m_value(value), m_default(value), m_previous(value) {}

// The value stands between the two limits in the argument list; all four are ints, so a wrong
// order compiles.
CPropertyEnumeratedStringValue::CPropertyEnumeratedStringValue(int defaultValue, int minimum, int value, int maximum)
    : m_value(value), m_default(defaultValue), m_minimum(minimum), m_maximum(maximum), m_previous(value) {}

void CPropertyEnumeratedStringValue::getState(CState& state, std::locale locale, int revision,
                                              const CParameter* parameter) const {
    state.imbue(locale);
    state << ClassName << '\t';
    if (usesFullStateLayout(parameter)) {
        // The count goes ahead of the items because setState needs it to know how many to read.
        // Minimum comes before maximum, the reverse of CPropertyDoubleValue.
        state << m_default << '\t' << m_minimum << '\t' << m_maximum << '\t'
              << static_cast<unsigned long>(m_items.size()) << '\t';
        for (const auto& [number, text] : m_items) {
            CPropertyEnumeratedStringValueItem item;
            item.number = number;
            item.text = text;
            item.getState(state, locale, revision, parameter);
        }
    }
    state << m_value << '\t';
}

void CPropertyEnumeratedStringValue::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    if (usesFullStateLayout(parameter)) {
        long count = 0;
        state >> m_default >> m_minimum >> m_maximum >> count;
        // A count the text does not back ends with the text.
        for (long i = 0; i < count && state; ++i) {
            CPropertyEnumeratedStringValueItem item;
            if (revision <= 24) {
                // Reading a number stops at the tab behind it; up to revision 24 that one
                // character is taken here, ahead of the item's text.
                state.get();
            }
            item.setState(state, locale, revision, parameter);
            // An item cut off by the end of the text is dropped rather than added half read.
            if (state) {
                m_items.emplace_back(item.number, std::move(item.text));
            }
        }
    }
    state >> m_value;
}

// The pointer leads into m_items and holds only until the list changes; nullptr tells a missing
// item from one with an empty text.
const std::string* CPropertyEnumeratedStringValue::findText(int number) const {
    for (const auto& [n, text] : m_items) {
        if (n == number) {
            return &text;
        }
    }
    return nullptr;
}

void CPropertyEnumeratedStringValue::resetToDefault() { m_value = m_default; }

bool CPropertyEnumeratedStringValue::isDefault() const { return m_value == m_default; }

std::string CPropertyEnumeratedStringValue::toString() const {
    const std::string* text = findText(m_value);
    if (text == nullptr) {
        throw std::range_error("Invalid m_value");
    }
    return *text;
}

int CPropertyEnumeratedStringValue::toInt() const { return m_value; }

double CPropertyEnumeratedStringValue::toDouble() const { return m_value; }

std::uint32_t CPropertyEnumeratedStringValue::toDword() const { return static_cast<std::uint32_t>(m_value); }

// The item list alone decides; the stored limits are not asked. m_previous changes only with a
// different number.
bool CPropertyEnumeratedStringValue::accept(int number) {
    if (!hasItem(number)) {
        return false;
    }
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
    return true;
}

// Raw 4294967295 becomes -1 and is accepted when an item has that number.
bool CPropertyEnumeratedStringValue::operator=(std::uint32_t raw) { return accept(static_cast<int>(raw)); }

bool CPropertyEnumeratedStringValue::operator=(double number) {
    const auto truncated = truncateToInt32(number);
    return truncated && accept(*truncated);
}

bool CPropertyEnumeratedStringValue::operator=(int number) { return accept(number); }

// Compares whole texts exactly, including case. A text of digits is not read as a number: 3
// matches only an item shown as 3.
bool CPropertyEnumeratedStringValue::operator=(const std::string& text) {
    for (const auto& [number, itemText] : m_items) {
        if (itemText == text) {
            return accept(number);
        }
    }
    return false;
}

void CPropertyEnumeratedStringValue::setMax(std::int32_t raw) { setMaxValue(raw); }

void CPropertyEnumeratedStringValue::setMin(std::int32_t raw) { setMinValue(raw); }

// Here the text is a decimal number, not an item's text as in the assignment above.
void CPropertyEnumeratedStringValue::setDefault(const std::string& text) { m_default = plainDecimal(text); }

void CPropertyEnumeratedStringValue::setDefault(double number) {
    if (const auto truncated = truncateToInt32(number)) {
        m_default = *truncated;
    }
}

void CPropertyEnumeratedStringValue::setDefault(int number) { m_default = number; }

// Wider limits would admit nothing new, as only listed numbers are accepted; a choice is added
// with addItem or setItems.
bool CPropertyEnumeratedStringValue::extendRange(double) { return false; }

bool CPropertyEnumeratedStringValue::extendRange(std::uint32_t) { return false; }

void CPropertyEnumeratedStringValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyEnumeratedStringValue::clone() const {
    return std::make_unique<CPropertyEnumeratedStringValue>(*this);
}

std::string CPropertyEnumeratedStringValue::toDisplayString() const { return toString(); }

bool CPropertyEnumeratedStringValue::fromDisplayString(const std::string& text) { return *this = text; }

// The record holds the number, so changing an item's text keeps the stored choice, while
// renumbering the items changes it.
tlv::RecordPtr CPropertyEnumeratedStringValue::serialize(int) const {
    tlv::RecordPtr record = newValueRecord();
    record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE, m_value);
    return record;
}

void CPropertyEnumeratedStringValue::deserialize(const tlv::RecordConstPtr& record,
                                                 const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    m_value = record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE);
}

void CPropertyEnumeratedStringValue::setMaxValue(std::int32_t maximum) { m_maximum = maximum; }

void CPropertyEnumeratedStringValue::setMinValue(std::int32_t minimum) { m_minimum = minimum; }

std::int32_t CPropertyEnumeratedStringValue::getMaxValue() const { return 0; }

std::int32_t CPropertyEnumeratedStringValue::getMinValue() const { return 0; }

// Duplicates are not refused, but an item added later with a number already present is not found
// by that number.
void CPropertyEnumeratedStringValue::addItem(const std::string& text, int number) { m_items.emplace_back(number, text); }

std::string CPropertyEnumeratedStringValue::getItemText(int number) const {
    const std::string* text = findText(number);
    if (text == nullptr) {
        throw std::range_error("Invalid index");
    }
    return *text;
}

bool CPropertyEnumeratedStringValue::hasItem(int number) const { return findText(number) != nullptr; }

void CPropertyEnumeratedStringValueItem::getState(CState& state, std::locale locale, int revision,
                                                  const CParameter* parameter) const {
    state.imbue(locale);
    if (usesFullStateLayout(parameter)) {
        if (revision <= 23) {
            CLocaleString(platform::localeName(locale), text).getState(state, locale, revision, parameter);
        } else {
            state.writeCString(text);
        }
    }
    state << number << '\t';
}

void CPropertyEnumeratedStringValueItem::setState(CState& state, std::locale locale, int revision,
                                                  CParameter* parameter) {
    state.imbue(locale);
    // Without the full layout the text stays as it was and only the number is read.
    if (usesFullStateLayout(parameter)) {
        if (revision <= 23) {
            // The old form pairs the text with a locale name; only the text is kept.
            CLocaleString localeText;
            localeText.setState(state, locale, revision, parameter);
            text = localeText.getText();
        } else {
            state.readCString(text);
        }
    }
    state >> number;
}

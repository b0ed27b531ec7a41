/*
 * Stores, converts and shows parameter values made of octets: one kind holds a run of them with a
 * chosen separator, the other exactly two. Both keep a current, a previous and a default copy, and
 * an accepted assignment or display text saves the current octets as previous first, which gives
 * one step of undo. The octets travel as state text (Base64 in one kind, raw characters in the
 * other), as project records through two shared array helpers, and as display text. Numeric limits
 * do not apply, so the range methods throw, do nothing, or return zero or false.
 */
#include "parameters/PropertyOctetValues.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_SimpleTypes.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"

using namespace parameters;

namespace {

// Each octet becomes an unsigned 32-bit array element, in order, and the array goes into a new
// value record. Zero octets give an empty array; readOctetRecord reverses this.
tlv::RecordPtr octetRecord(const std::uint8_t* octets, std::size_t count) {
    auto array = std::make_shared<tlv::Array>(projectfile::PARAMETER_ARRAY_VALUE);
    for (std::size_t i = 0; i < count; ++i) {
        array->push_back(std::make_shared<tlv::Unsigned32>(projectfile::PARAMETER_UNSIGNED32_VALUE, octets[i]));
    }
    tlv::RecordPtr record = newValueRecord();
    record->setArray(array);
    return record;
}

std::vector<std::uint8_t> readOctetRecord(const tlv::RecordConstPtr& record) {
    const tlv::ArrayConstPtr array = record->getSubArray(projectfile::PARAMETER_ARRAY_VALUE);
    std::vector<std::uint8_t> octets;
    octets.reserve(array->size());
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        octets.push_back(static_cast<std::uint8_t>(array->getUnsigned32(i)));
    }
    return octets;
}

// The hexadecimal digits of a part, read from its last character up; other
// characters are skipped.
std::uint8_t hexOctet(const std::string& part) {
    // "A1" is read as 1 at shift 0, then 10 at shift 4, which gives 161. A part without digits
    // gives 0, and lower-case letters count as other characters, so the caller converts to upper
    // case first.
    unsigned number = 0;
    unsigned shift = 0;
    for (auto it = part.rbegin(); it != part.rend(); ++it) {
        const char c = *it;
        if (c >= '0' && c <= '9') {
            number |= static_cast<unsigned>(c - '0') << shift;
        } else if (c >= 'A' && c <= 'F') {
            number |= static_cast<unsigned>(c - 'A' + 10) << shift;
        } else {
            continue;
        }
        shift += 4;
    }
    return static_cast<std::uint8_t>(number);
}

// Splits at the first count - 1 separators; the rest is the last part.
std::vector<std::string> splitParts(const std::string& text, char separator, std::size_t count) {
    // For a count of at least one, exactly count parts come back, with empty ones for missing
    // separators: "1.2" with count 3 gives "1", "2" and "".
    std::vector<std::string> parts;
    std::string_view rest = text;
    while (parts.size() + 1 < count) {
        const std::size_t at = rest.find(separator);
        parts.emplace_back(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    }
    parts.emplace_back(rest);
    return parts;
}

// Separators counted from the left, stopping at an empty rest or at a
// separator that is missing or starts the rest.
std::size_t countSeparators(const std::string& text, char separator) {
    // "1.2.3" counts 2. A closing separator counts as well, so "1.2." also gives 2, while "1..3"
    // stops at 1 because the rest ".3" starts with one.
    std::size_t count = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t at = rest.find(separator);
        if (at == std::string_view::npos || at == 0) {
            break;
        }
        ++count;
        rest = rest.substr(at + 1);
    }
    return count;
}

// Raw characters of the old state text, as the two-octet kind stores them.
void writeRaw(CState& state, std::uint8_t a, std::uint8_t b) {
    state.put(static_cast<char>(a));
    state.put(static_cast<char>(b));
    state.put('\t');
}

// Reads by count, because an octet may itself be 9, the code of TAB. The TAB behind the pair is
// taken if present. When fewer than two characters are left, the stream fails and both octets keep
// their old values.
void readRaw(CState& state, std::uint8_t& a, std::uint8_t& b) {
    char bytes[2] = {0, 0};
    state.read(bytes, 2);
    if (state && state.peek() == '\t') {
        state.get();
    }
    if (state) {
        a = static_cast<std::uint8_t>(bytes[0]);
        b = static_cast<std::uint8_t>(bytes[1]);
    }
}

// A counted text of raw bytes: length, TAB, bytes, TAB.
void writeCountedRaw(CState& state, std::uint8_t a, std::uint8_t b) {
    state << 2 << '\t';
    writeRaw(state, a, b);
}

std::string readCountedRaw(CState& state) {
    unsigned long count = 0;
    state >> count;
    state.get();
    // Checked before the string is allocated, so a damaged length cannot ask for more memory than
    // the state has bytes left. The failed stream also makes later raw reads leave their octets
    // alone.
    if (!state || count > static_cast<unsigned long>(state.bytesLeft())) {
        state.setstate(std::ios::failbit);
        return {};
    }
    std::string bytes(count, '\0');
    state.read(bytes.data(), static_cast<std::streamsize>(count));
    if (state.peek() == '\t') {
        state.get();
    }
    return bytes;
}

}  // namespace

// ---- CPropertyOctetToNStringValue ----

CPropertyOctetToNStringValue::CPropertyOctetToNStringValue(char separator, const std::vector<std::uint8_t>& octets,
                                                           int displayFormat)
    : m_displayFormat(displayFormat), m_separator(separator), m_value(octets), m_previous(octets), m_default(octets) {}

void CPropertyOctetToNStringValue::getState(CState& state, std::locale locale, int, const CParameter*) const {
    if (m_value.empty()) {
        throw std::logic_error("Invalid CPropertyOctetToNStringValue instance");
    }
    // Base64 turns every started group of three octets into four characters, and one more byte of
    // room is added: 4 octets need 4 x 2 + 1 = 9. The string is then cut to the length the encoder
    // reports.
    std::string text(4 * ((m_value.size() + 2) / 3) + 1, '\0');
    const int length = Base64EncodeBuffer(m_value.size(), text.data(), m_value.data());
    text.resize(static_cast<std::size_t>(length));
    state.imbue(locale);
    state << ClassName << '\t' << length << '\t';
    state.write(text.data(), length);
    state.put('\t');
}

void CPropertyOctetToNStringValue::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    unsigned long length = 0;
    state >> length;
    state.get();
    std::string text;
    // Base64 has no TAB, so one marks the end of the field even when the stated length is too
    // large. The closing TAB itself is not consumed here.
    while (text.size() < length && state.peek() != '\t' && state.peek() != std::char_traits<char>::eof()) {
        text += static_cast<char>(state.get());
    }
    std::vector<std::uint8_t> octets(text.size() + 3);
    const int count = Base64DecodeBuffer(text.c_str(), octets.data(), octets.size());
    // An unreadable text leaves the octets as they were: a value without
    // octets could not be written again.
    if (count > 0) {
        octets.resize(static_cast<std::size_t>(count));
        m_value = std::move(octets);
    }
}

// The replaced octets are not saved in m_previous, unlike in the text assignment.
void CPropertyOctetToNStringValue::resetToDefault() { m_value = m_default; }

bool CPropertyOctetToNStringValue::isDefault() const { return m_value == m_default; }

std::string CPropertyOctetToNStringValue::toString() const { return ByteArrayToCString(m_value); }

// An octet string has no single number, so the three numeric readings return 0 for any content,
// whereas the numeric assignments throw.
int CPropertyOctetToNStringValue::toInt() const { return 0; }

double CPropertyOctetToNStringValue::toDouble() const { return 0; }

std::uint32_t CPropertyOctetToNStringValue::toDword() const { return 0; }

bool CPropertyOctetToNStringValue::operator=(std::uint32_t) {
    throw std::logic_error("Cannot assign DWORD-value to CPropertyOctetToNStringValue");
}

bool CPropertyOctetToNStringValue::operator=(double) {
    throw std::logic_error("Cannot assign double-value to CPropertyOctetToNStringValue");
}

bool CPropertyOctetToNStringValue::operator=(int) {
    throw std::logic_error("Cannot assign int-value to CPropertyOctetToNStringValue");
}

bool CPropertyOctetToNStringValue::operator=(const std::string& text) {
    // Saved even when the new text has another number of octets; restorePrevious then declines,
    // and fromDisplayString asks for the new number.
    m_previous = m_value;
    m_value = CStringToByteArray(text);
    return true;
}

void CPropertyOctetToNStringValue::setMax(std::int32_t) {
    throw std::logic_error("CPropertyOctetToNStringValue::setMax -- No Min/Max for OctetString value.");
}

void CPropertyOctetToNStringValue::setMin(std::int32_t) {
    throw std::logic_error("CPropertyOctetToNStringValue::setMin -- No Min/Max for OctetString value.");
}

// Ignores the text; the default octets change through setDefaultOctets.
void CPropertyOctetToNStringValue::setDefault(const std::string&) {}

void CPropertyOctetToNStringValue::setDefault(double) {
    throw std::logic_error("Cannot assign double-value to CPropertyOctetToNStringValue");
}

void CPropertyOctetToNStringValue::setDefault(int) {}

bool CPropertyOctetToNStringValue::extendRange(double) { return false; }

bool CPropertyOctetToNStringValue::extendRange(std::uint32_t) { return false; }

void CPropertyOctetToNStringValue::restorePrevious() {
    // m_previous is kept, so calling this again changes nothing more. With 4 octets saved and 6
    // current, the value keeps its 6.
    if (m_previous.size() == m_value.size()) {
        m_value = m_previous;
    }
}

std::unique_ptr<IPropertyValue> CPropertyOctetToNStringValue::clone() const {
    return std::make_unique<CPropertyOctetToNStringValue>(*this);
}

std::string CPropertyOctetToNStringValue::toDisplayString() const {
    if (m_displayFormat != 0 && m_displayFormat != 2) {
        return {};
    }
    std::string text;
    char buffer[8];
    for (std::uint8_t octet : m_value) {
        std::snprintf(buffer, sizeof buffer, m_displayFormat == 0 ? "%u" : "%X", static_cast<unsigned>(octet));
        text += buffer;
        text += m_separator;
    }
    while (!text.empty() && text.back() == m_separator) {
        text.pop_back();
    }
    return text;
}

// The current value sets the number of octets the text must have. Parts collect in a local vector
// that replaces the value only after the last one passes, so a false result or an exception leaves
// both m_value and m_previous untouched.
bool CPropertyOctetToNStringValue::fromDisplayString(const std::string& input) {
    const std::size_t n = m_value.size();
    if (n == 0 || countSeparators(input, m_separator) != n - 1) {
        return false;
    }
    std::vector<std::uint8_t> octets;
    if (m_displayFormat == 0) {
        if (input.find(m_separator) == std::string::npos) {
            return false;
        }
        for (const std::string& part : splitParts(input, m_separator, n)) {
            // The length is tested before the digits, which decides how a mistake is reported:
            // "1000" returns false, whereas "300" and "1x" throw std::range_error.
            if (part.size() > 3) {
                return false;
            }
            if (!isAllDigits(part)) {
                throw std::range_error("Incorrect value entered by the user");
            }
            const std::int32_t number = plainDecimal(part);
            if (number < 0 || number > 255) {
                throw std::range_error("OctetToNString value must be between 0 and 255");
            }
            octets.push_back(static_cast<std::uint8_t>(number));
        }
    } else if (m_displayFormat == 2) {
        std::string text = input;
        // hexOctet knows upper-case letters only. The unsigned char parameter matters because
        // std::toupper is not defined for negative character codes.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::size_t first = text.find(m_separator);
        if (first == std::string::npos || first == 0) {
            return false;
        }
        for (const std::string& part : splitParts(text, m_separator, n)) {
            if (part.size() > 2) {
                return false;
            }
            octets.push_back(hexOctet(part));
        }
    } else {
        return false;
    }
    m_previous = m_value;
    m_value = std::move(octets);
    return true;
}

tlv::RecordPtr CPropertyOctetToNStringValue::serialize(int) const { return octetRecord(m_value.data(), m_value.size()); }

void CPropertyOctetToNStringValue::deserialize(const tlv::RecordConstPtr& record,
                                               const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    // Read into a local vector first: if reading throws, the value and m_previous stay as they
    // were. The record's length replaces the current one, even when it differs.
    std::vector<std::uint8_t> octets = readOctetRecord(record);
    m_previous = m_value;
    m_value = std::move(octets);
}

void CPropertyOctetToNStringValue::setDefaultOctets(const std::vector<std::uint8_t>& octets) { m_default = octets; }

void CPropertyOctetToNStringValue::setMaxValue(std::int32_t) {}

void CPropertyOctetToNStringValue::setMinValue(std::int32_t) {}

std::int32_t CPropertyOctetToNStringValue::getMaxValue() const { return 0; }

std::int32_t CPropertyOctetToNStringValue::getMinValue() const { return 0; }

// An empty text passes, and a sign does not.
bool CPropertyOctetToNStringValue::isAllDigits(const std::string& text) const {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- CPropertyOctetString2Value ----

void CPropertyOctetString2Value::getState(CState& state, std::locale locale, int revision,
                                          const CParameter* parameter) const {
    state.imbue(locale);
    state << ClassName << '\t';
    // The default comes first, and only in the full layout, so setState must ask the same question
    // about its parameter to stay in step. For revision 26 the full order is counted default,
    // counted value, raw value; from 27 on it is raw default, raw value.
    if (usesFullStateLayout(parameter)) {
        if (revision < 27) {
            writeCountedRaw(state, m_defaultFirst, m_defaultSecond);
        } else {
            writeRaw(state, m_defaultFirst, m_defaultSecond);
        }
    }
    if (revision < 27) {
        // The readers of these revisions skip a counted text before the octets.
        writeCountedRaw(state, m_first, m_second);
    }
    writeRaw(state, m_first, m_second);
}

void CPropertyOctetString2Value::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    if (usesFullStateLayout(parameter)) {
        if (revision < 27) {
            const std::string text = readCountedRaw(state);
            // An unreadable text comes back empty and leaves the default alone; a single character
            // sets the second octet to 0.
            if (!text.empty()) {
                m_defaultFirst = static_cast<std::uint8_t>(text[0]);
                m_defaultSecond = text.size() > 1 ? static_cast<std::uint8_t>(text[1]) : 0;
            }
        } else {
            readRaw(state, m_defaultFirst, m_defaultSecond);
        }
    }
    if (revision < 27) {
        readCountedRaw(state);
    }
    readRaw(state, m_first, m_second);
    // A loaded value starts without an undo step: restorePrevious gives the loaded octets.
    m_previousFirst = m_first;
    m_previousSecond = m_second;
}

void CPropertyOctetString2Value::resetToDefault() {
    m_first = m_defaultFirst;
    m_second = m_defaultSecond;
}

bool CPropertyOctetString2Value::isDefault() const { return m_first == m_defaultFirst && m_second == m_defaultSecond; }

std::string CPropertyOctetString2Value::toString() const {
    return "{" + std::to_string(m_first) + "," + std::to_string(m_second) + "}";
}

int CPropertyOctetString2Value::toInt() const { return m_first * 256 + m_second; }

double CPropertyOctetString2Value::toDouble() const {
    // The divisor follows the number of digits in the second octet, so that its digits become the
    // decimals. Different pairs can meet in one number: {3,20} and {3,200} both give 3.2.
    const double divisor = m_second < 10 ? 10.0 : m_second < 100 ? 100.0 : 1000.0;
    return m_first + m_second / divisor;
}

std::uint32_t CPropertyOctetString2Value::toDword() const { return static_cast<std::uint32_t>(toInt()); }

// Must run before the octets change; there is one saved pair, which the next change overwrites.
void CPropertyOctetString2Value::keepPrevious() noexcept {
    m_previousFirst = m_first;
    m_previousSecond = m_second;
}

// Bits above 15 are dropped: 258 becomes {1,2}, and 65536 becomes {0,0}.
bool CPropertyOctetString2Value::operator=(std::uint32_t raw) {
    keepPrevious();
    // Both octets whole, so a value survives toDword and back.
    m_first = static_cast<std::uint8_t>(raw >> 8);
    m_second = static_cast<std::uint8_t>(raw);
    return true;
}

bool CPropertyOctetString2Value::operator=(double) {
    throw std::logic_error("Cannot assign double-value to CPropertyOctetString2Value");
}

// The cast selects the std::uint32_t overload; without it this would call itself. A negative
// number keeps its low 16 bits, so -1 gives {255,255}.
bool CPropertyOctetString2Value::operator=(int number) { return *this = static_cast<std::uint32_t>(number); }

bool CPropertyOctetString2Value::operator=(const std::string& input) {
    // Braces take precedence over the two-character form, so "{}" is refused for its missing comma
    // and not stored as two characters.
    if (input.find('{') != std::string::npos && input.find('}') != std::string::npos) {
        std::string text = input;
        std::erase(text, ' ');
        if (std::count(text.begin(), text.end(), '{') != 1 || std::count(text.begin(), text.end(), '}') != 1) {
            return false;
        }
        std::erase(text, '{');
        std::erase(text, '}');
        const std::size_t comma = text.find(',');
        if (comma == std::string::npos) {
            return false;
        }
        keepPrevious();
        m_first = static_cast<std::uint8_t>(plainDecimal(std::string_view(text).substr(0, comma)));
        m_second = static_cast<std::uint8_t>(plainDecimal(std::string_view(text).substr(comma + 1)));
        return true;
    }
    // Here the characters themselves are the octets: "12" gives {49,50}, not 12.
    if (input.size() == 2) {
        keepPrevious();
        m_first = static_cast<std::uint8_t>(input[0]);
        m_second = static_cast<std::uint8_t>(input[1]);
        return true;
    }
    return false;
}

void CPropertyOctetString2Value::setMax(std::int32_t) {
    throw std::logic_error("CPropertyOctetString2Value::setMax -- No Min/Max for OctetString value.");
}

void CPropertyOctetString2Value::setMin(std::int32_t) {
    throw std::logic_error("CPropertyOctetString2Value::setMin -- No Min/Max for OctetString value.");
}

// Takes character codes and does not parse the {a,b} form: "AB" gives {65,66} and "A" gives
// {65,0}.
void CPropertyOctetString2Value::setDefault(const std::string& text) {
    if (text.empty()) {
        throw std::invalid_argument("CPropertyOctetString2Value::setDefault -- empty text");
    }
    m_defaultFirst = static_cast<std::uint8_t>(text[0]);
    m_defaultSecond = text.size() > 1 ? static_cast<std::uint8_t>(text[1]) : 0;
}

void CPropertyOctetString2Value::setDefault(double) {
    throw std::logic_error("Cannot assign double-value to CPropertyOctetString2Value");
}

void CPropertyOctetString2Value::setDefault(int number) {
    m_defaultFirst = static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) >> 8);
    m_defaultSecond = static_cast<std::uint8_t>(number);
}

bool CPropertyOctetString2Value::extendRange(double) { return false; }

bool CPropertyOctetString2Value::extendRange(std::uint32_t) { return false; }

// Unconditional, as both pairs have the same length; the saved pair stays, so a second call
// changes nothing.
void CPropertyOctetString2Value::restorePrevious() {
    m_first = m_previousFirst;
    m_second = m_previousSecond;
}

std::unique_ptr<IPropertyValue> CPropertyOctetString2Value::clone() const {
    return std::make_unique<CPropertyOctetString2Value>(*this);
}

std::string CPropertyOctetString2Value::toDisplayString() const { return toString(); }

bool CPropertyOctetString2Value::fromDisplayString(const std::string& text) {
    return assignCatchingRangeError(*this, text);
}

tlv::RecordPtr CPropertyOctetString2Value::serialize(int) const {
    // The order is fixed: deserialize takes element 0 as the first octet and element 1 as the
    // second.
    const std::uint8_t octets[2] = {m_first, m_second};
    return octetRecord(octets, 2);
}

void CPropertyOctetString2Value::deserialize(const tlv::RecordConstPtr& record,
                                             const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    const std::vector<std::uint8_t> octets = readOctetRecord(record);
    // Checked before anything is stored, so a refused record leaves the value and the saved pair
    // as they were. Elements after the second are ignored.
    if (octets.size() < 2) {
        throw std::runtime_error(
            "Invalid record at CPropertyOctetString2Value::deserialize( tlv::RecordConstPtr parameterValueRecord )");
    }
    keepPrevious();
    m_first = octets[0];
    m_second = octets[1];
}

// Accepts and ignores the limit, whereas setMax and setMin throw.
void CPropertyOctetString2Value::setMaxValue(std::int32_t) {}

void CPropertyOctetString2Value::setMinValue(std::int32_t) {}

std::int32_t CPropertyOctetString2Value::getMaxValue() const { return 0; }

std::int32_t CPropertyOctetString2Value::getMinValue() const { return 0; }

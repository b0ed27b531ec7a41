/*
 * Implements a calendar time in seconds and a time of day in milliseconds. Both share one pair of
 * helpers for the state stream, which handle only full dates: the time of day is written as that
 * clock reading on 2007-01-01, and on reading the date is dropped again. In project-file records
 * both are signed 32-bit numbers, whose meaning for the time of day depends on the revision.
 * Numbers assigned to the time of day are tested against its limits; texts, defaults and stored
 * values are taken without that test.
 */
#include "parameters/PropertyTimeValues.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/SaveNotes.h"
#include "common/StringHelpers.h"
#include "parameters/Parameter.h"
#include "parameters/TextNumbers.h"
#include "parameters/TimeConversions.h"

using namespace parameters;

namespace {

// Items after the class name: 100, the Base64 length (8), the Base64 text
// of the six-byte form.
void writeTimeState(CState& state, std::locale locale, const char* className, std::int32_t time) {
    const std::vector<std::uint8_t> bytes = CTimeToByteArray(time);
    // Six bytes make eight Base64 characters, so 16 leaves room. The length is written ahead of
    // the text, and write puts out exactly that many characters.
    char text[16] = {};
    const int length = Base64EncodeBuffer(bytes.size(), text, bytes.data());
    state.imbue(locale);
    state << className << '\t' << 100 << '\t' << length << '\t';
    state.write(text, length);
    state.put('\t');
}

// The time of the stored form; nothing when its text is longer than eight
// characters (the text is then skipped).
std::optional<std::int32_t> readTimeState(CState& state, std::locale locale) {
    state.imbue(locale);
    int marker = 0;
    // Extraction stops in front of the tab, so the get after each number takes it. The marker
    // itself is read only to pass over it.
    state >> marker;
    state.get();
    unsigned long length = 0;
    state >> length;
    state.get();
    // More than eight characters could decode to more than the six bytes of this form. The ignore
    // also takes the closing tab, so reading can go on with the next item; on a stream that has
    // already failed it extracts nothing.
    if (!state || length > 8) {
        state.ignore(std::numeric_limits<std::streamsize>::max(), '\t');
        return std::nullopt;
    }
    std::string text;
    // The length is an upper bound: a shorter text ends at its tab or at the end of the stream, so
    // neither a separator nor an end marker gets into it.
    while (text.size() < length && state.peek() != '\t' && state.peek() != std::char_traits<char>::eof()) {
        text += static_cast<char>(state.get());
    }
    std::vector<std::uint8_t> bytes(8);
    const int count = Base64DecodeBuffer(text.c_str(), bytes.data(), bytes.size());
    bytes.resize(static_cast<std::size_t>(count));
    // Fewer than six bytes are left to ByteArrayToCTime, and its result is returned without the
    // range test below.
    if (bytes.size() < 6) {
        return ByteArrayToCTime(bytes);
    }
    // A stored date past the time's range would wrap to another date.
    const auto time = ByteArrayToHeldCTime(bytes);
    if (!time) {
        KV_LOG(KV::Log::INF) << "readTimeState >> a stored date lies past the time's range; the value is kept";
    }
    return time;
}

// The six-byte form holds no date before 1984; the save says so rather than
// write another date in its place.
void noteDateNotHeld(std::int32_t time, int revision, const CParameter* parameter) {
    if (CTimeFitsByteArray(time)) {
        return;
    }
    std::string owner = "A date parameter";
    if (parameter != nullptr) {
        owner = "Parameter " + parameter->getID().getText() + " \"" + parameter->getName() + "\"";
    }
    saySaveNote(owner + ": revision " + std::to_string(revision) + " cannot hold the date " + CTimeToCString(time)[0] +
                ", which is saved as another date: it holds dates from " +
                CTimeToCString(ZoneTimeOf(1984, 1, 1, 0, 0, 0))[2] + " on.");
}

// 12:34:56 gives 43200000 + 2040000 + 56000 = 45296000. The date is ignored, and the result has no
// part of a second, as the time counts whole ones.
std::uint32_t millisecondsOfDay(std::int32_t time) {
    return static_cast<std::uint32_t>(CTimeHour(time) * 3600000 + CTimeMinute(time) * 60000 + CTimeSecond(time) * 1000);
}

}  // namespace

// ---- CPropertyDateValue ----

CPropertyDateValue::CPropertyDateValue(std::int32_t time) : m_value(time), m_default(time), m_previous(time) {}

void CPropertyDateValue::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    noteDateNotHeld(m_value, revision, parameter);
    writeTimeState(state, locale, ClassName, m_value);
}

void CPropertyDateValue::setState(CState& state, std::locale locale, int, CParameter*) {
    // Without a readable time the value stays; a time that is read goes in without touching the
    // default or the previous value.
    if (const auto time = readTimeState(state, locale)) {
        m_value = *time;
    }
}

void CPropertyDateValue::resetToDefault() { m_value = m_default; }

bool CPropertyDateValue::isDefault() const { return m_value == m_default; }

std::string CPropertyDateValue::toString() const { return CTimeToCString(m_value)[0]; }

int CPropertyDateValue::toInt() const { return m_value; }

double CPropertyDateValue::toDouble() const { return m_value; }

std::uint32_t CPropertyDateValue::toDword() const { return static_cast<std::uint32_t>(m_value); }

bool CPropertyDateValue::operator=(std::uint32_t raw) { return *this = static_cast<int>(raw); }

bool CPropertyDateValue::operator=(double number) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too;
    // casting it to int would be undefined. The fraction is cut off: 1.9 becomes 1.
    if (!(number >= 0 && number <= 2147483647.0)) {
        return false;
    }
    return *this = static_cast<int>(number);
}

bool CPropertyDateValue::operator=(int number) {
    if (number != m_value) {
        m_previous = m_value;
        m_value = number;
    }
    return true;
}

bool CPropertyDateValue::operator=(const std::string& text) {
    std::int32_t time = 0;
    if (text.find(' ') != std::string::npos) {
        const auto read = CStringToCTime(text);
        if (!read) {
            return false;
        }
        time = *read;
    } else {
        time = plainDecimal(text);
    }
    // Reached only by an accepted text, so a refused one leaves both fields alone. Unlike the int
    // overload, this also runs when the time is the same, and the previous value then equals the
    // current one.
    m_previous = m_value;
    m_value = time;
    return true;
}

void CPropertyDateValue::setMax(std::int32_t) {}

void CPropertyDateValue::setMin(std::int32_t) {}

void CPropertyDateValue::setDefault(const std::string& text) {
    const auto number = holdsPointOrComma(text) ? static_cast<std::int32_t>(localeRead<std::uint32_t>(text))
                                                : plainDecimal(text);
    m_default = m_value = number;
}

void CPropertyDateValue::setDefault(double number) {
    if (const auto truncated = truncateToInt32(number)) {
        m_default = m_value = *truncated;
    }
}

void CPropertyDateValue::setDefault(int number) { m_default = m_value = number; }

bool CPropertyDateValue::extendRange(double) { return false; }

bool CPropertyDateValue::extendRange(std::uint32_t) { return false; }

void CPropertyDateValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyDateValue::clone() const { return std::make_unique<CPropertyDateValue>(*this); }

// The text has a blank between date and clock, which leads operator= to its date branch when
// fromDisplayString reads it back.
std::string CPropertyDateValue::toDisplayString() const { return toString(); }

bool CPropertyDateValue::fromDisplayString(const std::string& text) { return *this = text; }

tlv::RecordPtr CPropertyDateValue::serialize(int) const {
    tlv::RecordPtr record = newValueRecord();
    // The seconds go out as they are, so this form also holds dates before 1984, which the state
    // text cannot.
    record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE, m_value);
    return record;
}

void CPropertyDateValue::deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo&) {
    checkValueRecord(record, ClassName);
    *this = static_cast<int>(record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE));
}

// ---- CPropertyTimeValue ----

CPropertyTimeValue::CPropertyTimeValue(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum)
    : m_value(value), m_default(value), m_minimum(minimum), m_maximum(maximum), m_previous(value) {}

std::int32_t CPropertyTimeValue::time2007() const {
    const std::uint32_t v = m_value;
    // 45296000 gives 12 hours, 754 - 720 = 34 minutes and 45296 - 45240 = 56 seconds. A day or
    // more wraps through the % 24: 90000000, which is 25 hours, reads 01:00:00. Parts of a second
    // are dropped.
    const auto hours = static_cast<int>((v / 3600000) % 24);
    const auto minutes = static_cast<int>(v / 60000 - (v / 3600000) * 60);
    const auto seconds = static_cast<int>(v / 1000 - (v / 60000) * 60);
    return ZoneTimeOf(2007, 1, 1, hours, minutes, seconds);
}

void CPropertyTimeValue::getState(CState& state, std::locale locale, int, const CParameter*) const {
    writeTimeState(state, locale, ClassName, time2007());
}

void CPropertyTimeValue::setState(CState& state, std::locale locale, int, CParameter*) {
    if (const auto time = readTimeState(state, locale)) {
        // The state form holds whole seconds, so 45296789 comes back as 45296000.
        m_value = millisecondsOfDay(*time);
    }
}

void CPropertyTimeValue::resetToDefault() { m_value = m_default; }

bool CPropertyTimeValue::isDefault() const { return m_value == m_default; }

std::string CPropertyTimeValue::toString() const {
    // Divided by 1000, a value below one day is a time on the first day of 1970, and item 1 of the
    // result is its clock text.
    return CTimeToCString(static_cast<std::int32_t>(m_value / 1000))[1];
}

int CPropertyTimeValue::toInt() const { return static_cast<int>(m_value); }

double CPropertyTimeValue::toDouble() const { return m_value; }

std::uint32_t CPropertyTimeValue::toDword() const { return m_value; }

bool CPropertyTimeValue::accept(std::uint32_t number) {
    if (number < m_minimum || number > m_maximum) {
        return false;
    }
    if (number != m_value) {
        m_previous = m_value;
    }
    m_value = number;
    return true;
}

bool CPropertyTimeValue::operator=(std::uint32_t raw) { return accept(raw); }

bool CPropertyTimeValue::operator=(double number) {
    const auto converted = truncateToLow32(number);
    return converted && accept(*converted);
}

// A negative number wraps before the test: -1 becomes 4294967295 and passes only if the maximum is
// that high.
bool CPropertyTimeValue::operator=(int number) { return accept(static_cast<std::uint32_t>(number)); }

bool CPropertyTimeValue::operator=(const std::string& text) {
    std::uint32_t number = 0;
    if (text.find(':') != std::string::npos) {
        const auto time = CStringToCTime(text);
        if (!time) {
            return false;
        }
        number = millisecondsOfDay(*time);
    } else {
        number = static_cast<std::uint32_t>(plainDecimal(text));
    }
    m_previous = m_value;
    m_value = number;
    return true;
}

// The raw bits are taken as unsigned, so -1 sets 4294967295; the call goes through the virtual
// setter, so an override sees it too.
void CPropertyTimeValue::setMax(std::int32_t raw) { setMaxValue(static_cast<std::uint32_t>(raw)); }

void CPropertyTimeValue::setMin(std::int32_t raw) { setMinValue(static_cast<std::uint32_t>(raw)); }

void CPropertyTimeValue::setDefault(const std::string& text) {
    m_default = m_value =
        holdsPointOrComma(text) ? localeRead<std::uint32_t>(text) : static_cast<std::uint32_t>(plainDecimal(text));
}

void CPropertyTimeValue::setDefault(double number) {
    if (const auto converted = truncateToLow32(number)) {
        m_default = m_value = *converted;
    }
}

void CPropertyTimeValue::setDefault(int number) { m_default = m_value = static_cast<std::uint32_t>(number); }

bool CPropertyTimeValue::extendRange(double number) {
    const auto converted = truncateToLow32(number);
    return converted && widenLimits(*converted, m_minimum, m_maximum, m_rangeExtended);
}

bool CPropertyTimeValue::extendRange(std::uint32_t raw) {
    return widenLimits(raw, m_minimum, m_maximum, m_rangeExtended);
}

void CPropertyTimeValue::restorePrevious() { m_value = m_previous; }

std::unique_ptr<IPropertyValue> CPropertyTimeValue::clone() const { return std::make_unique<CPropertyTimeValue>(*this); }

std::string CPropertyTimeValue::toDisplayString() const { return toString(); }

bool CPropertyTimeValue::fromDisplayString(const std::string& text) { return *this = text; }

tlv::RecordPtr CPropertyTimeValue::serialize(int revision) const {
    if (revision < 76) {
        throw std::runtime_error("Can't serialize to earlier than PHASE_2010_Q2. getState should be used instead.");
    }
    tlv::RecordPtr record = newValueRecord();
    // Revision 76 stores a time in seconds, later ones the milliseconds, and deserialize must
    // choose by the same revision. Mixed up, 45296000 ms would be read as a time in 1971.
    record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE,
                        revision == 76 ? time2007() : static_cast<std::int32_t>(m_value));
    return record;
}

void CPropertyTimeValue::deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) {
    checkValueRecord(record, ClassName);
    const std::uint32_t revision = reader.reader.getRevision();
    if (revision < 76) {
        throw std::runtime_error("Can't deserialize from earlier than PHASE_2010_Q2. setState should be called instead.");
    }
    const std::int32_t stored = record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE);
    const std::uint32_t ms = revision == 76 ? millisecondsOfDay(stored) : static_cast<std::uint32_t>(stored);
    if (ms != m_value) {
        m_previous = m_value;
    }
    m_value = ms;
}

// The current value is not tested again, so it may lie outside the new limits until the next
// assignment.
void CPropertyTimeValue::setMaxValue(std::uint32_t maximum) { m_maximum = maximum; }

void CPropertyTimeValue::setMinValue(std::uint32_t minimum) { m_minimum = minimum; }

std::uint32_t CPropertyTimeValue::getMaxValue() const { return m_maximum; }

std::uint32_t CPropertyTimeValue::getMinValue() const { return m_minimum; }

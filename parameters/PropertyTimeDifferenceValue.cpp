/*
 * Keeps a time span as whole days plus the milliseconds of a part-day, and turns it into storage
 * text, display text and stored records. New spans are tested and taken over in assign, which also
 * remembers the span it replaces; plain numbers are refused and the numeric getters return 0. The
 * deriving class reads stored data straight into the value without that test, so it has to drop
 * the cached display text itself.
 */
#include "parameters/PropertyTimeDifferenceValue.h"

#include <climits>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "TLV/TLV_Tag.h"
#include "common/ProjectFileTags.h"
#include "parameters/PropertyIntValue.h"

namespace {

// The binary element of the span record; no name of the tag vocabulary.
constexpr tlv::Tag SpanTag{tlv::type::Binary, 0};
constexpr std::uint32_t SpanRevision = 85;

}  // namespace

using Interpreter = GenericInterpreter<PropertyTimeDifferenceValueType>;

bool Interpreter::assign(Value candidate) {
    // The limits compare days first, so they alone would let through 3 days and 86400000 ms under
    // a maximum of 65535 days; the last test keeps the part-day below one day.
    if (m_maximum < candidate || candidate < m_minimum || candidate.milliseconds >= MillisecondsPerDay) {
        return false;
    }
    if (candidate == m_value) {
        return true;
    }
    m_previous = m_value;
    m_value = candidate;
    m_displayText.clear();
    m_invalid = false;
    return true;
}

void Interpreter::resetToDefault() { assign(m_default); }

bool Interpreter::isDefault() const { return m_value == m_default; }

std::string Interpreter::toString() const {
    if (m_value.milliseconds >= MillisecondsPerDay) {
        return {};
    }
    // Days from 32768 up are written as negative numbers, 65535 as "-1"; operator= reads them as
    // 16-bit signed and casts back, which gives the same count.
    return std::to_string(m_value.milliseconds) + ";" + std::to_string(static_cast<std::int16_t>(m_value.days));
}

int Interpreter::toInt() const { return 0; }

double Interpreter::toDouble() const { return 0; }

std::uint32_t Interpreter::toDword() const { return 0; }

bool Interpreter::operator=(const IPropertyValue& other) {
    const auto* span = dynamic_cast<const Interpreter*>(&other);
    return span != nullptr && assign(span->m_value);
}

bool Interpreter::operator=(std::uint32_t) { return false; }

bool Interpreter::operator=(double) { return false; }

bool Interpreter::operator=(int) { return false; }

bool Interpreter::operator=(const std::string& text) {
    std::istringstream in(text);
    unsigned long milliseconds = 0;
    char separator = 0;
    std::int16_t days = 0;
    in >> milliseconds >> separator >> days;
    // The count is tested while still an unsigned long, before the cast to 32 bits could shorten
    // it. A day number outside -32768 to 32767 makes the read fail.
    if (in.fail() || separator != ';' || milliseconds >= MillisecondsPerDay) {
        return false;
    }
    return assign(Value{static_cast<std::uint32_t>(milliseconds), static_cast<std::uint16_t>(days)});
}

void Interpreter::setMax(std::int32_t) {}

void Interpreter::setMin(std::int32_t) {}

void Interpreter::setDefault(const std::string&) {}

void Interpreter::setDefault(double) {}

void Interpreter::setDefault(int) {}

bool Interpreter::extendRange(const IPropertyValue&) { return false; }

bool Interpreter::extendRange(const std::string&) { return false; }

bool Interpreter::extendRange(double) { return false; }

bool Interpreter::extendRange(std::uint32_t) { return false; }

// assign takes its argument by value, which matters here because it overwrites m_previous before
// it uses the candidate. It also stores the replaced span there, so a second call swaps the two
// back.
void Interpreter::restorePrevious() { assign(m_previous); }

std::string Interpreter::toDisplayString() const {
    // The text is built on the first call and kept, so code that changes m_value must clear
    // m_displayText.
    if (m_displayText.empty()) {
        const std::uint32_t ms = m_value.milliseconds;
        if (ms >= MillisecondsPerDay) {
            m_displayText = "???";
            m_invalid = true;
        } else {
            char buffer[64];
            std::string text = m_value.days != 0 ? std::to_string(m_value.days) + "d " : std::string();
            // 3723004 ms give 1 hour, 62 % 60 = 2 minutes and 3723 % 60 = 3 seconds; the 4 ms left
            // over are added as ".004".
            std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u);
            text += buffer;
            if (ms % 1000u != 0) {
                std::snprintf(buffer, sizeof buffer, ".%03u", ms % 1000u);
                text += buffer;
            }
            m_displayText = text;
        }
    }
    return m_displayText;
}

bool Interpreter::fromDisplayString(const std::string&) { return false; }

void PropertyTimeDifferenceValueInterpreter::getState(CState& state, std::locale locale, int revision,
                                                      const CParameter* parameter) const {
    const auto ms = static_cast<int>(m_value.milliseconds);
    CPropertyIntValue(0, ms, 0, static_cast<int>(MillisecondsPerDay - 1), ms).getState(state, locale, revision, parameter);
}

void PropertyTimeDifferenceValueInterpreter::setState(CState& state, std::locale locale, int, CParameter* parameter) {
    CPropertyIntValue stored;
    stored.readStateItems(state, locale, parameter);
    m_value.milliseconds = static_cast<std::uint32_t>(stored.toInt());
    m_displayText.clear();
}

tlv::RecordPtr PropertyTimeDifferenceValueInterpreter::serialize(int revision) const {
    if (revision < static_cast<int>(SpanRevision)) {
        return CPropertyIntValue(static_cast<int>(m_value.milliseconds), 0, static_cast<int>(MillisecondsPerDay - 1))
            .serialize(revision);
    }
    const std::uint32_t ms = m_value.milliseconds;
    // Low byte first: 3723004 ms and 2 days become FC CE 38 00 02 00.
    const std::uint8_t bytes[6] = {static_cast<std::uint8_t>(ms),       static_cast<std::uint8_t>(ms >> 8),
                                   static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 24),
                                   static_cast<std::uint8_t>(m_value.days), static_cast<std::uint8_t>(m_value.days >> 8)};
    tlv::RecordPtr record = parameters::newValueRecord();
    record->setBinary(SpanTag, bytes, 6);
    return record;
}

void PropertyTimeDifferenceValueInterpreter::deserialize(const tlv::RecordConstPtr& record,
                                                         const projectfile::ReaderWithDeviceInfo& reader) {
    if (!parameters::isValueRecord(record)) {
        throw std::runtime_error("Invalid record type at PropertyTimeDifferenceValueType deserialize.");
    }
    if (reader.reader.getRevision() < SpanRevision) {
        m_value.milliseconds =
            static_cast<std::uint32_t>(record->getSigned32(projectfile::PARAMETER_SIGNED32_VALUE));
    } else {
        const std::vector<std::uint8_t>& bytes = record->getBinary(SpanTag);
        if (bytes.size() != 6) {
            throw std::runtime_error("Invalid record content at PropertyTimeDifferenceValueType deserialize.");
        }
        // Each byte is widened to 32 unsigned bits before its shift, so a high top byte cannot run
        // into the sign bit of an int.
        m_value.milliseconds = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                               std::uint32_t{bytes[3]} << 24;
        m_value.days = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    }
    // A display text made before reading would show the old span.
    m_displayText.clear();
}

std::unique_ptr<IPropertyValue> PropertyTimeDifferenceValueInterpreter::clone() const {
    return std::make_unique<PropertyTimeDifferenceValueInterpreter>(*this);
}

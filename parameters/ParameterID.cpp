/*
 * Turns a parameter's number and index into text and project file records and back, with -1
 * standing for an absent number or index. The text and record constructors hand over to fromString
 * and deserialize, so each format is read in one place. Neither of these touches the customer
 * text, which getText prefers over the text made from the number.
 */
#include "parameters/ParameterID.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "common/ProjectFileTags.h"
#include "parameters/TextNumbers.h"

CParameterID::CParameterID() = default;

CParameterID::CParameterID(int number, const std::string& customerText, int index)
    : m_number(number), m_index(index), m_customerText(customerText) {}

CParameterID::CParameterID(const std::string& text) { fromString(text); }

CParameterID::CParameterID(const char* text) : CParameterID(std::string(text != nullptr ? text : "")) {}

CParameterID::CParameterID(const tlv::RecordConstPtr& record) { deserialize(record); }

CParameterID& CParameterID::operator=(const CParameterID& other) {
    // A source with number 16, index 3 and no customer text leaves "016.3" here. A later
    // fromString keeps it, so getText goes on showing it.
    m_customerText = other.getText();
    m_number = other.m_number;
    m_index = other.m_index;
    return *this;
}

namespace {

// As printf's "%.3u": at least three digits, zero-padded.
char* putNumber(char* at, unsigned value, int minimumDigits) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // 16 with three digits wanted gives "016"; 4289 is longer and stays whole.
    for (auto length = end - digits; length < minimumDigits; ++length) {
        *at++ = '0';
    }
    return std::copy(digits, end, at);
}

}  // namespace

// Parameter records name their IDs by this text: it is made for every
// parameter an old state text reads.
std::string CParameterID::toString() const {
    if (m_number == -1) {
        return {};
    }
    // Two 32-bit numbers of up to ten digits each and the point take 21 characters at most.
    char buffer[32];
    char* end = putNumber(buffer, static_cast<unsigned>(m_number), 3);
    if (m_index != -1) {
        *end++ = '.';
        end = putNumber(end, static_cast<unsigned>(m_index), 1);
    }
    return std::string(buffer, end);
}

void CParameterID::fromString(const std::string& text) {
    if (text.empty()) {
        m_number = -1;
        m_index = -1;
        return;
    }
    m_number = parameters::plainDecimal(text);
    const std::size_t point = text.find('.');
    m_index = point == std::string::npos ? -1 : parameters::plainDecimal(std::string_view(text).substr(point + 1));
}

std::string CParameterID::getText() const {
    if (!m_customerText.empty()) {
        return m_customerText;
    }
    std::string text = toString();
    return text.empty() ? "--" : text;
}

tlv::RecordPtr CParameterID::serialize() const {
    auto record = std::make_shared<tlv::Record>(projectfile::PARAMETER_ID_RECORD);
    // -1 is written like any other value, so an absent number or index comes back absent.
    record->setSigned32(projectfile::PARAMETER_NUMBER, m_number);
    record->setSigned32(projectfile::PARAMETER_INDEX, m_index);
    return record;
}

void CParameterID::deserialize(const tlv::RecordConstPtr& record) {
    if (!record || record->tag() != projectfile::PARAMETER_ID_RECORD) {
        throw std::runtime_error("Invalid record at CParameterID::deserialize( tlv::RecordConstPtr parameterIDRecord ) ");
    }
    m_number = record->getSigned32(projectfile::PARAMETER_NUMBER);
    m_index = record->getSigned32(projectfile::PARAMETER_INDEX);
}

const CParameterID& parameter4289() {
    // Built at the first call and kept until the program ends, so callers may hold the reference.
    static const CParameterID id(4289, "", -1);
    return id;
}

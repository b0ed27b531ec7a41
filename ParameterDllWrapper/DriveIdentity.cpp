/*
 * Checks, parses and formats the texts that identify a drive software. The parsers run the
 * matching validity check first and throw std::runtime_error on a mismatch, so the digit
 * arithmetic after it needs no checks. A series is checked once, on construction, and then kept as
 * text.
 */
#include "ParameterDllWrapper/DriveIdentity.h"

#include <cstdio>
#include <stdexcept>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Both positions must hold digits; nothing is checked here. "28" gives 2 * 10 + 8 = 28.
int twoDigits(const std::string& text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

}  // namespace

bool CWellspringDriveVersion::isValid5CharNotation(const std::string& text) {
    // The length is tested first, which keeps the indexing after it in range.
    return text.size() == 5 && isDigit(text[0]) && isDigit(text[1]) && text[2] == '.' && isDigit(text[3]) &&
           isDigit(text[4]);
}

bool CWellspringDriveVersion::isValid4CharNotation(const std::string& text) {
    return text.size() == 4 && isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2]) && isDigit(text[3]);
}

CWellspringDriveVersion CWellspringDriveVersion::fromString5CharNotation(const std::string& text) {
    if (!isValid5CharNotation(text)) {
        throw std::runtime_error("invalid argument passed to CWellspringDriveVersion::fromString5CharNotation");
    }
    // "06.28" gives 6 from position 0 and 28 from position 3, past the point. Two digits reach 99
    // at most, so the casts lose nothing.
    return CWellspringDriveVersion(static_cast<std::uint8_t>(twoDigits(text, 0)),
                                   static_cast<std::uint8_t>(twoDigits(text, 3)));
}

CWellspringDriveVersion CWellspringDriveVersion::fromString4CharNotation(const std::string& text) {
    if (!isValid4CharNotation(text)) {
        throw std::runtime_error("invalid argument passed to CWellspringDriveVersion::fromString4CharNotation");
    }
    return CWellspringDriveVersion(static_cast<std::uint8_t>(twoDigits(text, 0)),
                                   static_cast<std::uint8_t>(twoDigits(text, 2)));
}

std::string CWellspringDriveVersion::toString5CharNotation() const {
    // Ample: the longest result is "255.255", seven characters and the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u.%02u", unsigned{m_major}, unsigned{m_minor});
    return buffer;
}

std::string CWellspringDriveVersion::toString4CharNotation() const {
    char buffer[16];
    // A number of 100 or more makes the text longer than four characters, and
    // fromString4CharNotation will not read it back: 100 and 5 give "10005".
    std::snprintf(buffer, sizeof buffer, "%02u%02u", unsigned{m_major}, unsigned{m_minor});
    return buffer;
}

CWellspringDriveSeries::CWellspringDriveSeries(const std::string& text) : m_text(text) {
    if (!isValid(m_text)) {
        throw std::runtime_error("Invalid string provided as series");
    }
}

bool CWellspringDriveSeries::isValid(const std::string& text) {
    // Accepted by name, as its five characters and blank do not fit the pattern below.
    if (text == "KX 64") {
        return true;
    }
    auto letterOrDash = [](char c) { return isUpper(c) || c == '-'; };
    // "KX-807" passes: an upper-case letter, two letters or dashes, three digits. A leading dash
    // or a lower-case letter fails.
    return text.size() == 6 && isUpper(text[0]) && letterOrDash(text[1]) && letterOrDash(text[2]) &&
           isDigit(text[3]) && isDigit(text[4]) && isDigit(text[5]);
}

std::string CWellspringDriveSoftware::toString() const {
    // The series may itself contain a blank, as in "KX 64 06.28", so the first blank does not
    // reliably mark where the version starts.
    return m_series.text() + " " + m_version.toString5CharNotation();
}

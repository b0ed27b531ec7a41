/*
 * Converts between a list of drive texts, addressed by position, and a "token=value;" text.
 * Parsing fills a fresh list, brings power, voltage and release into display form, and swaps the
 * result in last, so a failure leaves the old list intact. Texts set one by one or as a vector are
 * stored as given, without that conversion. The name and voltage tables are built once and shared
 * by all objects.
 */
#include "ParameterDllWrapper/DriveInfo.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "common/Logger.h"

namespace {

// The order defines the positions: the parser, the formatter and the position constants below all
// depend on it.
const char* const TokenNames[SDriveInfo::TokenCount] = {"D",  "R",  "W",  "V",  "P",  "F",  "B",
                                                         "L",  "O1", "O2", "O3", "O4", "DV", "M"};

// These must match the places of "R", "W", "V" and "B" in TokenNames.
constexpr std::size_t ReleasePosition = 1;
constexpr std::size_t PowerPosition = 2;
constexpr std::size_t VoltagePosition = 3;
constexpr std::size_t BaseDrivePosition = 6;

const std::map<std::string, std::size_t>& tokenTable() {
    static const std::map<std::string, std::size_t> table = [] {
        std::map<std::string, std::size_t> t;
        for (std::size_t i = 0; i < SDriveInfo::TokenCount; ++i) {
            t.emplace(TokenNames[i], i);
        }
        return t;
    }();
    return table;
}

const std::map<std::string, std::string>& voltageTable() {
    static const std::map<std::string, std::string> table = {
        {"220", "200-240V"}, {"380", "380-500V"}, {"550", "550-600V"}};
    return table;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Text of blanks alone has no first character to cut from.
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void normalisePower(std::string& power) {
    // A text with a 'W' already has its unit, so normalising it a second time changes nothing.
    if (power.empty() || power.find('W') != std::string::npos) {
        return;
    }
    // Sized to the number: a large value must not lose its digits or unit.
    const double kilowatts = std::atof(power.c_str()) / 100.0;
    // The first snprintf only measures; the second writes the text, its terminator landing on the
    // string's own.
    std::string formatted(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%0.2fkW", kilowatts)), '\0');
    std::snprintf(formatted.data(), formatted.size() + 1, "%0.2fkW", kilowatts);
    power = formatted;
}

void normaliseVoltage(std::string& voltage) {
    if (voltage.empty() || voltage.find('V') != std::string::npos) {
        return;
    }
    const auto range = voltageTable().find(voltage);
    // "380" becomes "380-500V"; a value outside the table just gets the unit, so "400" becomes
    // "400V".
    voltage = range != voltageTable().end() ? range->second : voltage + "V";
}

// "628" -> "0628" -> "06.28". A single character gets the point after it.
void normaliseRelease(std::string& release) {
    if (release.empty()) {
        return;
    }
    // Has to precede the point, which goes after the second character: without the zero, "628"
    // would become "62.8".
    if (release.size() == 3) {
        release.insert(0, "0");
    }
    if (release.find('.') == std::string::npos) {
        // The minimum keeps the position inside a one-character text, where inserting at 2 would
        // throw.
        release.insert(std::min<std::size_t>(2, release.size()), ".");
    }
}

// Throws the pointer itself, so a handler for std::exception does not catch it; it takes one for
// const char*. The text must be a literal or otherwise outlive the throw.
[[noreturn]] void failWith(const char* text) {
    KV_LOG(KV::Log::INF) << "Unknown exception";
    throw text;
}

}  // namespace

SDriveInfo::SDriveInfo() : m_texts(TokenCount) {
    // Builds both tables at the first construction rather than at the first lookup.
    tokenTable();
    voltageTable();
}

const char* SDriveInfo::tokenName(std::size_t position) {
    return position < TokenCount ? TokenNames[position] : "";
}

std::string SDriveInfo::getToken(const std::string& name) const {
    const auto found = tokenTable().find(name);
    if (found == tokenTable().end()) {
        KV_LOG(KV::Log::INF) << "Unknown prop Rq token name";
        throw "Unknown prop Rq token name";
    }
    // The list can be shorter than the table after the object has been moved from; the token then
    // reads as empty.
    return found->second < m_texts.size() ? m_texts[found->second] : std::string();
}

void SDriveInfo::setTokenAt(std::size_t position, const std::string& text) {
    if (position >= TokenCount) {
        // Unlike the other failures here, this one is a std::range_error and not a C string.
        throw std::range_error("Invalid position at SDriveInfo::setTokenAt");
    }
    if (m_texts.size() < TokenCount) {
        m_texts.resize(TokenCount);
    }
    m_texts[position] = text;
}

std::string SDriveInfo::setDriveInfoString() const {
    try {
        std::string result;
        // Texts beyond the fourteenth, which setDriveInfoVector accepts, have no token name and
        // are left out.
        for (std::size_t i = 0; i < TokenCount && i < m_texts.size(); ++i) {
            if (!m_texts[i].empty()) {
                result += std::string(TokenNames[i]) + "=" + m_texts[i] + ";";
            }
        }
        // Drops the last ';', giving for example "D=KX-807;R=06.28". pop_back needs a non-empty
        // string.
        if (!result.empty()) {
            result.pop_back();
        }
        return result;
    } catch (...) {
        failWith("CString setDriveInfoString() failed");
    }
}

void SDriveInfo::setDriveInfoString(const std::string& text) {
    try {
        std::vector<std::string> texts(TokenCount);
        std::size_t start = 0;
        // With <=, an empty text or one ending in ';' gives a last empty piece, which is skipped
        // below. start then lies past the end and the loop stops.
        while (start <= text.size()) {
            std::size_t end = text.find(';', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string piece = text.substr(start, end - start);
            start = end + 1;
            const auto equals = piece.find('=');
            if (piece.empty() || equals == std::string::npos || equals == 0) {
                continue;
            }
            // The name is not trimmed, so " D=x" is unknown and ignored.
            const auto token = tokenTable().find(piece.substr(0, equals));
            if (token != tokenTable().end()) {
                // The value may itself contain '=', as only the first one splits. When a token
                // occurs twice, the last one wins.
                texts[token->second] = trimmed(piece.substr(equals + 1));
            }
        }
        normalisePower(texts[PowerPosition]);
        normaliseVoltage(texts[VoltagePosition]);
        normaliseRelease(texts[ReleasePosition]);
        m_texts.swap(texts);
    } catch (...) {
        failWith("void setDriveInfoString(CString value) failed");
    }
}

void SDriveInfo::setDriveInfoVector(const std::vector<std::string>& texts) {
    try {
        std::vector<std::string> copy = texts;
        // Only lengthened, never cut: a longer list keeps its extra texts, and getVector returns
        // them.
        if (copy.size() < TokenCount) {
            copy.resize(TokenCount);
        }
        m_texts.swap(copy);
    } catch (...) {
        failWith("void setDriveInfoVector(std::vector<std::string> &drI) Failed");
    }
}

bool SDriveInfo::getBaseDrive(std::string& out) const {
    if (m_texts.size() <= BaseDrivePosition) {
        return false;
    }
    // Overwritten even when the text is empty and the answer false; only a too short list leaves
    // out untouched.
    out = m_texts[BaseDrivePosition];
    return !out.empty();
}

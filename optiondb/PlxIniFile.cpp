/*
 * Reads the INI parameter database of the PLX807 option and turns one of its version sections into
 * a table of checked parameters. isValid, getReadDelay and getVersionParameter look at the general
 * section and need no preparation. setVersion has to succeed before isMultiSetup and
 * buildParameters, since both read from the section name it stores. buildParameters then walks the
 * section's numbered list and raises PlxIniError, with a code and the key at fault, when an entry
 * contradicts itself.
 */
#include "optiondb/PlxIniFile.h"

#include <cstdio>
#include <stdexcept>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "optiondb/TextNumbers.h"
#include "platform/CaseFold.h"
#include "platform/PathCase.h"

using optiondb::readDecimal;
using optiondb::trimBlanks;

namespace {

const std::string kGeneralSection = "PLX807";
constexpr int kFirstParameter = 1900;
constexpr int kLastParameter = 1999;

// Also turns away text without digits, because readDecimal gives 0 for it.
bool isOptionParameter(int number) { return number >= kFirstParameter && number <= kLastParameter; }

// Both sides are taken as unsigned: -1 becomes 4294967295, so it lies above a maximum of 100,
// while a maximum of -1 lets every value pass.
bool aboveMaximum(std::int32_t value, std::int32_t maximum) {
    return static_cast<std::uint32_t>(value) > static_cast<std::uint32_t>(maximum);
}

std::string place(int line) { return std::string(__FILE__) + "(" + std::to_string(line) + ")"; }

std::string message(const char* operation, const char* key) { return std::string(operation) + ": " + key; }

// A macro, so that __LINE__ is the line of the raise. The trailing arguments, one or two strings,
// choose between the two PlxIniError constructors.
#define PLX_RAISE(operation, code, key, ...) \
    throw PlxIniError(message(operation, key), code, key, __VA_ARGS__, place(__LINE__))

constexpr const char* kSetVersion = "CPlxIniFile::setVersion";
constexpr const char* kBuild = "CPlxIniFile::buildParameters";

}  // namespace

void PlxIniParameter::setName(const std::string& name) { m_name = trimBlanks(name); }

void PlxIniParameter::setUnit(const std::string& unit) { m_unit = trimBlanks(unit); }

CPlxIniFile::CPlxIniFile(const std::string& name) {
    // Found without regard to case: the installation comes from Windows.
    m_reader.setFileName(platform::resolveIgnoringCase(
        GetCompanyCommonFilesDirectory(), GetProductProfile().sharedDatabaseFolder + "/PLX807/" + name + ".ini"));
}

bool CPlxIniFile::isValid() const {
    if (!m_reader.hasSection(kGeneralSection)) {
        return false;
    }
    const std::string value = trimBlanks(m_reader.readString("versionparam", kGeneralSection));
    return !value.empty() && isOptionParameter(readDecimal(value));
}

std::string CPlxIniFile::getReadDelay() const {
    if (!m_reader.hasSection(kGeneralSection)) {
        return "200";
    }
    std::string value = m_reader.readString("read_delay", kGeneralSection);
    if (value.empty()) {
        return "200";
    }
    if (readDecimal(value) > 5000) {
        value = "5000";
    }
    // Text without digits counts as 0 and ends up as "5". Text within the limits is returned as it
    // was read, so "50 ms" keeps its tail.
    if (readDecimal(value) < 5) {
        value = "5";
    }
    return value;
}

std::string CPlxIniFile::getVersionParameter() const {
    if (!m_reader.hasSection(kGeneralSection)) {
        return {};
    }
    return trimBlanks(m_reader.readString("versionparam", kGeneralSection));
}

void CPlxIniFile::setVersion(const std::string& section) {
    // Cleared first, so that a failed call leaves no section selected and isMultiSetup throws
    // instead of answering for the earlier one.
    m_versionSection.clear();
    if (!m_reader.hasSection(section)) {
        PLX_RAISE(kSetVersion, 5, "IDS_PLX807ERROR_SECTION_NOTFOUND", section);
    }
    const std::string link = m_reader.readString("link", section);
    if (link.empty()) {
        m_versionSection = section;
        return;
    }
    // Only one step is followed. A section that links to itself is caught here too, because its
    // own "link" is not empty.
    if (!m_reader.readString("link", link).empty()) {
        PLX_RAISE(kSetVersion, 1, "IDS_PLX807ERROR_LINK_TO_LINKED", section);
    }
    if (!m_reader.hasSection(link)) {
        PLX_RAISE(kSetVersion, 5, "IDS_PLX807ERROR_SECTION_NOTFOUND", link);
    }
    m_versionSection = link;
}

bool CPlxIniFile::isMultiSetup() const {
    if (m_versionSection.empty()) {
        throw std::logic_error("ini file version not yet initialized!");
    }
    return platform::asciiEqualsIgnoringCase(trimBlanks(m_reader.readString("multisetup", m_versionSection)), "true");
}

// buildAll stores entries one by one, so a throw halfway would otherwise leave a partial table
// behind.
void CPlxIniFile::buildParameters() {
    try {
        buildAll();
    } catch (...) {
        m_parameters.clear();
        throw;
    }
}

void CPlxIniFile::buildAll() {
    m_parameters.clear();
    const std::string& section = m_versionSection;
    // The keys have four digits: "seq0000" to "seq9999".
    for (int k = 0; k <= 9999; ++k) {
        char seqKey[32];
        std::snprintf(seqKey, sizeof seqKey, "seq%04i", k);
        const std::string n = trimBlanks(m_reader.readString(seqKey, section));
        // The list ends at the first gap or unusable number: with seq0000, seq0001 and seq0003
        // present, seq0003 is not reached.
        if (n.empty() || !isOptionParameter(readDecimal(n))) {
            break;
        }
        const int number = readDecimal(n);
        // The first entry for a number wins; a repeat is passed over without ending the list.
        if (m_parameters.count(number) != 0) {
            continue;
        }
        PlxIniParameter p;
        // Keys are built from the text n, not from the number: an entry "01900" stands for
        // parameter 1900 but looks up "name01900".
        const std::string name = m_reader.readString("name" + n, section);
        p.setName(name.empty() ? n : name);
        p.setPersonaFlag();
        p.setUnit(m_reader.readString("unit" + n, section));
        const std::string minText = m_reader.readString("min" + n, section);
        p.setMinValue(minText.empty() ? INT32_MIN : readDecimal(minText));
        const std::string maxText = m_reader.readString("max" + n, section);
        p.setMaxValue(maxText.empty() ? INT32_MAX : readDecimal(maxText));
        p.setDefaultValue(readDecimal(m_reader.readString("default" + n, section)));
        p.setScale(readDecimal(m_reader.readString("scale" + n, section)));
        // The presence of any text sets the flag; its content is not looked at.
        p.setReadOnly(!m_reader.readString("readonly" + n, section).empty());

        const std::string choiceText = m_reader.readString("choice" + n, section);
        if (choiceText.empty()) {
            p.setHasChoiceList(false);
            if (p.getDefaultValue() < p.getMinValue() || aboveMaximum(p.getDefaultValue(), p.getMaxValue())) {
                PLX_RAISE(kBuild, 2, "IDS_PLX807ERROR_CORRUPTED_DEFAULT", n);
            }
        } else {
            const std::string choiceSection = trimBlanks(choiceText);
            if (!m_reader.hasSection(choiceSection)) {
                PLX_RAISE(kBuild, 3, "IDS_PLX807ERROR_CHOICELIST_NOT_DEFINED", n, choiceSection);
            }
            p.setHasChoiceList(true);
            std::map<int, std::string> choices;
            try {
                choices = m_reader.readChoiceList(choiceSection);
            } catch (const std::runtime_error& e) {
                KV_LOG(KV::Log::INF) << e.what();
                PLX_RAISE(kBuild, 6, "IDS_PLX807ERROR_CHOICELIST_CORRUPTED", n, choiceSection);
            }
            // Looked up before the loop removes choices, because a listed default above the
            // maximum is accepted and lowered further down.
            const bool defaultListed = choices.count(p.getDefaultValue()) != 0;
            for (auto it = choices.begin(); it != choices.end();) {
                if (it->first < p.getMinValue() || aboveMaximum(it->first, p.getMaxValue())) {
                    it = choices.erase(it);
                } else {
                    ++it;
                }
            }
            p.setChoices(std::move(choices));
            if (!defaultListed) {
                PLX_RAISE(kBuild, 4, "IDS_PLX807ERROR_CHOICELIST_CORRUPTED_DEFAULT", n, choiceSection);
            }
            if (p.getMinValue() < 0) {
                p.setMinValue(0);
            }
            // With a maximum of 100 and a listed default of 200, the choice 200 is gone by now and
            // the default becomes 100.
            if (aboveMaximum(p.getDefaultValue(), p.getMaxValue())) {
                p.setDefaultValue(p.getMaxValue());
            }
            // Catches what lowering cannot mend, such as a listed default of 3 under a minimum of
            // 5. It is thrown as a plain std::logic_error, without a code or the parameter's
            // number.
            if (p.getDefaultValue() < p.getMinValue() || aboveMaximum(p.getDefaultValue(), p.getMaxValue())) {
                throw std::logic_error("IDS_PLX807ERROR_CHOICELIST_CORRUPTED_DEFAULT");
            }
        }
        m_parameters[number] = p;
    }
}

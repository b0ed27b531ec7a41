/*
 * Looks up strings and numbered choice lists in one INI file and keeps the parsed file between
 * lookups. Each lookup goes through file(), which compares the stat data first, so an edit can
 * take effect even between two keys of one list. Choice lists are built on readString and follow
 * its comment rules.
 */
#include "optiondb/IniFileReader.h"

#include <cstdio>
#include <stdexcept>

#include "common/InstalledFile.h"
#include "optiondb/TextNumbers.h"
#include "platform/CodePage.h"

namespace {

constexpr std::size_t kValueBuffer = 255;

// "choice_value%02i" with 7 gives choice_value07. With 100 it gives three digits, choice_value100.
std::string numberedKey(const char* format, int n) {
    char key[32];
    std::snprintf(key, sizeof key, format, n);
    return key;
}

}  // namespace

const platform::profile::IniFile& IniFileReader::file() const {
    struct stat now {};
    if (::stat(m_path.c_str(), &now) != 0) {
        // A file that cannot be examined gets an all-zero stamp, so its later appearance counts as
        // a change.
        now = {};
    }
    const bool same = now.st_dev == m_stamp.st_dev && now.st_ino == m_stamp.st_ino && now.st_size == m_stamp.st_size &&
                      now.st_mtim.tv_sec == m_stamp.st_mtim.tv_sec && now.st_mtim.tv_nsec == m_stamp.st_mtim.tv_nsec;
    if (!m_file || !same) {
        // A file of the installation: a refusal is said and the file read as
        // missing.
        const auto bytes =
            m_path.empty() ? std::nullopt : installed::readOptionalFile(m_path, installed::TextSizeLimit);
        // A missing file is kept as an empty one, so it is not tried again until its stamp
        // changes. Replacing the pointer ends references that file() returned before.
        m_file = std::make_shared<const platform::profile::IniFile>(
            bytes ? platform::legacyTextToUtf8(std::string(bytes->begin(), bytes->end())) : std::string(),
            platform::profile::IniFile::FromText{});
        m_stamp = now;
    }
    return *m_file;
}

bool IniFileReader::hasSection(const std::string& section) const { return !file().keyNames(section).empty(); }

std::string IniFileReader::readString(const std::string& key, const std::string& section) const {
    std::string value = file().readString(section, key, "", kValueBuffer);
    for (std::size_t at = value.find("//"); at != std::string::npos; at = value.find("//", at + 1)) {
        value.replace(at, 2, ";");
    }
    const std::size_t comment = value.find(';');
    // "a // b" becomes "a ; b" and is cut to "a " with the blank kept. "//x" becomes ";x" and
    // stays whole.
    if (comment != std::string::npos && comment > 0) {
        value.resize(comment);
    }
    return value;
}

std::map<int, std::string> IniFileReader::readChoiceList(const std::string& section) const {
    std::map<int, std::string> choices;
    for (int j = 0; j <= 100; ++j) {
        const std::string value = readString(numberedKey("choice_value%02i", j), section);
        const std::string text = readString(numberedKey("choice_name%02i", j), section);
        // A gap ends the list: with 00, 01 and 03 present, only the first two are read.
        if (value.empty()) {
            if (j > 0) {
                break;
            }
            throw std::runtime_error("Bad choicelist in ini file");
        }
        if (text.empty()) {
            throw std::runtime_error("Bad choicelist in ini file");
        }
        choices.emplace(optiondb::readDecimal(value), text);
    }
    return choices;
}

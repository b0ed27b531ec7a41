/*
 * Keeps an INI file's text in one string and indexes it once, so lookups return pieces of that
 * string without parsing again. The text arrives converted to UTF-8, index() files each line under
 * its section, and the lookups go through find() with lower-cased names. The indexed keys and
 * values are views into m_text, which therefore must stay unchanged after index(). The free
 * functions build a fresh IniFile for each call, so repeated lookups are cheaper on one object.
 */
#include "platform/CaseFold.h"
#include "platform/Profile.h"

#include <fstream>
#include <iterator>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

namespace platform::profile {

namespace {

// No '\n' here, since index() already cuts lines at it; '\r' is what makes CR LF endings
// disappear.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string loadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    return legacyTextToUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Cuts UTF-8 text to at most count characters.
std::string cutToCharacters(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted, and the
        // cut falls just before the first character too many. "aéb" cut to 2 stops at byte 3 and
        // keeps "aé" whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == count) {
                return std::string(text.substr(0, i));
            }
            ++chars;
        }
    }
    return std::string(text);
}

}  // namespace

std::string readString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view defaultValue, std::size_t bufferSize) {
    // Answers before the file is opened, as no result could fit.
    if (bufferSize == 0) {
        return {};
    }
    return IniFile(file).readString(section, key, defaultValue, bufferSize);
}

std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section) {
    return IniFile(file).keyNames(section);
}

IniFile::IniFile(const std::filesystem::path& file) : m_text(loadText(file)) { index(); }

IniFile::IniFile(std::string text, FromText) : m_text(std::move(text)) { index(); }

void IniFile::index() {
    Section* current = nullptr;
    std::size_t start = 0;
    while (start < m_text.size()) {
        std::size_t end = m_text.find('\n', start);
        if (end == std::string::npos) {
            end = m_text.size();
        }
        const std::string_view line = trimmed(std::string_view(m_text).substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            // For "[main] x" the bracket is at 5, so 4 characters are taken and the rest is
            // ignored. Without a closing bracket the name runs to the line's end.
            const std::string_view name =
                trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // A repeated section name returns to the same Section, so its entries are appended.
            // The pointer survives later insertions because unordered_map does not move its
            // elements when it grows.
            current = &m_sections[asciiToLower(name)];
            continue;
        }
        // Lines ahead of the first section header belong nowhere and are dropped.
        if (!current || line.empty()) {
            continue;
        }
        const std::size_t eq = line.find('=');
        // Without '=' the whole line becomes the key, with an empty value. Comment lines are
        // stored the same way and filtered out in keyNames().
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : trimmed(line.substr(eq + 1));
        current->entries.emplace_back(key, value);
        current->first.emplace(asciiToLower(key), value);  // the first one stays
    }
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    const auto it = m_sections.find(asciiToLower(section));
    return it == m_sections.end() ? nullptr : &it->second;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                std::size_t bufferSize) const {
    if (bufferSize == 0) {
        return {};
    }
    std::string_view result = defaultValue;
    if (const Section* s = find(section)) {
        if (const auto it = s->first.find(asciiToLower(key)); it != s->first.end()) {
            result = it->second;
            // The length test keeps a lone quote from counting as both ends of a pair. A default
            // value never gets here, so its quotes stay.
            if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
                result.back() == result.front()) {
                result = result.substr(1, result.size() - 2);
            }
        }
    }
    return cutToCharacters(result, bufferSize - 1);
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (const Section* s = find(section)) {
        for (const auto& [key, value] : s->entries) {
            // Comment lines are no keys: a section of comments only has none.
            if (key.empty() || key.front() != ';') {
                names.emplace_back(key);
            }
        }
    }
    return names;
}

std::filesystem::path userProfileFile() { return settingsDirectory() / "profile.ini"; }

IniFile userProfile() {
    const std::filesystem::path file = userProfileFile();
    FileDescriptor folder;
    SettingsFile profile;
    std::vector<std::uint8_t> bytes;
    // The order matters: the file is opened through the folder's descriptor and read through its
    // own, and the first failure skips the remaining steps.
    if (openSettingsFolder(file, folder) != SettingsAccess::Trusted ||
        openSettingsFile(folder.get(), file, profile) != SettingsAccess::Trusted ||
        readOpenFile(profile.file.get(), bytes) != ReadResult::Ok) {
        // Whatever a failed read left behind is discarded, so a failure gives an empty profile,
        // never a partial one.
        bytes.clear();
    }
    return IniFile(legacyTextToUtf8(std::string(bytes.begin(), bytes.end())), IniFile::FromText{});
}

}  // namespace platform::profile

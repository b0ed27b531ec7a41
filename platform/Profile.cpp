#include "platform/Profile.h"

#include <fstream>
#include <iterator>

#include "platform/CaseFold.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"

namespace platform::profile {

namespace {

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

bool equalNoCase(std::string_view a, std::string_view b) { return asciiEqualsIgnoringCase(a, b); }

struct Entry {
    std::string_view key;
    std::string_view value;
};

// Calls f(key, value) for each entry of the sections named section until f
// returns true. Returns whether it did.
template <class F>
bool forEachEntry(const std::string& text, std::string_view section, F f) {
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection = equalNoCase(trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                                           : close - 1)),
                                    section);
            continue;
        }
        if (!inSection || line.empty()) {
            continue;
        }
        const std::size_t eq = line.find('=');
        Entry e{trimmed(line.substr(0, eq)), eq == std::string_view::npos ? std::string_view{}
                                                                          : trimmed(line.substr(eq + 1))};
        if (f(e)) {
            return true;
        }
    }
    return false;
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
    if (bufferSize == 0) {
        return {};
    }
    const std::string text = loadText(file);
    std::string_view result = defaultValue;
    forEachEntry(text, section, [&](const Entry& e) {
        if (!equalNoCase(e.key, key)) {
            return false;
        }
        result = e.value;
        if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') && result.back() == result.front()) {
            result = result.substr(1, result.size() - 2);
        }
        return true;
    });
    return cutToCharacters(result, bufferSize - 1);
}

std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section) {
    const std::string text = loadText(file);
    std::vector<std::string> names;
    forEachEntry(text, section, [&](const Entry& e) {
        // Comment lines are no keys: a section of comments only has none.
        if (e.key.empty() || e.key.front() != ';') {
            names.emplace_back(e.key);
        }
        return false;
    });
    return names;
}

std::filesystem::path userProfileFile() { return settingsDirectory() / "profile.ini"; }

}  // namespace platform::profile

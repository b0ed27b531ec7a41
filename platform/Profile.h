#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Reading INI files the way the programs' settings and option files expect:
// section and key names compare without regard to ASCII case, the first
// match wins, blanks around names and values are trimmed, one pair of
// enclosing quotes (" or ') is removed from a value, and lines may end in
// CR LF or LF. The file is read as UTF-8 when it is valid UTF-8 and as
// Windows-1252 otherwise; the results are UTF-8.
namespace platform::profile {

// The value of key in section, or defaultValue when the file, the section
// or the key is missing. As with a caller's buffer of bufferSize characters,
// the result is cut to bufferSize - 1 characters (nothing when bufferSize is
// 0); a character never splits.
std::string readString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view defaultValue, std::size_t bufferSize);

// The key names of every section of that name, in file order; comment
// lines (";" first) are left out.
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);

// One INI file read and indexed once, for many lookups: the same answers
// as the functions above, each in time independent of the file's size.
class IniFile {
public:
    // A missing or unreadable file reads as empty.
    explicit IniFile(const std::filesystem::path& file);
    // The text of such a file, already UTF-8.
    struct FromText {};
    IniFile(std::string text, FromText);

    std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue,
                           std::size_t bufferSize) const;
    std::vector<std::string> keyNames(std::string_view section) const;

private:
    struct Section {
        std::vector<std::pair<std::string_view, std::string_view>> entries;  // in file order
        std::unordered_map<std::string, std::string_view> first;            // by lower-cased key
    };
    const Section* find(std::string_view section) const;
    void index();

    std::string m_text;
    std::unordered_map<std::string, Section> m_sections;  // by lower-cased name
};

// The user's profile, "profile.ini" in the settings folder.
std::filesystem::path userProfileFile();

// The user's profile read through the settings folder as the registry reads
// its files (platform::openSettingsFolder), a link of the user's to a file
// of the user's followed as there: empty when it is missing, cannot be read,
// or another user controls it or its folder (said once on standard error).
IniFile userProfile();

}  // namespace platform::profile

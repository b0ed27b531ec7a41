#pragma once

#include <map>
#include <string>

// One INI file of an option database, read through the profile stand-in:
// section and key names match without regard to case, and a missing file,
// section or key reads as an empty value.
class IniFileReader {
public:
    void setFileName(const std::string& path) { m_path = path; }
    const std::string& fileName() const { return m_path; }

    // True when the section holds at least one key.
    bool hasSection(const std::string& section) const;

    // The value cut to 254 characters, with "//" and ";" after the first
    // character starting an end-of-line comment; a value that begins with
    // ";" stays whole.
    std::string readString(const std::string& key, const std::string& section) const;

    // The pairs "choice_valueNN" / "choice_nameNN" from 00 to 100, up to the
    // first missing value; the first text of a value stays. Throws
    // std::runtime_error "Bad choicelist in ini file" when the first pair is
    // missing or a value has no name.
    std::map<int, std::string> readChoiceList(const std::string& section) const;

private:
    std::string m_path;
};

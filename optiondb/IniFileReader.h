#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "platform/Profile.h"

// One INI file of an option database, read through the profile stand-in:
// section and key names match without regard to case, and a missing file,
// section or key reads as an empty value.
//
// The file is read once and again only when it changed (device, inode, size
// or modification time differ), so an edited file is still seen at once.
class IniFileReader {
public:
    void setFileName(const std::string& path) {
        m_path = path;
        m_file.reset();
    }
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
    // The file as read last, read again when it changed.
    const platform::profile::IniFile& file() const;

    std::string m_path;
    mutable std::shared_ptr<const platform::profile::IniFile> m_file;
    mutable struct stat m_stamp {};
};

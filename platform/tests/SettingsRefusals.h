#pragma once

// The settings folders and files another user could write, as one table
// that the registry's and the profile's tests both try, with the account
// lookups their group is answered by.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Folders.h"

namespace settings_refusals {

// Who else the group of a settings folder or file holds.
enum class Members { OnlyTheUser, AnotherListed, AnotherByPrimaryGroup, LookupFails };

// The group "team", whose members are as told; the user is "me".
class FakeGroups : public platform::GroupLookup {
public:
    explicit FakeGroups(Members members) : m_members(members) {}
    std::optional<Group> group(gid_t) override {
        Group team{"team", {"me"}};
        if (m_members == Members::AnotherListed) {
            team.members.emplace_back("teammate");
        }
        return team;
    }
    std::optional<std::vector<uid_t>> primaryMembers(gid_t) override {
        if (m_members == Members::LookupFails) {
            return std::nullopt;
        }
        std::vector<uid_t> accounts{::geteuid()};
        if (m_members == Members::AnotherByPrimaryGroup) {
            accounts.push_back(::geteuid() + 1);
        }
        return accounts;
    }
    std::optional<std::string> accountName(uid_t id) override {
        return id == ::geteuid() ? std::optional<std::string>("me") : std::nullopt;
    }

private:
    Members m_members;
};

struct Row {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    bool otherOwner;  // the folder is given to another user (root only)
    Members members;
    // What is said, {folder} and {file} standing for their paths; empty
    // when the settings are used.
    std::string said;
};

inline const std::vector<Row>& rows() {
    const std::string othersFolder =
        "Settings {folder} not used: writable by others.\nTo use it, run: chmod go-w {folder}\n";
    const std::string teamFolder =
        "Settings {folder} not used: writable by its group team, which has other members.\n"
        "To use it, run: chmod go-w {folder}\n";
    const std::string othersFile = "Settings {file} not used: writable by others.\nTo use it, run: chmod go-w {file}\n";
    static const std::vector<Row> table{
        {"folder writable by all", 0777, 0600, false, Members::OnlyTheUser, othersFolder},
        {"folder others may write, its group not", 0703, 0600, false, Members::OnlyTheUser, othersFolder},
        {"folder of a group that lists another member", 0770, 0600, false, Members::AnotherListed, teamFolder},
        {"folder of another account's primary group", 0770, 0600, false, Members::AnotherByPrimaryGroup, teamFolder},
        {"folder of a group whose members cannot be looked up", 0770, 0600, false, Members::LookupFails,
         "Settings {folder} not used: writable by its group team, whose members cannot be looked up.\n"
         "To use it, run: chmod go-w {folder}\n"},
        {"file writable by all", 0700, 0666, false, Members::OnlyTheUser, othersFile},
        {"file others may write, its group not", 0700, 0602, false, Members::OnlyTheUser, othersFile},
        {"file of a group that lists another member", 0700, 0620, false, Members::AnotherListed,
         "Settings {file} not used: writable by its group team, which has other members.\n"
         "To use it, run: chmod go-w {file}\n"},
        {"another user's folder", 0755, 0644, true, Members::OnlyTheUser,
         "Settings {folder} not used: owned by another user.\n"
         "Use settings of your own: HOME, XDG_CONFIG_HOME or KV_SETTINGS_DIR must lead to your own folder.\n"},
        // As umask 002 leaves them where each user has a group of their own.
        {"folder and file of the user's own group", 0775, 0664, false, Members::OnlyTheUser, ""},
    };
    return table;
}

// The text with each name ("{folder}") replaced by its path.
inline std::string expanded(std::string text,
                            std::initializer_list<std::pair<std::string, std::filesystem::path>> paths) {
    for (const auto& [name, path] : paths) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), path.string());
        }
    }
    return text;
}

// Makes folder with file (holding text) as the row says.
inline void makeRow(const Row& row, const std::filesystem::path& folder, const std::filesystem::path& file,
                    const std::string& text) {
    std::filesystem::create_directories(folder);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out != nullptr) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    ::chmod(file.c_str(), row.fileMode);
    ::chmod(folder.c_str(), row.folderMode);
    if (row.otherOwner && ::chown(folder.c_str(), 65534, 65534) != 0) {
        std::perror("chown");
    }
}

// Makes the row's folder and file the user's own and private again.
inline void mendRow(const std::filesystem::path& folder, const std::filesystem::path& file) {
    if (::chown(folder.c_str(), ::geteuid(), ::getegid()) != 0) {
        std::perror("chown");
    }
    ::chmod(folder.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
}

}  // namespace settings_refusals

#pragma once

// Helpers shared by the test binaries (built only with the tests).

#include <cstdint>
#include <filesystem>
#include <ios>
#include <istream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh private folder below the system's temporary folder, removed with
// everything in it when the object goes, so also when an assertion ends the
// test early. std::runtime_error when no folder can be made.
class TempFolder {
public:
    TempFolder();
    // The given folder, made when missing and kept when the object goes:
    // for generators that leave their output behind.
    explicit TempFolder(std::filesystem::path kept);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The text path of a name inside the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
    bool m_keep = false;
};

// Sets an environment variable (or unsets it for nullopt) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value);

    std::string m_name;
    std::optional<std::string> m_old;
};

// Points the registry and profile stand-ins at a private temporary folder.
class TempSettings {
public:
    TempSettings();
    // Settings kept in the given folder.
    explicit TempSettings(std::filesystem::path kept);
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    TempFolder m_folder;
    ScopedEnv m_env;
};

// A whole file as text or bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// Limits this process's address space to what it holds now and `growth`
// bytes more, as `ulimit -v` would; false when it cannot be limited.
bool limitAddressSpaceGrowth(unsigned long growth);

// Writes (replaces) a file with the bytes of the text, or the bytes.
void writeText(const std::filesystem::path& path, const std::string& text);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Where a stream's reading ended: its flags and what was left to read. Two
// readings of one text that take the same bytes end alike.
struct StreamEnd {
    std::ios::iostate flags = std::ios::goodbit;
    std::string rest;
    bool operator==(const StreamEnd&) const = default;
};
std::ostream& operator<<(std::ostream& out, const StreamEnd& end);
// The stream's end; its flags are cleared to read the rest.
StreamEnd endOf(std::istream& in);

// Runs a shell command; its standard output, followed by "exit status N"
// or "signal N" when it did not end with 0.
std::string runCommand(const std::string& command);

}  // namespace testing_support

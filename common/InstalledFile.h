#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Reads a file of the installation (the company common-files folder and
// what lies in it), where another user sharing the installation may have
// put a pipe, a folder, a device or a link at any name: the file is opened
// once without waiting (platform::openRegularFile), links are followed only
// as platform::mayFollowLink allows, and nothing beyond the limit is read.
namespace installed {

// No table, option or INI file of the installation comes near it.
inline constexpr std::size_t TextSizeLimit = 16 * 1024 * 1024;

// What is at the name cannot be read as the file: the text is the line that
// was said, naming the file, why and what to do.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's bytes, or nothing when no file is at the name (a link to
// nothing counts as none). Anything else that keeps it from being read is
// said in one line on standard error and thrown as Refused.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file, std::size_t limit);

// The same for a file that is optional: a refusal is said and the file
// taken as missing.
std::optional<std::vector<std::uint8_t>> readOptionalFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace installed

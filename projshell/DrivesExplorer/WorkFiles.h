#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Files of fixed names in the per-user work folder: a link placed at such a
// name is never followed, neither to read nor to write.

// The whole regular file at the path; false when it is missing, a link (unless
// followLink) or no regular file, or cannot be read whole.
bool readWorkFile(const std::string& path, std::vector<std::uint8_t>& bytes, bool followLink = false);
// Writes the file anew beside the path and renames it over the path, which
// replaces a link there instead of writing through it.
bool writeWorkFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Removes a fixed-name file of the work folder on every way out.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnExit();
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::string m_path;
};

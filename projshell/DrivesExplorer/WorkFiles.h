#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files of fixed names read back: a link placed at such a name is not
// followed unless asked.

// The whole regular file at the path; false when it is missing, a link (unless
// followLink) or no regular file, or cannot be read whole.
bool readWorkFile(const std::string& path, std::vector<std::uint8_t>& bytes, bool followLink = false);

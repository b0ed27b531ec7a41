#pragma once

#include <cstdint>
#include <string>

namespace projectfile {

// The program version that introduced a project-file revision, named when a
// device or folder cannot be saved at the revision chosen.
// Throws std::range_error for a revision with no entry.
std::string getVersionOfRevision(std::int32_t revision);

bool isKnownRevision(std::int32_t revision) noexcept;

}  // namespace projectfile

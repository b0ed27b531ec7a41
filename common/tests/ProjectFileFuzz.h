#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace projectfile::fuzz {

// Opens arbitrary bytes as a project file, the way the program opens one from
// disk: format test, revision probe, reader and every getter, then writes what
// was read into a new project. Failures the format allows are exceptions and
// are swallowed; a broken invariant between those steps aborts. The bytes go
// to scratchFile first.
void openAsProjectFile(const std::uint8_t* data, std::size_t size, const std::filesystem::path& scratchFile);

}  // namespace projectfile::fuzz

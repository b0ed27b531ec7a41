#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace oldprojectfile::fuzz {

// Opens arbitrary bytes as an old project file (gzip-compressed or plain
// compound file) the way the program does, walks the whole tree, reads every
// stream and parses each stream's bytes as the old state text: as a state
// block and as a stored file. Failures the format allows are exceptions and
// are swallowed; a broken invariant aborts. The bytes go to scratchFile first.
void openAsOldProjectFile(const std::uint8_t* data, std::size_t size, const std::filesystem::path& scratchFile);

}  // namespace oldprojectfile::fuzz

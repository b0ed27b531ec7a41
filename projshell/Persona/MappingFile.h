#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The installed version-mapping file as every reader of the program takes
// it: only a regular file, opened without blocking, of at most
// MappingSizeLimit bytes (far above any real mapping), so whatever lies at
// the path, a read neither waits for ever nor takes the memory of a huge
// file.
constexpr std::size_t MappingSizeLimit = 16 * 1024 * 1024;

struct MappingFileBytes {
    enum class Result { Ok, NotFound, Refused };
    Result result = Result::Refused;
    // Ok: what the file held.
    std::vector<std::uint8_t> bytes;
    // Ok: the file was seen changing while it was read, so a last line
    // without a line break may be one another run is still writing.
    bool changed = false;
    // Refused: why, e.g. "it is no regular file", and what the user can do.
    std::string why;
    std::string todo;
};

// Reads the file again when it changed while it was read (another run
// appending), a few times at most.
MappingFileBytes readMappingFile(const std::filesystem::path& path);

// The reason for a file over the limit, which no run reads or extends.
std::string mappingTooLarge();

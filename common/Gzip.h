#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// gzip data in memory, through zlib.
namespace gzip {

// One gzip member of the bytes at the level (0 to 9), as a gzip file writer
// opened with "wb<level>" produces it.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int level);

// Decompresses gzip data as a gzip file reader does: concatenated members are
// joined, anything after the last member that is not another member is
// ignored, and data that does not begin with the gzip magic is passed
// through unchanged. False for damaged or truncated gzip data, and for data
// that would come to more than maxSize bytes.
bool decompress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out,
                std::size_t maxSize = SIZE_MAX);

}  // namespace gzip

#pragma once

#include <cstdint>
#include <string>

// Compression of update packages: the LZMA-alone container (13-byte header:
// properties byte, u32 dictionary size, u64 expanded size or all ones with an
// end marker), done in-process. The folder argument names where the
// compressor program would live and is not used here; it keeps the callers'
// temporary-file steps unchanged.
namespace seven_zip {

// Largest expanded size accepted: no package needs more.
inline constexpr std::uint64_t MaxExpandedSize = 512ull * 1024 * 1024;

// Expands input into output. False when the input cannot be read, is not a
// whole LZMA-alone stream, would expand beyond maxExpandedSize, or the output
// cannot be written; a failed output is removed.
bool uncompressFile(const std::string& folder, const std::string& input, const std::string& output,
                    std::uint64_t maxExpandedSize = MaxExpandedSize);

// Compresses input into output. False on any read, encode or write failure;
// a failed output is removed.
bool compressFile(const std::string& folder, const std::string& input, const std::string& output);

}  // namespace seven_zip

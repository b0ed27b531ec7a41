#pragma once

#include <cstdint>
#include <vector>

// Compression of update packages: the LZMA-alone container (13-byte header:
// properties byte, u32 dictionary size, u64 expanded size or all ones with an
// end marker), done in-process on bytes in memory.
namespace seven_zip {

using Bytes = std::vector<std::uint8_t>;

// Largest expanded size accepted: no package needs more.
inline constexpr std::uint64_t MaxExpandedSize = 512ull * 1024 * 1024;

// Expands a whole LZMA-alone stream into output sized once, to what it
// expands to (counted first). False, with output empty, when the input
// is not a whole stream, would expand beyond maxExpandedSize or memory runs
// out.
bool uncompress(const Bytes& input, Bytes& output, std::uint64_t maxExpandedSize = MaxExpandedSize);

// Compresses input to the bytes of liblzma's default preset. False, with
// output empty, when memory runs out.
bool compress(const Bytes& input, Bytes& output);

}  // namespace seven_zip

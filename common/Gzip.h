#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Reads up to count bytes into buffer: the number read, 0 at the end of the
// data, negative on failure.
using Reader = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t count)>;
// Takes the next piece of the output; false stops with failure.
using Writer = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

// One gzip member made in pieces and handed to the writer in pieces of at
// most 64 KiB: the same bytes compress gives for all pieces at once. Every
// call is false once zlib had no memory for its state or the writer failed.
class Compressor {
public:
    Compressor(int level, Writer write);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool write(const std::uint8_t* bytes, std::size_t count);
    // Ends the member: its last pieces and the trailer.
    bool finish();

private:
    bool run(int flush);

    Writer m_write;
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ok = false;
};

// The same rules as decompress, in pieces of at most 64 KiB: memory stays
// bounded whatever the data expands to. False for damaged or truncated gzip
// data and for a failed read or write; what was written by then is the
// caller's to drop.
bool decompressStream(const Reader& read, const Writer& write);

}  // namespace gzip

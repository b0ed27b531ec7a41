#include "common/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace gzip {

namespace {

constexpr std::size_t Chunk = 64 * 1024;

// Runs one zlib step with a fresh chunk of room at the end of out, and keeps
// what it wrote there.
template <typename Step>
int step(z_stream& zs, std::vector<std::uint8_t>& out, Step run) {
    const std::size_t at = out.size();
    out.resize(at + Chunk);
    zs.next_out = out.data() + at;
    zs.avail_out = static_cast<uInt>(Chunk);
    const int rc = run();
    out.resize(at + Chunk - zs.avail_out);
    return rc;
}

bool hasMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() > 1 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int level) {
    z_stream zs{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip::compress -- deflateInit2 failed");
    }
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() / 2 + 64);
    std::size_t offset = 0;
    int rc = Z_OK;
    do {
        // zlib counts in 32 bits; feed large inputs in slices.
        const std::size_t slice = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
        zs.next_in = const_cast<Bytef*>(bytes.data() + offset);
        zs.avail_in = static_cast<uInt>(slice);
        offset += slice;
        const int flush = offset == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            rc = step(zs, out, [&] { return deflate(&zs, flush); });
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    } while (offset < bytes.size());
    deflateEnd(&zs);
    return out;
}

bool decompress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out, std::size_t maxSize) {
    out.clear();
    if (!hasMagic(bytes)) {
        if (bytes.size() > maxSize) {
            return false;
        }
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        return false;
    }
    std::size_t offset = 0;
    bool ok = true;
    while (ok) {
        const std::size_t slice = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
        zs.next_in = const_cast<Bytef*>(bytes.data() + offset);
        zs.avail_in = static_cast<uInt>(slice);
        int rc = Z_OK;
        do {
            rc = step(zs, out, [&] { return inflate(&zs, Z_NO_FLUSH); });
            // A full output buffer may leave output pending inside zlib.
        } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0) && out.size() <= maxSize);
        offset += slice - zs.avail_in;
        if (out.size() > maxSize) {
            ok = false;
            break;
        }
        if (rc == Z_STREAM_END) {
            // Another member may follow; anything else ends the data.
            if (!hasMagic(bytes.subspan(offset))) {
                break;
            }
            inflateReset(&zs);
            continue;
        }
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || offset >= bytes.size()) {
            ok = false;  // damaged, or the data ends inside a member
        }
    }
    inflateEnd(&zs);
    if (!ok) {
        out.clear();
    }
    return ok;
}

}  // namespace gzip

#include "common/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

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

struct Compressor::State {
    z_stream zs{};
    std::uint8_t out[Chunk];
};

Compressor::Compressor(int level, Writer write) : m_write(std::move(write)) {
    m_state.reset(new (std::nothrow) State);
    // The parameters of compress, which the bytes must match.
    m_ok = m_state && deflateInit2(&m_state->zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!m_ok) {
        m_state.reset();
    }
}

Compressor::~Compressor() {
    if (m_state) {
        deflateEnd(&m_state->zs);
    }
}

bool Compressor::write(const std::uint8_t* bytes, std::size_t count) {
    while (m_ok && count > 0) {
        // zlib counts in 32 bits.
        const std::size_t slice = std::min<std::size_t>(count, 1u << 30);
        m_state->zs.next_in = const_cast<Bytef*>(bytes);
        m_state->zs.avail_in = static_cast<uInt>(slice);
        m_ok = run(Z_NO_FLUSH);
        bytes += slice;
        count -= slice;
    }
    return m_ok;
}

bool Compressor::finish() {
    if (m_ok) {
        m_state->zs.next_in = nullptr;
        m_state->zs.avail_in = 0;
        m_ok = run(Z_FINISH);
    }
    return m_ok;
}

bool Compressor::run(int flush) {
    z_stream& zs = m_state->zs;
    for (;;) {
        zs.next_out = m_state->out;
        zs.avail_out = static_cast<uInt>(Chunk);
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) {
            return false;
        }
        const std::size_t produced = Chunk - zs.avail_out;
        if (produced > 0 && !m_write(m_state->out, produced)) {
            return false;
        }
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0) {
            return true;
        }
    }
}

namespace {

// Inflates every member of the gzip data as decompress reads them, each step
// into a fresh chunk at the end of out. Counting only, each chunk is dropped
// once counted, so out never holds more than one; total is what the data
// expands to, or as far as it got past maxSize.
bool inflateMembers(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out, std::size_t maxSize,
                    bool countOnly, std::size_t& total) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        return false;
    }
    total = 0;
    auto made = [&] { return countOnly ? total : out.size(); };
    std::size_t offset = 0;
    bool ok = true;
    while (ok) {
        const std::size_t slice = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
        zs.next_in = const_cast<Bytef*>(bytes.data() + offset);
        zs.avail_in = static_cast<uInt>(slice);
        int rc = Z_OK;
        do {
            rc = step(zs, out, [&] { return inflate(&zs, Z_NO_FLUSH); });
            if (countOnly) {
                total += out.size();
                out.clear();
            }
            // A full output buffer may leave output pending inside zlib.
        } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0) && made() <= maxSize);
        offset += slice - zs.avail_in;
        if (made() > maxSize) {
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
    total = made();
    return ok;
}

}  // namespace

bool decompress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out, std::size_t maxSize) {
    out.clear();
    if (!hasMagic(bytes)) {
        if (bytes.size() > maxSize) {
            return false;
        }
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    // A first run only counts what the data expands to, through one chunk,
    // and stops past maxSize; the second inflates it into room taken once,
    // of that size and the one chunk each step asks for.
    std::size_t total = 0;
    {
        std::vector<std::uint8_t> scratch;
        scratch.reserve(Chunk);
        if (!inflateMembers(bytes, scratch, maxSize, true, total)) {
            return false;
        }
    }
    out.reserve(total + Chunk);
    std::size_t again = 0;
    if (!inflateMembers(bytes, out, maxSize, false, again) || again != total) {
        out.clear();
        return false;
    }
    return true;
}

bool decompressStream(const Reader& read, const Writer& write) {
    std::vector<std::uint8_t> in(Chunk);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool atEnd = false;
    // Keeps reading until at least want bytes are buffered or the data ends.
    auto fill = [&](std::size_t want) {
        if (begin > 0) {
            std::copy(in.begin() + static_cast<std::ptrdiff_t>(begin), in.begin() + static_cast<std::ptrdiff_t>(end),
                      in.begin());
            end -= begin;
            begin = 0;
        }
        while (!atEnd && end < want) {
            const std::ptrdiff_t n = read(in.data() + end, in.size() - end);
            if (n < 0) {
                return false;
            }
            atEnd = n == 0;
            end += static_cast<std::size_t>(n);
        }
        return true;
    };
    auto buffered = [&] { return std::span<const std::uint8_t>(in.data() + begin, end - begin); };

    if (!fill(2)) {
        return false;
    }
    if (!hasMagic(buffered())) {
        do {
            if (end > begin && !write(in.data() + begin, end - begin)) {
                return false;
            }
            begin = end;
            if (!fill(in.size())) {
                return false;
            }
        } while (end > begin);
        return true;
    }

    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        return false;
    }
    std::vector<std::uint8_t> out(Chunk);
    bool ok = true;
    for (;;) {
        if (begin == end) {
            if (!fill(1)) {
                ok = false;
                break;
            }
            if (begin == end) {
                ok = false;  // the data ends inside a member
                break;
            }
        }
        zs.next_in = in.data() + begin;
        zs.avail_in = static_cast<uInt>(end - begin);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        begin = end - zs.avail_in;
        const std::size_t produced = out.size() - zs.avail_out;
        if (produced > 0 && !write(out.data(), produced)) {
            ok = false;
            break;
        }
        if (rc == Z_STREAM_END) {
            // Another member may follow; anything else ends the data.
            if (!fill(2)) {
                ok = false;
                break;
            }
            if (!hasMagic(buffered())) {
                break;
            }
            inflateReset(&zs);
            continue;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced == 0 && begin == end)) {
            ok = false;  // damaged
            break;
        }
    }
    inflateEnd(&zs);
    return ok;
}

}  // namespace gzip

#include "platform/Lzma.h"

#include <lzma.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace seven_zip {

namespace {

// Enough for any dictionary the compressors write (up to 256 MiB).
constexpr std::uint64_t DecoderMemoryLimit = 300ull * 1024 * 1024;
constexpr std::size_t Chunk = 64 * 1024;
constexpr std::size_t HeaderSize = 13;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&s); }
};

// Runs the coder from in to out; at most `limit` output bytes are accepted.
bool pump(lzma_stream& s, std::FILE* in, std::FILE* out, std::uint64_t limit) {
    std::vector<std::uint8_t> inBuf(Chunk);
    std::vector<std::uint8_t> outBuf(Chunk);
    lzma_action action = LZMA_RUN;
    s.next_out = outBuf.data();
    s.avail_out = outBuf.size();
    for (;;) {
        if (s.avail_in == 0 && action == LZMA_RUN) {
            s.next_in = inBuf.data();
            s.avail_in = std::fread(inBuf.data(), 1, inBuf.size(), in);
            if (std::ferror(in)) {
                return false;
            }
            if (std::feof(in)) {
                action = LZMA_FINISH;
            }
        }
        const lzma_ret ret = lzma_code(&s, action);
        if (s.avail_out == 0 || ret == LZMA_STREAM_END) {
            const std::size_t n = outBuf.size() - s.avail_out;
            if (s.total_out > limit || std::fwrite(outBuf.data(), 1, n, out) != n) {
                return false;
            }
            s.next_out = outBuf.data();
            s.avail_out = outBuf.size();
        }
        if (ret == LZMA_STREAM_END) {
            return true;
        }
        if (ret != LZMA_OK) {
            return false;
        }
        if (s.total_out > limit) {
            return false;
        }
    }
}

bool finishOutput(File out, bool ok, const std::string& output) {
    std::FILE* f = out.release();
    if (std::fflush(f) != 0) {
        ok = false;
    }
    if (std::fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        std::remove(output.c_str());
    }
    return ok;
}

// The expanded size a header announces, or all ones when it ends with a
// marker instead.
bool announcedSize(std::FILE* in, std::uint64_t& size) {
    std::uint8_t header[HeaderSize];
    if (std::fread(header, 1, HeaderSize, in) != HeaderSize) {
        return false;
    }
    size = 0;
    for (int i = 12; i >= 5; --i) {
        size = (size << 8) | header[i];
    }
    return std::fseek(in, 0, SEEK_SET) == 0;
}

}  // namespace

bool uncompressFile(const std::string& /*folder*/, const std::string& input, const std::string& output,
                    std::uint64_t maxExpandedSize) {
    File in(std::fopen(input.c_str(), "rb"));
    if (!in) {
        return false;
    }
    std::uint64_t size = 0;
    if (!announcedSize(in.get(), size)) {
        return false;
    }
    if (size != UINT64_MAX && size > maxExpandedSize) {
        return false;
    }
    Stream stream;
    if (lzma_alone_decoder(&stream.s, DecoderMemoryLimit) != LZMA_OK) {
        return false;
    }
    File out(std::fopen(output.c_str(), "wb"));
    if (!out) {
        return false;
    }
    const bool ok = pump(stream.s, in.get(), out.get(), maxExpandedSize);
    return finishOutput(std::move(out), ok, output);
}

bool compressFile(const std::string& /*folder*/, const std::string& input, const std::string& output) {
    File in(std::fopen(input.c_str(), "rb"));
    if (!in) {
        return false;
    }
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
        return false;
    }
    Stream stream;
    if (lzma_alone_encoder(&stream.s, &options) != LZMA_OK) {
        return false;
    }
    File out(std::fopen(output.c_str(), "wb"));
    if (!out) {
        return false;
    }
    const bool ok = pump(stream.s, in.get(), out.get(), UINT64_MAX);
    return finishOutput(std::move(out), ok, output);
}

}  // namespace seven_zip

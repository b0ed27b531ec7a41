#include "platform/Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <new>

namespace seven_zip {

namespace {

// Enough for any dictionary the compressors write (up to 256 MiB).
constexpr std::uint64_t DecoderMemoryLimit = 300ull * 1024 * 1024;
constexpr std::size_t Chunk = 64 * 1024;
constexpr std::size_t HeaderSize = 13;

struct Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&s); }
};

// Runs the coder over the whole input; at most `limit` output bytes are
// accepted. Without an output the bytes are only counted, through one chunk
// of room. Room is added in steps of half what is there, at least a chunk,
// and never beyond a capacity reserved before: a reserved output is never
// moved.
bool run(lzma_stream& s, const Bytes& input, Bytes* output, std::uint64_t limit) {
    s.next_in = input.data();
    s.avail_in = input.size();
    try {
        Bytes scratch;
        for (;;) {
            if (s.avail_out == 0) {
                if (!output) {
                    scratch.resize(Chunk);
                    s.next_out = scratch.data();
                    s.avail_out = scratch.size();
                } else {
                    const std::size_t used = output->size();
                    std::size_t more = std::max(Chunk, used / 2);
                    if (output->capacity() > used) {
                        more = std::min(more, output->capacity() - used);
                    }
                    output->resize(used + more);
                    s.next_out = output->data() + used;
                    s.avail_out = more;
                }
            }
            const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
            if (s.total_out > limit) {
                return false;
            }
            if (ret == LZMA_STREAM_END) {
                if (output) {
                    output->resize(s.total_out);
                }
                return true;
            }
            if (ret != LZMA_OK) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool finish(bool ok, Bytes& output) {
    if (!ok) {
        Bytes().swap(output);
    }
    return ok;
}

// The preset's match finder sizes its hash table from the dictionary, and
// any dictionary above half the preset's gives the same table: with one
// that still holds the whole input the bytes are the preset's, for about
// 56 instead of 95 MiB.
std::uint32_t dictionaryFor(std::size_t size, std::uint32_t preset) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, preset / 2 + 1, preset));
}

}  // namespace

bool uncompress(const Bytes& input, Bytes& output, std::uint64_t maxExpandedSize) {
    output.clear();
    if (input.size() < HeaderSize) {
        return false;
    }
    std::uint64_t announced = 0;
    for (std::size_t i = HeaderSize; i-- > 5;) {
        announced = (announced << 8) | input[i];
    }
    if (announced != UINT64_MAX && announced > maxExpandedSize) {
        return false;
    }
    // A first run only counts what the stream expands to, whatever its
    // header announces, and stops at the limit; the second expands it into
    // room of exactly that size, taken once.
    std::uint64_t expanded = 0;
    {
        Stream counting;
        if (lzma_alone_decoder(&counting.s, DecoderMemoryLimit) != LZMA_OK ||
            !run(counting.s, input, nullptr, maxExpandedSize)) {
            return false;
        }
        expanded = counting.s.total_out;
    }
    try {
        output.reserve(static_cast<std::size_t>(expanded) + 1);
    } catch (const std::exception&) {
        return false;
    }
    Stream stream;
    if (lzma_alone_decoder(&stream.s, DecoderMemoryLimit) != LZMA_OK) {
        return false;
    }
    return finish(run(stream.s, input, &output, expanded), output);
}

bool compress(const Bytes& input, Bytes& output) {
    output.clear();
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
        return false;
    }
    // A power of two, which the header carries as it is.
    const std::uint32_t presetDictionary = options.dict_size;
    options.dict_size = dictionaryFor(input.size(), presetDictionary);
    Stream stream;
    if (lzma_alone_encoder(&stream.s, &options) != LZMA_OK || !run(stream.s, input, &output, UINT64_MAX)) {
        return finish(false, output);
    }
    for (int i = 0; i < 4; ++i) {
        output[1 + i] = static_cast<std::uint8_t>(presetDictionary >> (8 * i));
    }
    return true;
}

}  // namespace seven_zip

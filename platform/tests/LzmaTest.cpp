#include <gtest/gtest.h>
#include <lzma.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/Lzma.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using seven_zip::Bytes;

namespace {

// Compressible but not trivial: text with random runs.
Bytes sample(std::size_t size) {
    std::mt19937 rng(7);
    const std::string text = "filesfromcustomer KX-807 ";
    Bytes s;
    s.reserve(size + text.size() + 1);
    while (s.size() < size) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
    }
    s.resize(size);
    return s;
}

// liblzma's default preset with nothing changed, as the packages were
// always compressed.
Bytes presetBytes(const Bytes& plain) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
    lzma_stream s = LZMA_STREAM_INIT;
    Bytes out(plain.size() + plain.size() / 2 + 4096);
    if (lzma_alone_encoder(&s, &options) != LZMA_OK) {
        ADD_FAILURE() << "no preset encoder";
        return {};
    }
    s.next_in = plain.data();
    s.avail_in = plain.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    EXPECT_EQ(ret, LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

class Lzma : public ::testing::Test {
protected:
    std::string at(const char* name) const { return (m_dir / name).string(); }

    // Runs the independent command-line implementation.
    int tool(const char* command, const std::string& in, const std::string& out) const {
        testing_support::Command run({"lzma_alone", command, in, out});
        run.out = testing_support::Sink::null();
        run.err = testing_support::Sink::null();
        return testing_support::run(run).code;
    }

    testing_support::TempFolder m_folder;
    const fs::path& m_dir = m_folder.path();
};

}  // namespace

TEST_F(Lzma, RoundTripsAndWritesTheAloneHeader) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}}) {
        const Bytes plain = sample(size);
        Bytes packed;
        ASSERT_TRUE(seven_zip::compress(plain, packed)) << size;
        ASSERT_GE(packed.size(), 13u);
        EXPECT_EQ(packed[0], 0x5D);  // lc=3 lp=0 pb=2
        EXPECT_EQ(Bytes(packed.begin() + 1, packed.begin() + 5), (Bytes{0, 0, 0x80, 0}));  // 8 MiB
        EXPECT_EQ(Bytes(packed.begin() + 5, packed.begin() + 13), Bytes(8, 0xFF));  // size unknown, end marker
        Bytes back{1, 2};
        ASSERT_TRUE(seven_zip::uncompress(packed, back)) << size;
        EXPECT_EQ(back, plain) << size;
    }
}

// The encoder keeps less in memory than the preset but writes its bytes:
// for input that fits its smallest dictionary, at the edges of the
// dictionaries it takes, and beyond the preset's, with data that repeats
// farther back than half the preset's dictionary.
TEST_F(Lzma, WritesThePresetsBytesAtTheDictionaryEdges) {
    constexpr std::size_t MiB = 1 << 20;
    // Pages of a library: a random page, each copy with a few bytes changed,
    // and a random block that comes again 5 MiB on.
    std::mt19937 rng(11);
    Bytes page(4096);
    for (auto& byte : page) byte = static_cast<std::uint8_t>(rng());
    Bytes data;
    while (data.size() < 8 * MiB + 2) {
        page[rng() % page.size()] = static_cast<std::uint8_t>(rng());
        data.insert(data.end(), page.begin(), page.end());
    }
    for (std::size_t i = 0; i < 64 * 1024; ++i) data[i] = static_cast<std::uint8_t>(rng());
    std::copy(data.begin(), data.begin() + 64 * 1024, data.begin() + 5 * MiB);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}, 4 * MiB, 4 * MiB + 1,
                                   4 * MiB + 2, 6 * MiB, 8 * MiB, 8 * MiB + 2}) {
        const Bytes plain(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        Bytes packed;
        ASSERT_TRUE(seven_zip::compress(plain, packed)) << size;
        EXPECT_TRUE(packed == presetBytes(plain)) << size;
    }
}

TEST_F(Lzma, InteroperatesWithTheIndependentTool) {
    ASSERT_EQ(testing_support::run(testing_support::Command({"sh", "-c", "command -v lzma_alone"})).code, 0)
        << "lzma-alone is not installed";
    const Bytes plain = sample(200'000);
    testing_support::writeBytes(at("plain"), plain);

    Bytes ours;
    ASSERT_TRUE(seven_zip::compress(plain, ours));
    testing_support::writeBytes(at("ours.lzma"), ours);
    ASSERT_EQ(tool("d", at("ours.lzma"), at("ours.out")), 0);
    EXPECT_EQ(testing_support::readBytes(at("ours.out")), plain);

    ASSERT_EQ(tool("e", at("plain"), at("theirs.lzma")), 0);
    Bytes theirs;
    ASSERT_TRUE(seven_zip::uncompress(testing_support::readBytes(at("theirs.lzma")), theirs));
    EXPECT_EQ(theirs, plain);
}

TEST_F(Lzma, RefusesDamagedAndOversizedInput) {
    const Bytes plain = sample(100'000);
    Bytes packed;
    ASSERT_TRUE(seven_zip::compress(plain, packed));

    const Bytes damaged[] = {Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)),
                             Bytes(packed.begin(), packed.begin() + 13), Bytes(packed.begin(), packed.begin() + 12),
                             Bytes(64, 0xEE), Bytes()};
    for (const Bytes& input : damaged) {
        Bytes out{1};
        EXPECT_FALSE(seven_zip::uncompress(input, out)) << input.size();
        EXPECT_TRUE(out.empty()) << input.size();
    }

    // Expanded size beyond the cap: refused while expanding (unknown size
    // in our header) and at once for a header that announces it.
    Bytes out;
    EXPECT_FALSE(seven_zip::uncompress(packed, out, plain.size() - 1));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(seven_zip::uncompress(packed, out, plain.size()));
    Bytes announced = packed;
    for (int i = 0; i < 8; ++i) announced[5 + i] = i == 4 ? 1 : 0;  // 4 GiB
    EXPECT_FALSE(seven_zip::uncompress(announced, out));
}

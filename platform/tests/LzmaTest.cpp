#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/Lzma.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testing_support::readText;

void spit(const fs::path& p, const std::string& bytes) { testing_support::writeText(p, bytes); }

// Compressible but not trivial: text with random runs.
std::string sample(std::size_t size) {
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        s += "filesfromcustomer KX-807 ";
        s += static_cast<char>(rng() & 0xFF);
    }
    s.resize(size);
    return s;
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
        const std::string plain = sample(size);
        spit(at("plain"), plain);
        ASSERT_TRUE(seven_zip::compressFile(m_dir.string(), at("plain"), at("packed"))) << size;
        const std::string packed = readText(at("packed"));
        ASSERT_GE(packed.size(), 13u);
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x5D);  // lc=3 lp=0 pb=2
        EXPECT_EQ(packed.substr(5, 8), std::string(8, '\xFF'));  // size unknown, end marker follows
        ASSERT_TRUE(seven_zip::uncompressFile(m_dir.string(), at("packed"), at("back"))) << size;
        EXPECT_EQ(readText(at("back")), plain) << size;
    }
}

TEST_F(Lzma, InteroperatesWithTheIndependentTool) {
    ASSERT_EQ(testing_support::run(testing_support::Command({"sh", "-c", "command -v lzma_alone"})).code, 0)
        << "lzma-alone is not installed";
    const std::string plain = sample(200'000);
    spit(at("plain"), plain);

    ASSERT_TRUE(seven_zip::compressFile("", at("plain"), at("ours.lzma")));
    ASSERT_EQ(tool("d", at("ours.lzma"), at("ours.out")), 0);
    EXPECT_EQ(readText(at("ours.out")), plain);

    ASSERT_EQ(tool("e", at("plain"), at("theirs.lzma")), 0);
    ASSERT_TRUE(seven_zip::uncompressFile("", at("theirs.lzma"), at("theirs.out")));
    EXPECT_EQ(readText(at("theirs.out")), plain);
}

TEST_F(Lzma, RefusesDamagedMissingAndOversizedInput) {
    const std::string plain = sample(100'000);
    spit(at("plain"), plain);
    ASSERT_TRUE(seven_zip::compressFile("", at("plain"), at("packed")));
    const std::string packed = readText(at("packed"));

    spit(at("short"), packed.substr(0, packed.size() / 2));
    spit(at("header"), packed.substr(0, 13));
    spit(at("garbage"), std::string(64, '\xEE'));
    for (const char* input : {"short", "header", "garbage", "missing"}) {
        EXPECT_FALSE(seven_zip::uncompressFile("", at(input), at("out"))) << input;
        EXPECT_FALSE(fs::exists(at("out"))) << input;
    }

    // Expanded size beyond the cap: refused while streaming (unknown size
    // in our header) and at once for a header that announces it.
    EXPECT_FALSE(seven_zip::uncompressFile("", at("packed"), at("out"), plain.size() - 1));
    EXPECT_FALSE(fs::exists(at("out")));
    EXPECT_TRUE(seven_zip::uncompressFile("", at("packed"), at("out"), plain.size()));
    std::string announced = packed;
    for (int i = 0; i < 8; ++i) announced[5 + i] = i == 4 ? '\x01' : '\0';  // 4 GiB
    spit(at("announced"), announced);
    EXPECT_FALSE(seven_zip::uncompressFile("", at("announced"), at("out")));

    EXPECT_FALSE(seven_zip::compressFile("", at("missing"), at("out")));
    EXPECT_FALSE(seven_zip::compressFile("", at("plain"), (m_dir / "no" / "out").string()));
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ProjectFileFuzz.h"
#include "TLV/tests/TlvTestUtil.h"

namespace {

// Every input kept for the fuzzer, seeds and past findings alike, opened
// under the sanitizers of this build.
TEST(ProjectFileCorpus, EveryKeptInputOpensSafely) {
    const std::filesystem::path corpus = std::filesystem::path(KV_TEST_DATA_DIR) / "fuzz-corpus";
    tlvtest::TempDir scratch;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        projectfile::fuzz::openAsProjectFile(data.data(), data.size(), scratch.path() / "input.tsl");
        ++replayed;
    }
    EXPECT_GE(replayed, 8);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "projshell/Persona/tests/OrrinDllFuzz.h"

// Every input kept for the drive table fuzzer, seeds and past findings
// alike, is read again under the sanitizers of this build.
TEST(OrrinDllCorpus, EveryKeptInputIsReadSafely) {
    const auto corpus = std::filesystem::path(KV_TEST_DATA_DIR) / "orrin-dll-fuzz-corpus";
    int replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().filename().string());
        orrin_fuzz::readAsDriveTables(data.data(), data.size());
        ++replayed;
    }
    EXPECT_GE(replayed, 4);
}

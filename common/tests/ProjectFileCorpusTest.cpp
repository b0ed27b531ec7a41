/*
 * Runs the kept fuzzer inputs as ordinary unit tests: replay feeds every file of a corpus folder
 * to a fuzzer's entry function, and each test checks the number of files run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "OldProjectFileFuzz.h"
#include "ProjectFileFuzz.h"
#include "TLV/tests/TlvTestUtil.h"

namespace {

using Entry = void (*)(const std::uint8_t*, std::size_t, const std::filesystem::path&);

// Opens every input kept for a fuzzer, seeds and past findings alike, under
// the sanitizers of this build; gives how many there were.
int replay(const char* folder, Entry entry) {
    const std::filesystem::path corpus = std::filesystem::path(KV_TEST_DATA_DIR) / folder;
    // One scratch file is overwritten for each input, so the inputs must run one after another.
    testing_support::TempFolder scratch;
    int replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().filename().string());
        entry(data.data(), data.size(), scratch.path() / "input.tsl");
        ++replayed;
    }
    return replayed;
}

TEST(ProjectFileCorpus, EveryKeptInputOpensSafely) {
    // A missing folder throws in the directory iterator and an empty one fails this lower bound;
    // new findings can be added without touching the number.
    EXPECT_GE(replay("fuzz-corpus", projectfile::fuzz::openAsProjectFile), 8);
}

TEST(OldProjectFileCorpus, EveryKeptInputOpensSafely) {
    EXPECT_GE(replay("old-project-fuzz-corpus", oldprojectfile::fuzz::openAsOldProjectFile), 5);
}

}  // namespace

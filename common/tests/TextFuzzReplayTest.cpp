#include <gtest/gtest.h>

#include "TextFuzz.h"
#include "fuzz/FuzzEntry.h"

// Every kept input of the text fuzzers, seeds and past findings alike, under
// the sanitizers of this build.
TEST(TextFuzzCorpus, EveryKeptInputIsHandledSafely) {
    const std::filesystem::path data(KV_TEST_DATA_DIR);
    EXPECT_GE(fuzzentry::replay(data / "state-fuzz-corpus", textfuzz::stateText), 4);
    EXPECT_GE(fuzzentry::replay(data / "stored-file-fuzz-corpus", textfuzz::storedFile), 6);
    EXPECT_GE(fuzzentry::replay(data / "xml-fuzz-corpus", textfuzz::xmlLoad), 6);
}

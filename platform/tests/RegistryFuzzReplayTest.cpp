/*
 * Replays the kept corpus through registryFile, and fails if replay returns less than four.
 */
#include <gtest/gtest.h>

#include "RegistryFuzz.h"
#include "fuzz/FuzzEntry.h"

TEST(RegistryFuzzCorpus, EveryKeptInputIsHandledSafely) {
    EXPECT_GE(fuzzentry::replay(std::filesystem::path(KV_TEST_DATA_DIR) / "registry-fuzz-corpus",
                                registryfuzz::registryFile),
              4);
}

/*
 * Runs updatePackage over each kept corpus input and expects replay to return at least six.
 */
#include <gtest/gtest.h>

#include "PackageFuzz.h"
#include "fuzz/FuzzEntry.h"

TEST(PackageFuzzCorpus, EveryKeptInputIsHandledSafely) {
    EXPECT_GE(fuzzentry::replay(std::filesystem::path(KV_TEST_DATA_DIR) / "package-fuzz-corpus",
                                packagefuzz::updatePackage),
              6);
}

/*
 * Replays the kept corpus through driveInfoText and expects replay to return at least 4.
 */
#include <gtest/gtest.h>

#include "DriveInfoFuzz.h"
#include "fuzz/FuzzEntry.h"

TEST(DriveInfoFuzzCorpus, EveryKeptInputIsHandledSafely) {
    EXPECT_GE(fuzzentry::replay(std::filesystem::path(KV_TEST_DATA_DIR) / "drive-info-fuzz-corpus",
                                driveinfofuzz::driveInfoText),
              4);
}

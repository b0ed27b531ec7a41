/*
 * Checks on a real temporary folder how a stored path, with other case and either kind of slash,
 * is matched to the names on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/PathCase.h"
#include "testsupport/TestSupport.h"

TEST(PathCase, ComponentsMatchWithoutRegardToCase) {
    testing_support::TempFolder folder;
    const std::string root = folder.path().string();
    std::filesystem::create_directories(folder.path() / "Data" / "Sub");
    testing_support::writeText(folder.path() / "Data" / "Sub" / "File.XML", "x");
    testing_support::writeText(folder.path() / "Data" / "exact.txt", "x");
    // Needs a file system that tells case apart; otherwise this write would land in exact.txt and
    // leave no choice of spelling to test.
    testing_support::writeText(folder.path() / "Data" / "EXACT.txt", "x");

    // Once a component is not found, it and the rest are kept as written.
    const struct {
        const char* stored;
        std::string expected;
    } cases[] = {
        {"data\\SUB\\file.xml", root + "/Data/Sub/File.XML"},
        {"DATA/sub//FILE.xml", root + "/Data/Sub/File.XML"},
        {"Data\\EXACT.txt", root + "/Data/EXACT.txt"},  // the exact spelling first
        {"data\\Exact.TXT", root + "/Data/EXACT.txt"},  // else the first in name order
        {"data\\missing\\File.xml", root + "/Data/missing/File.xml"},
        {"", root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::resolveIgnoringCase(root, c.stored), c.expected) << c.stored;
    }
}

/*
 * Checks that a temporary folder is removed even when a fatal assertion leaves its function early,
 * and that bytes written to a file read back unchanged.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/TestSupport.h"

namespace {

// Global because the statement inside EXPECT_FATAL_FAILURE cannot use the test's local variables.
std::filesystem::path g_folder;

void failInsideAFolder() {
    testing_support::TempFolder folder;
    g_folder = folder.path();
    testing_support::writeText(folder.path() / "file", "x");
    ASSERT_TRUE(false) << "meant";
}

}  // namespace

// A fatal assertion ends the test early; the folder goes all the same.
TEST(TestSupport, TemporaryFolderGoesWhenAnAssertionFails) {
    EXPECT_FATAL_FAILURE(failInsideAFolder(), "meant");
    ASSERT_FALSE(g_folder.empty());
    EXPECT_FALSE(std::filesystem::exists(g_folder));
}

TEST(TestSupport, FilesRoundTrip) {
    testing_support::TempFolder folder;
    testing_support::writeBytes(folder.path() / "b", {0, 1, 0xFF});
    EXPECT_EQ(testing_support::readBytes(folder.path() / "b"), (std::vector<std::uint8_t>{0, 1, 0xFF}));
    // The length is given because the first byte is NUL, where a plain literal would end.
    EXPECT_EQ(testing_support::readText(folder / "b"), std::string("\0\1\xFF", 3));
    EXPECT_EQ(testing_support::readText(folder / "missing"), "");
}

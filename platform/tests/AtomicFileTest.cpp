/*
 * Saves through writeFileAtomically several times in one folder; the steps share one target file,
 * so each check relies on the state the step before left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/AtomicFile.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::WriteResult;
using testing_support::readText;

TEST(AtomicFile, ReplacesKeepsModeAndFollowsLinks) {
    const testing_support::TempFolder folder;
    const fs::path& dir = folder.path();
    const fs::path target = dir / "t.bin";
    ASSERT_EQ(platform::writeFileAtomically(target, "one", 3), WriteResult::Ok);
    EXPECT_EQ(readText(target), "one");
    ::chmod(target.c_str(), 0604);
    ASSERT_EQ(platform::writeFileAtomically(target, "second", 6), WriteResult::Ok);
    EXPECT_EQ(readText(target), "second");
    struct stat st {};
    ::stat(target.c_str(), &st);
    // 0604 is a mode that a new file would hardly get by default, so finding it shows that the
    // replacement took over the old file's bits.
    EXPECT_EQ(st.st_mode & 0777, 0604u);

    fs::create_symlink(target, dir / "link");
    ASSERT_EQ(platform::writeFileAtomically(dir / "link", "third", 5), WriteResult::Ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readText(target), "third");

    EXPECT_EQ(platform::writeFileAtomically(dir / "missing" / "x", "x", 1), WriteResult::OpenFailed);
    // The two entries are t.bin and link: no temporary stayed behind, and the failed save did not
    // create the folder "missing".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

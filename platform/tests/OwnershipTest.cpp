#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/Ownership.h"
#include "platform/RunFolder.h"
#include "platform/tests/SweepTestSupport.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::OwnedKind;

TEST(Ownership, OnlyWhatNobodyHoldsIsRemovedAndOnlyOfItsKind) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    testing_support::writeText(file, "x");
    fs::create_directories(folder / "inner");
    testing_support::writeText(folder / "inner" / "y", "y");
    fs::create_symlink(file, dir.path() / "link");
    fs::create_directory_symlink(folder, dir.path() / "folder link");

    {
        HeldElsewhere fileOwner(file);
        HeldElsewhere folderOwner(folder);
        EXPECT_FALSE(platform::isUnowned(file, OwnedKind::File));
        EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::File));
        EXPECT_FALSE(platform::removeUnowned(folder, OwnedKind::Folder));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(folder / "inner" / "y"));
    }
    // Neither links nor the other kind.
    for (const char* name : {"link", "folder link"}) {
        EXPECT_FALSE(platform::removeUnowned(dir.path() / name, OwnedKind::File)) << name;
        EXPECT_FALSE(platform::removeUnowned(dir.path() / name, OwnedKind::Folder)) << name;
    }
    EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::Folder));
    EXPECT_FALSE(platform::removeUnowned(folder, OwnedKind::File));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file", "folder", "link", "folder link"}));

    EXPECT_TRUE(platform::isUnowned(file, OwnedKind::File));
    EXPECT_TRUE(platform::removeUnowned(file, OwnedKind::File));
    EXPECT_TRUE(platform::removeUnowned(folder, OwnedKind::Folder));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"link", "folder link"}));
}

// An owner that marks what a sweep has just removed learns so and makes
// another; what it marked in time is kept from every sweep.
TEST(Ownership, AClaimFailsForWhatASweepTookFirst) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "made";
    testing_support::writeText(file, "x");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(platform::removeUnowned(file, OwnedKind::File));
    EXPECT_FALSE(platform::claimOwnership(fd, file));
    ::close(fd);

    testing_support::writeText(file, "x");
    const int owner = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(platform::claimOwnership(owner, file));
    EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::File));
    ::close(owner);
    EXPECT_TRUE(platform::removeUnowned(file, OwnedKind::File));
}

TEST(RunFolder, IsMadeOnceHeldAndRemoved) {
    testing_support::TempFolder base;
    EXPECT_EQ(platform::madeRunFolder(base.path()), fs::path());
    const fs::path run = platform::runFolder(base.path());
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.parent_path(), base.path());
    EXPECT_TRUE(run.filename().string().starts_with("run-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(platform::runFolder(base.path()), run);
    EXPECT_EQ(platform::madeRunFolder(base.path()), run);
    EXPECT_FALSE(platform::removeUnowned(run, OwnedKind::Folder)) << "held while the process lives";
    testing_support::writeText(run / "copy.txt", "x");

    platform::removeRunFolders();
    EXPECT_FALSE(fs::exists(run));
    EXPECT_EQ(platform::madeRunFolder(base.path()), fs::path());
    // Needed again, a new one.
    const fs::path again = platform::runFolder(base.path());
    EXPECT_TRUE(fs::is_directory(again));
    platform::removeRunFolders();
}

// The first run folder below a base takes the folders of ended runs with
// it; a live run's, whatever its process id, and other names stay.
TEST(RunFolder, TheFirstUseRemovesTheFoldersOfEndedRuns) {
    testing_support::TempFolder base;
    const fs::path ended = base.path() / "run-2147483646-aB3xYz";
    const fs::path live = base.path() / "run-2147483645-Qw12er";
    fs::create_directories(ended / "TSXabcdef");
    testing_support::writeText(ended / "TSXabcdef" / "project.tsl", "partial");
    fs::create_directories(live);
    for (const char* other : {"run-12-abc", "run-x-abcdef", "TSXabcdef", "run-1-"}) {
        fs::create_directories(base.path() / other);
    }
    testing_support::writeText(base.path() / "run-7-abcdef", "a file of that name");
    HeldElsewhere owner(live);
    const fs::path run = platform::runFolder(base.path());
    EXPECT_EQ(namesIn(base.path()), (std::set<std::string>{live.filename().string(), run.filename().string(),
                                                         "run-12-abc", "run-x-abcdef", "TSXabcdef", "run-1-",
                                                         "run-7-abcdef"}));
    platform::removeRunFolders();
}

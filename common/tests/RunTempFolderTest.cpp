#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Directories.h"
#include "common/RunTempFolder.h"
#include "platform/FileSystem.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr fs::perms OwnerOnly = fs::perms::owner_all;

TEST(RunTempFolder, IsAPrivateFolderOfTheRunGoneOnEveryWayOut) {
    const testing_support::TempFolder tmp;
    const testing_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // Declared outside the try block so the path outlives the folder object and can be checked
    // after unwinding.
    std::string made;
    try {
        const std::unique_ptr<RunTempFolder> folder = RunTempFolder::make();
        ASSERT_TRUE(folder);
        made = folder->path();
        ASSERT_EQ(made.back(), '/');
        // The path ends in a slash, so the first parent_path only drops that slash and the second
        // drops the folder's own name: "/t/run/x/" gives "/t/run/x", then "/t/run".
        EXPECT_EQ(fs::path(made).parent_path().parent_path().string() + "/", GetRunDirectory());
        EXPECT_EQ(fs::status(made).permissions(), OwnerOnly);
        // Nested content makes the removal recursive; deleting an empty directory would not be
        // enough.
        fs::create_directories(made + "Wellspring/KX-807");
        testing_support::writeText(made + "Wellspring/KX-807/a.lng", "a");
        throw std::runtime_error("midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(made));
    // Two at once are two folders.
    const std::unique_ptr<RunTempFolder> one = RunTempFolder::make();
    const std::unique_ptr<RunTempFolder> two = RunTempFolder::make();
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->path(), two->path());

    // One that cannot be made is none, without an exception.
    const testing_support::TempFolder otherTmp;
    // The first row reuses the area where two folders of this run still exist; the second points
    // at an area where nothing has been made yet.
    const struct {
        const char* where;
        fs::path tmpdir;
        int error;
    } cases[] = {
        {"the run's folder is there but refuses a new folder (a full disk)", tmp.path(), ENOSPC},
        {"the run has no folder in a new temporary area", otherTmp.path(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const testing_support::ScopedEnv where("TMPDIR", c.tmpdir.string());
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Mkdtemp,
                                            platform::FailingFileSystem::EveryCall, c.error);
        // Declared after the failing file system, so it is destroyed first and never outlives the
        // object it refers to.
        const platform::ScopedFileSystem scope(failing);
        EXPECT_FALSE(RunTempFolder::make());
        EXPECT_TRUE(failing.fired());
    }
}

TEST(RunTempFolder, AFixedNameIsMadeNewAndNeverThroughALink) {
    const testing_support::TempFolder tmp;
    const testing_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::unique_ptr<RunTempFolder> made = RunTempFolder::make();
    ASSERT_TRUE(made);
    const RunTempFolder& folder = *made;
    // The carriage return shows that bytes are written as given, without line-end translation.
    const std::string text = "line\r\n";
    ASSERT_TRUE(folder.writeNewFile("ws_version_mapping.txt", text.data(), text.size()));
    EXPECT_EQ(testing_support::readText(folder.path() + "ws_version_mapping.txt"), text);
    EXPECT_FALSE(folder.writeNewFile("ws_version_mapping.txt", "x", 1)) << "the name is taken";
    EXPECT_EQ(testing_support::readText(folder.path() + "ws_version_mapping.txt"), text);

    const fs::path victim = tmp.path() / "victim";
    testing_support::writeText(victim, "keep");
    fs::create_symlink(victim, folder.path() + "server.dll");
    // The link's target exists, so an open that followed the link would reach the victim file; the
    // write must fail and leave both link and target as they were.
    EXPECT_FALSE(folder.writeNewFile("server.dll", nullptr, 0));
    EXPECT_EQ(testing_support::readText(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(folder.path() + "server.dll"));

    ASSERT_TRUE(folder.writeNewFile("empty", nullptr, 0));
    EXPECT_EQ(fs::file_size(folder.path() + "empty"), 0u);
}

// A file-system call refused midway leaves no file of that name and fails
// the write.
TEST(RunTempFolder, ARefusedCallLeavesNoPartialFile) {
    using platform::FailingFileSystem;
    const testing_support::TempFolder tmp;
    const testing_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // Made before any failure is installed, so only the calls of writeNewFile are refused.
    const std::unique_ptr<RunTempFolder> made = RunTempFolder::make();
    ASSERT_TRUE(made);
    const RunTempFolder& folder = *made;
    const std::string text(100'000, 'x');
    for (const auto op : {FailingFileSystem::Op::Open, FailingFileSystem::Op::Write, FailingFileSystem::Op::Close}) {
        SCOPED_TRACE(static_cast<int>(op));
        FailingFileSystem failing(op, 1, op == FailingFileSystem::Op::Write ? ENOSPC : EIO);
        const platform::ScopedFileSystem scope(failing);
        EXPECT_FALSE(folder.writeNewFile("filesfromcustomer.upd", text.data(), text.size()));
        EXPECT_TRUE(failing.fired());
        // Checking the whole folder also catches a leftover under another name. It keeps the
        // rounds independent too, since a leftover file would make the next write fail because its
        // name is taken.
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

}  // namespace

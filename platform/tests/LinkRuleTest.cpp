#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/LinkRule.h"
#include "platform/Registry.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::WriteResult;

// The kernel's rule for links in shared folders, on made-up status records:
// runs as any user.
TEST(LinkRule, FollowsALinkInASharedFolderOnlyForItsOwnerOrTheFoldersOwner) {
    const uid_t me = ::geteuid();
    const uid_t other = me + 1;
    const uid_t third = me + 2;
    struct Row {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    for (const Row& row : {
             Row{"another's link in a sticky world-writable folder", 01777, third, other, false},
             Row{"my link there", 01777, third, me, true},
             Row{"the folder owner's link there", 01777, other, other, true},
             Row{"another's link in a world-writable folder, not sticky", 0777, third, other, true},
             Row{"another's link in a sticky folder only its group may write", 01770, third, other, true},
             Row{"another's link in a private folder", 0700, other, other, true},
             Row{"another's link in a sticky folder writable by all, setgid too", 03777, third, other, false},
         }) {
        struct stat folder {};
        folder.st_mode = S_IFDIR | row.folderMode;
        folder.st_uid = row.folderOwner;
        struct stat link {};
        link.st_mode = S_IFLNK | 0777;
        link.st_uid = row.linkOwner;
        EXPECT_EQ(platform::mayFollowLink(folder, link), row.followed) << row.what;
    }
}

// Links a save cannot follow fail it, as the kernel fails an open, and
// leave the link and what it names alone; only a chain that ends in a
// missing last name is a dangling link, replaced itself.
TEST(LinkRule, ALinkTheKernelCannotFollowFailsTheSave) {
    const testing_support::TempFolder folder;
    const fs::path dir = folder.path();
    testing_support::writeText(dir / "file", "file");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    fs::create_symlink("file/inside", dir / "through-file");
    fs::create_symlink("missing-folder/name", dir / "through-missing");
    // A chain of as many links as the kernel follows, and one longer.
    testing_support::writeText(dir / "end", "end");
    fs::create_symlink("end", dir / "hop0");
    for (int hop = 1; hop <= platform::MostHops; ++hop) {
        fs::create_symlink("hop" + std::to_string(hop - 1), dir / ("hop" + std::to_string(hop)));
    }
    struct Row {
        const char* name;
        int error;  // 0: saved
    };
    for (const Row& row : {Row{"loop-a", ELOOP}, Row{"through-file", ENOTDIR}, Row{"through-missing", ENOENT},
                           Row{"hop40", ELOOP}, Row{"hop39", 0}}) {
        const fs::path target = dir / row.name;
        const std::string before = fs::read_symlink(target).string();
        errno = 0;
        const WriteResult result = platform::writeFileAtomically(target, "new", 3);
        const int error = errno;
        if (row.error == 0) {
            EXPECT_EQ(result, WriteResult::Ok) << row.name;
        } else {
            EXPECT_EQ(result, WriteResult::OpenFailed) << row.name;
            EXPECT_EQ(error, row.error) << row.name;
        }
        EXPECT_TRUE(fs::is_symlink(target)) << row.name;
        EXPECT_EQ(fs::read_symlink(target).string(), before) << row.name;
    }
    EXPECT_EQ(testing_support::readText(dir / "file"), "file");
    EXPECT_EQ(testing_support::readText(dir / "end"), "new");
    EXPECT_FALSE(fs::exists(dir / "file" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));
    std::size_t temporaries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        temporaries += entry.path().filename().string().find(".~") != std::string::npos;
    }
    EXPECT_EQ(temporaries, 0u);
}

// The save lands in the folder it opened, also when a folder on the way is
// swapped between the open and the commit.
TEST(LinkRule, ASaveCommitsInTheFolderItHolds) {
    const testing_support::TempFolder folder;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "a" / "b");
    testing_support::writeText(dir / "a" / "b" / "doc", "old");
    fs::create_symlink("a/b/doc", dir / "link");
    platform::AtomicWriter writer(dir / "link");
    ASSERT_EQ(writer.open(), WriteResult::Ok);
    ASSERT_TRUE(writer.write("new", 3));
    fs::rename(dir / "a", dir / "held");
    fs::create_directories(dir / "a" / "b");
    testing_support::writeText(dir / "a" / "b" / "doc", "someone else's");
    ASSERT_EQ(writer.commit(), WriteResult::Ok);
    EXPECT_EQ(testing_support::readText(dir / "held" / "b" / "doc"), "new");
    EXPECT_EQ(testing_support::readText(dir / "a" / "b" / "doc"), "someone else's");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// The folders on the way are walked as the kernel walks them, the user's
// own links followed (in a sticky shared folder too): ".." after a link is
// the parent of the folder it led to, a link's text may be absolute or
// lead through further links; paths from the working folder and absolute
// ones alike.
TEST(LinkRule, TheFoldersOnTheWayAreWalkedAsTheKernelWalksThem) {
    const testing_support::TempFolder folder;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "a" / "real" / "sub");
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    fs::create_directory_symlink("a/real", dir / "own");
    fs::create_directory_symlink(dir / "a" / "real", dir / "absolute");
    fs::create_directory_symlink("own", dir / "chain");
    fs::create_directory_symlink("../a/real", dir / "sticky" / "mine");
    fs::create_directory_symlink("real/sub/..", dir / "a" / "dotted");
    struct Row {
        const char* path;
        const char* lands;
    };
    const Row rows[] = {
        {"own/f", "a/real/f"},
        {"absolute/f", "a/real/f"},
        {"chain/f", "a/real/f"},
        {"own/../f", "a/f"},
        {"chain/sub/../../f", "a/f"},
        {"sticky/mine/sub/f", "a/real/sub/f"},
        {"./own/./sub/f", "a/real/sub/f"},
        {"a/dotted/f", "a/real/f"},
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    for (const Row& row : rows) {
        for (const fs::path& path : {fs::path(row.path), dir / row.path}) {
            SCOPED_TRACE(path.string());
            EXPECT_EQ(platform::writeFileAtomically(path, "new", 3), WriteResult::Ok);
            EXPECT_EQ(testing_support::readText(dir / row.lands), "new");
            fs::remove(dir / row.lands);
        }
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(dir / "a" / "real" / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()), 2);
}

// A settings folder the user linked elsewhere (a dotfile manager links the
// folder itself, or one on the way) is read and written where the links
// lead, as if it lay there.
TEST(LinkRule, ASettingsFolderTheUserLinkedKeepsWorking) {
    namespace reg = platform::registry;
    const testing_support::TempFolder folder;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "dotfiles" / "config" / "tessel-tools");
    fs::create_directories(dir / "dotfiles" / "kept");
    fs::create_directories(dir / "home" / "other");
    fs::create_directory_symlink("../dotfiles/config", dir / "home" / ".config");
    fs::create_directory_symlink(dir / "dotfiles" / "kept", dir / "home" / "other" / "tessel-tools");
    for (const char* real : {"dotfiles/config/tessel-tools", "dotfiles/kept"}) {
        ASSERT_EQ(::chmod((dir / real).c_str(), 0700), 0);
    }
    // Private settings files whatever the test's umask: the links are what
    // is tried here.
    struct Umask {
        mode_t saved;
        ~Umask() { ::umask(saved); }
    } const restore{::umask(077)};
    struct Row {
        const char* settings;
        const char* lands;
    };
    for (const Row& row : {Row{"home/.config/tessel-tools", "dotfiles/config/tessel-tools"},
                           Row{"home/other/tessel-tools", "dotfiles/kept"}}) {
        SCOPED_TRACE(row.settings);
        const testing_support::ScopedEnv env("KV_SETTINGS_DIR", (dir / row.settings).string());
        reg::Key key;
        ASSERT_EQ(reg::createKey(reg::Key::root(reg::Root::CurrentUser), "Software\\Mine", key), reg::Status::Ok);
        ASSERT_EQ(reg::setString(key, "Where", row.lands), reg::Status::Ok);
        reg::Key again;
        ASSERT_EQ(reg::openKey(reg::Key::root(reg::Root::CurrentUser), "Software\\Mine", again), reg::Status::Ok);
        char text[64] = {};
        std::uint32_t size = sizeof text;
        EXPECT_EQ(reg::queryValue(again, "Where", nullptr, text, &size), reg::Status::Ok);
        EXPECT_STREQ(text, row.lands);
        EXPECT_NE(testing_support::readText(dir / row.lands / "current-user.reg").find("Mine"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "home" / ".config"));
    EXPECT_TRUE(fs::is_symlink(dir / "home" / "other" / "tessel-tools"));
}

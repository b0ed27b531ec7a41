#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::string userFolderName() { return "tessel-" + std::to_string(::geteuid()); }

}  // namespace

TEST(Folders, TempFolderIsPrivateAndPerUser) {
    TempFolder base;
    ScopedEnv tmp("TMPDIR", base.path().string());
    const fs::path expected = base.path() / userFolderName();
    EXPECT_EQ(platform::tempDirectory(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);

    // Our own folder with a loose mode is tightened.
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(platform::tempDirectory(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST(Folders, TempFolderRefusesANamePlantedByOthers) {
    TempFolder base;
    TempFolder victim;
    ScopedEnv tmp("TMPDIR", base.path().string());
    const fs::path planted = base.path() / userFolderName();
    fs::create_directory_symlink(victim.path(), planted);

    const fs::path chosen = platform::tempDirectory();
    EXPECT_NE(chosen, planted);
    EXPECT_NE(fs::canonical(chosen), fs::canonical(victim.path()));
    EXPECT_TRUE(platform::ensurePrivateDirectory(chosen));
    EXPECT_EQ(modeOf(chosen) & 077, 0u);
    // The same fallback on every call.
    EXPECT_EQ(platform::tempDirectory(), chosen);
    EXPECT_TRUE(fs::is_empty(victim.path()));
}

// Runs that find the name taken share one fallback, the one an earlier run
// made, instead of leaving one each; one that is not private is not taken.
TEST(Folders, TheFallbackOfAnEarlierRunIsReused) {
    TempFolder base;
    TempFolder elsewhere;
    TempFolder victim;
    for (const TempFolder* folder : {&base, &elsewhere}) {
        fs::create_directory_symlink(victim.path(), folder->path() / userFolderName());
    }
    const std::string head = userFolderName() + "-";
    std::set<std::string> expected{userFolderName()};
    if (::geteuid() == 0) {
        // Another user's folder of that form comes first in name order.
        const fs::path foreign = base.path() / (head + "000000");
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        expected.insert(foreign.filename().string());
    }
    fs::path first;
    for (int run = 0; run < 3; ++run) {
        fs::path chosen;
        {
            ScopedEnv tmp("TMPDIR", base.path().string());
            chosen = platform::tempDirectory();
        }
        if (run == 0) {
            first = chosen;
            expected.insert(first.filename().string());
        }
        EXPECT_EQ(chosen, first) << run;
        EXPECT_EQ(modeOf(chosen), 0700u);
        // A run with another temporary area between them.
        ScopedEnv tmp("TMPDIR", elsewhere.path().string());
        EXPECT_EQ(platform::tempDirectory().parent_path(), elsewhere.path());
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(base.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(first.filename().string().starts_with(head));
    EXPECT_TRUE(fs::is_empty(victim.path()));
}

// Each level below the private folder is reached from the one above without
// following a link and must be the user's own folder that nobody else can
// write to; the walk ends above the first that is not. Another user's
// level (one made while the folder above was open to others) never is.
namespace {

struct LevelCase {
    const char* what;
    std::function<void(const fs::path&)> shape;
    const char* reached;
    bool asRoot;
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.what; }

class PrivateLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(PrivateLevels, EveryLevelBelowThePrivateFolderIsTheUsersOwn) {
    const LevelCase& c = GetParam();
    if (c.asRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a folder to another user";
    }
    TempFolder base;
    const fs::path top = base.path() / "top";
    fs::create_directory(top);
    c.shape(top);
    const fs::path reached = platform::privateLevelsBelow(top, {"a", "b"});
    EXPECT_EQ(reached, *c.reached == '\0' ? top : top / c.reached);
    if (std::string(c.reached) == "a/b") {
        EXPECT_EQ(modeOf(top / "a"), 0700u);
        EXPECT_EQ(modeOf(top / "a" / "b"), 0700u);
    }
}

std::function<void(const fs::path&)> withMode(const char* level, mode_t m) {
    return [=](const fs::path& top) {
        fs::create_directories(top / level);
        ::chmod((top / level).c_str(), m);
    };
}

std::function<void(const fs::path&)> foreign(const char* level) {
    return [=](const fs::path& top) {
        fs::create_directories(top / level);
        ASSERT_EQ(::chown((top / level).c_str(), 65534, 65534), 0);
        ::chmod((top / level).c_str(), 0755);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PrivateLevels,
    testing::Values(LevelCase{"made", [](const fs::path&) {}, "a/b", false},
                    LevelCase{"ours, open to others", withMode("a/b", 0777), "a/b", false},
                    LevelCase{"ours, group-writable", withMode("a", 0770), "a/b", false},
                    LevelCase{"first a link", [](const fs::path& top) { fs::create_directory_symlink("/", top / "a"); },
                              "", false},
                    LevelCase{"second a file",
                              [](const fs::path& top) {
                                  fs::create_directories(top / "a");
                                  std::ofstream(top / "a" / "b") << "x";
                              },
                              "a", false},
                    LevelCase{"first another user's", foreign("a"), "", true},
                    LevelCase{"second another user's", foreign("a/b"), "a", true}));

}  // namespace

TEST(Folders, PrivateFolderChecks) {
    TempFolder base;
    const fs::path dir = base.path() / "d";
    EXPECT_TRUE(platform::ensurePrivateDirectory(dir));
    std::ofstream(base.path() / "file") << "x";
    EXPECT_FALSE(platform::ensurePrivateDirectory(base.path() / "file"));
    EXPECT_FALSE(platform::ensurePrivateDirectory(base.path() / "missing" / "d"));
    if (::geteuid() == 0) {
        // Only root can hand a folder to another user.
        ASSERT_EQ(::chown(dir.c_str(), 4321, 4321), 0);
        EXPECT_FALSE(platform::ensurePrivateDirectory(dir));
    }
}

TEST(Folders, MakeDirectoryDoesNotFollowLinks) {
    TempFolder base;
    EXPECT_TRUE(platform::makeDirectoryNoFollow(base.path() / "new"));
    EXPECT_TRUE(fs::is_directory(base.path() / "new"));
    EXPECT_TRUE(platform::makeDirectoryNoFollow(base.path() / "new"));
    fs::create_directory_symlink(base.path() / "new", base.path() / "link");
    EXPECT_FALSE(platform::makeDirectoryNoFollow(base.path() / "link"));
    EXPECT_FALSE(platform::makeDirectoryNoFollow(base.path().string() + "/link/"));
    std::ofstream(base.path() / "file") << "x";
    EXPECT_FALSE(platform::makeDirectoryNoFollow(base.path() / "file"));
}

TEST(Folders, ProgramFolderIsThatOfTheRunningProgramUnlessOverridden) {
    EXPECT_EQ(platform::programDirectory(), fs::read_symlink("/proc/self/exe").parent_path());
    platform::setProgramDirectoryOverride("/opt/test");
    EXPECT_EQ(platform::programDirectory(), "/opt/test");
    platform::setProgramDirectoryOverride(std::nullopt);
    platform::setTempDirectoryOverride("/t");
    EXPECT_EQ(platform::tempDirectory(), "/t");
    platform::setTempDirectoryOverride(std::nullopt);
}

TEST(Folders, SettingsFolderFromEnvironment) {
    const struct {
        std::optional<std::string> settings, xdg, home;
        const char* expected;
    } cases[] = {
        {"/s", "/x", "/h", "/s"},
        {std::nullopt, "/x", "/h", "/x/tessel-tools"},
        {"", "relative", "/h", "/h/.config/tessel-tools"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/tessel-tools"},
    };
    for (const auto& c : cases) {
        ScopedEnv s("KV_SETTINGS_DIR", c.settings);
        ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(platform::settingsDirectory(), c.expected);
    }
}

// The system's account lookups that decide whether a settings folder's
// group holds anyone but the user: the user's own account and primary
// group are found, an id nobody has is no account and no group.
TEST(Folders, TheGroupLookupReadsTheAccountDatabases) {
    platform::GroupLookup& lookup = platform::groupLookup();
    const struct passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(lookup.accountName(::geteuid()), std::string(me->pw_name));
    const auto primary = lookup.primaryMembers(me->pw_gid);
    ASSERT_TRUE(primary);
    EXPECT_NE(std::find(primary->begin(), primary->end(), ::geteuid()), primary->end());
    const struct group* mine = ::getgrgid(me->pw_gid);
    ASSERT_NE(mine, nullptr);
    const auto group = lookup.group(me->pw_gid);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, mine->gr_name);

    constexpr id_t Nobody = 3'999'999'999u;
    EXPECT_EQ(lookup.accountName(Nobody), std::nullopt);
    EXPECT_EQ(lookup.group(Nobody), std::nullopt);
    EXPECT_EQ(lookup.primaryMembers(Nobody), std::vector<uid_t>{});
}

// What makes the settings folder makes every missing level 0700, whatever
// the umask, and leaves the levels that exist as they are.
TEST(Folders, TheSettingsFolderIsMadeForTheUserAlone) {
    TempFolder base;
    ::chmod(base.path().c_str(), 0755);
    const mode_t old = ::umask(0);
    platform::makeSettingsFolder(base.path() / "config" / "tessel-tools");
    ::umask(old);
    EXPECT_EQ(modeOf(base.path()), 0755u);
    EXPECT_EQ(modeOf(base.path() / "config"), 0700u);
    EXPECT_EQ(modeOf(base.path() / "config" / "tessel-tools"), 0700u);
}

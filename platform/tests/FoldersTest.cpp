#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

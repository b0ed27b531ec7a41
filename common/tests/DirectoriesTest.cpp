#include <gtest/gtest.h>

#include <fstream>

#include "common/Directories.h"
#include "common/ProductProfile.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

// Points the temporary folder at a test folder for the scope.
class TempOverride {
public:
    explicit TempOverride(const fs::path& dir) { platform::setTempDirectoryOverride(dir); }
    ~TempOverride() { platform::setTempDirectoryOverride(std::nullopt); }
};

}  // namespace

TEST(Directories, WorkFolderIsMadeBelowTheTemporaryFolder) {
    TempFolder temp;
    TempOverride override(temp.path());
    const std::string tempText = temp.path().string() + "/";
    EXPECT_EQ(GetTempDirectory(), tempText);
    const std::string expected = tempText + "Korvane Drives/Tessel/";
    EXPECT_EQ(GetWorkDirectory(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(GetWorkDirectory(), expected);
}

TEST(Directories, WorkFolderFallsBackToTheDeepestLevelMade) {
    TempFolder other;
    const struct {
        const char* blocker;  // what stands where a level should be made
        bool isLink;
        const char* expectedTail;
    } cases[] = {
        {"Korvane Drives", false, ""},
        {"Korvane Drives", true, ""},
        {"Korvane Drives/Tessel", false, "Korvane Drives/"},
        {"Korvane Drives/Tessel", true, "Korvane Drives/"},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        TempOverride override(temp.path());
        const fs::path blocker = temp.path() / c.blocker;
        fs::create_directories(blocker.parent_path());
        if (c.isLink) {
            fs::create_directory_symlink(other.path(), blocker);
        } else {
            std::ofstream(blocker) << "x";
        }
        EXPECT_EQ(GetWorkDirectory(), temp.path().string() + "/" + c.expectedTail) << c.blocker << c.isLink;
    }
    EXPECT_TRUE(fs::is_empty(other.path()));

    TempOverride missing("/nonexistent/tmp");
    EXPECT_EQ(GetWorkDirectory(), "/nonexistent/tmp/");
}

TEST(Directories, WorkFolderByDefaultIsInThePrivateTemporaryFolder) {
    TempFolder base;
    ScopedEnv tmp("TMPDIR", base.path().string());
    const std::string work = GetWorkDirectory();
    EXPECT_EQ(work, (base.path() / ("tessel-" + std::to_string(::geteuid()))).string() + "/Korvane Drives/Tessel/");
}

TEST(Directories, ProgramFolderEndsWithSeparator) {
    EXPECT_EQ(GetProgramDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

TEST(Directories, CommonFilesFromRegistryThenEnvironmentThenDefault) {
    testing_support::TempSettings settings;
    {
        ScopedEnv env("CommonProgramFiles", std::nullopt);
        EXPECT_EQ(GetCommonFilesDirectory(), "/usr/local/share");
    }
    ScopedEnv env("CommonProgramFiles", "/env/common//");
    EXPECT_EQ(GetCommonFilesDirectory(), "/env/common");

    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
              reg::Status::Ok);
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/opt/common\\\\"), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/opt/common");
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/opt/common//"), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/opt/common");
    EXPECT_EQ(GetCompanyCommonFilesDirectory(), "/opt/common/Korvane Drives");

    // A value too long for its buffer counts as unset.
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/" + std::string(1100, 'x')), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/env/common");
}

/*
 * Checks which folders the program picks for temporary files, for work, for a single run and for
 * common files, and where it falls back when one cannot be had. A test makes its own temporary
 * tree, steers the lookup there by the platform override or by TMPDIR, and compares the returned
 * text, trailing slash included. The override, the environment and the file system in use are
 * shared by the whole process, so scope objects hold the changes and their order of declaration
 * matters. A run folder outlives the call that made it, so tests that ask for one remove it again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/RunFolder.h"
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
    // This clears the override instead of putting back an earlier one, so after a nested scope
    // ends the outer one no longer has an effect.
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
    // A file or a link at a level ends the descent just above it: a blocker at Korvane
    // Drives/Tessel leaves Korvane Drives/, one at Korvane Drives leaves the temporary folder
    // itself, hence the empty tail.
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
            // The link leads to an existing folder, so following it would succeed; the level has
            // to be turned down for being a link.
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

// A level that another user made while the folder above was open to others
// (and where that user may still have a process) is never used: the work
// folder ends at the level above, the user's own.
TEST(Directories, WorkFolderLevelsOfAnotherUserAreNotUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a folder to another user";
    }
    for (const char* level : {"Korvane Drives", "Korvane Drives/Tessel"}) {
        TempFolder base;
        // TMPDIR is used here instead of the override because it brings in the per-user folder,
        // tessel-0 for root.
        ScopedEnv tmp("TMPDIR", base.path().string());
        const fs::path user = base.path() / ("tessel-" + std::to_string(::geteuid()));
        fs::create_directories(user / level);
        // Only the last level changes hands; the folders above it stay root's, so the expected
        // result is the parent of that level.
        ASSERT_EQ(::chown((user / level).c_str(), 65534, 65534), 0);
        ::chmod((user / level).c_str(), 0777);
        const std::string work = GetWorkDirectory();
        EXPECT_EQ(work, (user / level).parent_path().string() + "/") << level;
        // Nor is the run's folder made there.
        const std::string run = GetRunDirectory();
        EXPECT_EQ(fs::path(run).parent_path().parent_path().string() + "/", work) << level;
        EXPECT_TRUE(fs::is_empty(user / level)) << level;
        // A repeated GetRunDirectory gives the folder already made, so it has to go before the
        // next level is tried under a new base.
        platform::removeRunFolders();
    }
}

// The run's folder is private whether or not it can be marked; the log
// says once when it is not. Where none can be made the run gets no folder
// at all, never the shared work folder.
TEST(Directories, TheRunFolderIsNeverTheSharedWorkFolder) {
    TempFolder temp;
    TempOverride override(temp.path());
    const std::string work = GetWorkDirectory();
    const fs::path log = temp.path() / "trace.log";
    // The log has to be open before the first GetRunDirectory, as the notice looked for below is
    // written during that call.
    KV::Log::RollingOutputToFile::open(log.wstring());
    {
        platform::FailingFileSystem refusing(platform::FailingFileSystem::Op::Lock,
                                             platform::FailingFileSystem::EveryCall, ENOLCK);
        platform::ScopedFileSystem scope(refusing);
        const std::string run = GetRunDirectory();
        EXPECT_NE(run, work);
        EXPECT_EQ(fs::path(run).parent_path().parent_path().string() + "/", work);
        EXPECT_EQ(GetRunDirectory(), run);
    }
    KV::Log::RollingOutputToFile::close();
    const std::string logged = testing_support::readText(log);
    const std::string said = "cannot be marked as in use";
    ASSERT_NE(logged.find(said), std::string::npos) << logged;
    EXPECT_EQ(logged.find(said, logged.find(said) + 1), std::string::npos) << "said once";
    // With a run folder still standing, the call below could return it without trying to make one,
    // and the refused Mkdtemp would go untested.
    platform::removeRunFolders();

    platform::FailingFileSystem noFolders(platform::FailingFileSystem::Op::Mkdtemp,
                                          platform::FailingFileSystem::EveryCall, EACCES);
    platform::ScopedFileSystem scope(noFolders);
    EXPECT_THROW(GetRunDirectory(), std::runtime_error);
    // Asking for the folder already made reports none as empty text, where GetRunDirectory throws.
    EXPECT_EQ(GetMadeRunDirectory(), "");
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
    // This stays set to the end of the test: the registry value has to win over it, and the last
    // check has to fall back to it.
    ScopedEnv env("CommonProgramFiles", "/env/common//");
    EXPECT_EQ(GetCommonFilesDirectory(), "/env/common");

    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
              reg::Status::Ok);
    // The stored value ends in two backslashes, and both go; the next value shows the same for
    // slashes.
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/opt/common\\\\"), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/opt/common");
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/opt/common//"), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/opt/common");
    EXPECT_EQ(GetCompanyCommonFilesDirectory(), "/opt/common/Korvane Drives");

    // A value too long for its buffer counts as unset.
    ASSERT_EQ(reg::setString(key, "CommonFilesDir", "/" + std::string(1100, 'x')), reg::Status::Ok);
    EXPECT_EQ(GetCommonFilesDirectory(), "/env/common");
}

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "projshell/tests/ProgramRun.h"
#include "testsupport/TestSupport.h"

using kv_test::ProgramResult;
using kv_test::runProgram;

namespace {

// The sample as ./run.sh makes it, into a fresh folder.
class SampleProject : public testing::Test {
protected:
    void SetUp() override {
        const std::string command = std::string("'") + KV_MAKE_SAMPLE_PROGRAM + "' '" + sampleFolder.string() + "' '" +
                                    programFolder.path().string() + "' > '" + (folder / "out") + "'";
        status = std::system(command.c_str());
    }
    // The README's commands run the program in the sample folder, where the
    // installation's drive information file lies.
    struct InFolder {
        explicit InFolder(const std::filesystem::path& folder) : before(std::filesystem::current_path()) {
            std::filesystem::current_path(folder);
        }
        ~InFolder() { std::filesystem::current_path(before); }
        std::filesystem::path before;
    };
    std::string samplePath(const std::string& name) const { return (sampleFolder / name).string(); }

    testing_support::TempFolder folder;
    testing_support::TempFolder programFolder;
    std::filesystem::path sampleFolder = folder.path() / "sample";
    int status = -1;
};

TEST_F(SampleProject, IsMadeQuietly) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing_support::readText(folder / "out"), "");
    EXPECT_TRUE(std::filesystem::is_directory(sampleFolder / "settings"));
    EXPECT_TRUE(std::filesystem::is_directory(sampleFolder / "common"));
    EXPECT_TRUE(std::filesystem::is_regular_file(sampleFolder / "driveinfo.xml"));
}

TEST_F(SampleProject, OpensConvertsAndComparesEqual) {
    ASSERT_EQ(WEXITSTATUS(status), 0);
    InFolder here(sampleFolder);
    const std::vector<std::string> env{"KV_SETTINGS_DIR=" + samplePath("settings")};
    const std::string sample = samplePath("Sample.tsl");
    const std::string old = folder / "Sample75.tsl";
    const std::string newest = folder / "Sample88.tsl";

    ProgramResult result =
        runProgram({"-open", sample, "-save", newest, "-difference", sample, newest, "10"}, {}, env);
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), "There was 0 structure differences.") << result.outText << result.err;
    EXPECT_THAT(result.outText, testing::Not(testing::HasSubstr("Failed"))) << result.outText;
    EXPECT_EQ(result.exitCode, 0);

    result = runProgram({"-open", sample, "-save_version", "75", old}, {}, env);
    EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
    result = runProgram({"-open", old}, {}, env);
    EXPECT_THAT(result.out, testing::Contains("(*): File Revision Is : 75 . "));
    EXPECT_THAT(result.out, testing::Contains("Project file \"" + old + "\" loaded successfully."));
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace

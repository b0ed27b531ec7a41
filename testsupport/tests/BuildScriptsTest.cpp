// The build scripts run one job per processor unless the user's
// environment names a number, and keep standard output for the program they
// start. They run here in a copy of the repository root whose cmake, ctest
// and nproc only note how they were called and print a line as the real
// ones do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

class BuildScripts : public ::testing::Test {
protected:
    BuildScripts() {
        for (const char* script : {"run.sh", "test.sh", "scripts/run-program.sh"}) {
            fs::create_directories((m_root.path() / script).parent_path());
            fs::copy_file(testing_support::sourceFolder() / script, m_root.path() / script);
        }
        tool("scripts/deps.sh", "echo 'Installing missing packages: ninja-build'\n");
        for (const std::string name : {"cmake", "ctest"})
            tool("bin/" + name, "echo \"" + name + " $*\" >> \"$LOG\"\necho \"-- " + name + " $*\"\n");
        tool("bin/nproc", "echo 8\n");
        // What run.sh and run-program.sh start once they have built it.
        tool("build/release/projshell/projshell", "exit 0\n");
        tool("build/release/logzipper/logzipper", "exit 0\n");
        tool("logzipper/CMakeLists.txt", "");
    }

    void tool(const std::string& path, const std::string& body) {
        const fs::path file = m_root.path() / path;
        fs::create_directories(file.parent_path());
        testing_support::writeText(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
    }

    // "build -j N" and "ctest -j N" for each build and test run of the script.
    std::string jobs(const std::string& command, const std::string& environment) {
        const fs::path log = m_root.path() / "log";
        fs::remove(log);
        const std::string root = m_root.path().string();
        const std::string status = testing_support::runCommand(
            "cd '" + root + "' && env -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL " + environment +
            " LOG='" + log.string() + "' PATH='" + root + "/bin:/usr/bin:/bin' " + command + " >/dev/null 2>&1");
        EXPECT_EQ(status, "") << command;
        std::istringstream lines(testing_support::readText(log));
        std::string out;
        const std::regex count(" -j (\\S+)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            const bool build = line.rfind("cmake --build", 0) == 0;
            if ((build || line.rfind("ctest", 0) == 0) && std::regex_search(line, match, count))
                out += std::string(out.empty() ? "" : ", ") + (build ? "build -j " : "ctest -j ") + match[1].str();
        }
        return out;
    }

    // The command run by bash in the root, with only the root's stand-ins
    // for the build tools.
    testing_support::Exit run(const std::string& command) {
        const std::string root = m_root.path().string();
        testing_support::Command shell({"/bin/bash", "-c", command});
        shell.environment = testing_support::environmentOf(
            {"LOG=" + (m_root.path() / "log").string(), "PATH=" + root + "/bin:/usr/bin:/bin"});
        shell.environment["CMAKE_BUILD_PARALLEL_LEVEL"] = std::nullopt;
        shell.folder = m_root.path();
        return testing_support::run(shell);
    }

    TempFolder m_root;
};

TEST_F(BuildScripts, TakeTheirJobCountsFromTheEnvironment) {
    const struct {
        const char* command;
        const char* environment;
        const char* jobs;
    } cases[] = {
        {"./run.sh -quit", "", "build -j 8"},
        {"./run.sh -quit", "CMAKE_BUILD_PARALLEL_LEVEL=3", "build -j 3"},
        {"scripts/run-program.sh logzipper", "", "build -j 8"},
        {"scripts/run-program.sh logzipper", "CMAKE_BUILD_PARALLEL_LEVEL=3", "build -j 3"},
        {"./test.sh", "", "build -j 8, ctest -j 8"},
        {"./test.sh", "CMAKE_BUILD_PARALLEL_LEVEL=3", "build -j 3, ctest -j 8"},
        {"./test.sh", "CTEST_PARALLEL_LEVEL=2", "build -j 8, ctest -j 2"},
        {"./test.sh", "CMAKE_BUILD_PARALLEL_LEVEL= CTEST_PARALLEL_LEVEL=", "build -j 8, ctest -j 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jobs(c.command, c.environment), c.jobs) << c.command << " with " << c.environment;
}

// README's piped prompt session reads what projshell prints, and nothing
// of the build before it.
TEST_F(BuildScripts, LeaveStandardOutputToTheProgram) {
    const std::vector<std::string> readme = testing_support::readmeCommands("### projshell", 1);
    ASSERT_EQ(readme.size(), 1u);
    const std::string piped = readme[0];
    const std::size_t script = piped.find("./run.sh");
    ASSERT_NE(script, std::string::npos) << piped;
    const auto startedBy = [&](const std::string& start) {
        return std::string(piped).replace(script, std::string("./run.sh").size(), start);
    };
    tool("build/release/projshell/projshell", "exec '" KV_PROJSHELL_PROGRAM "' \"$@\"\n");
    tool("projshell/CMakeLists.txt", "");

    const testing_support::Exit alone = run(startedBy("'" KV_PROJSHELL_PROGRAM "'"));
    ASSERT_EQ(alone.code, 0) << alone.out << alone.err;
    ASSERT_NE(alone.out, "");
    for (const std::string& command : {piped, startedBy("scripts/run-program.sh projshell")}) {
        SCOPED_TRACE(command);
        const testing_support::Exit started = run(command);
        EXPECT_EQ(started.code, 0) << started.err;
        EXPECT_EQ(started.out, alone.out);
        EXPECT_THAT(started.err, testing::HasSubstr("Installing missing packages: ninja-build"));
        EXPECT_THAT(started.err, testing::HasSubstr("-- cmake --build"));
    }
}

}  // namespace

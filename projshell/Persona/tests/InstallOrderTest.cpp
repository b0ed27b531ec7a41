#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Directories.h"
#include "platform/FileSystem.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/tests/InstallationTest.h"

namespace fs = std::filesystem;

namespace {

// The path a descriptor has open.
std::string pathOf(int fd) {
    char buffer[PATH_MAX] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Records, in order, what makes an install durable: each sync (of a file
// or a folder), each rename (by the name it gives) and each append.
class DurableSteps : public platform::FileSystem {
public:
    int fsync(int fd) override {
        steps.push_back("sync " + pathOf(fd));
        return FileSystem::fsync(fd);
    }
    int renameat(int fromFolder, const char* from, int toFolder, const char* to) override {
        steps.push_back("rename " + (fs::path(pathOf(toFolder)) / to).string());
        return FileSystem::renameat(fromFolder, from, toFolder, to);
    }
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        if ((::fcntl(fd, F_GETFL) & O_APPEND) != 0) {
            steps.push_back("append " + pathOf(fd));
        }
        return FileSystem::write(fd, bytes, count);
    }
    // The first step of the kind about the path, or steps.size().
    std::size_t first(const std::string& step) const {
        return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
    }
    std::vector<std::string> steps;
};

class InstallOrder : public personatest::InstallationTest {
protected:
    InstallOrder() {
        // A file that maps other software already, so the line is appended.
        testing_support::writeText(m_install.mappingPath(), "Series=KX-807,ZPC=01.20,Database=02.10\r\n");
    }

    fs::path root() const { return GetCompanyCommonFilesDirectory(); }
    fs::path series() const { return fs::path(m_install.wellspringRoot()) / "KX-507"; }

    // A package of the KX-507 database 03.00 and its mapping line, staged in
    // the order given (the mapping file first or last).
    void stage(bool mappingFirst) {
        const fs::path shared = m_staged.path() / fs::path(m_install.wellspringRoot()).lexically_relative(root());
        fs::create_directories(shared);
        const auto mapping = [&] { testing_support::writeText(shared / "ws_version_mapping.txt", Line); };
        if (mappingFirst) {
            mapping();
        }
        fs::create_directories(shared / "KX-507" / "03.00");
        testing_support::writeText(shared / "KX-507" / "T5_P1K5_V0030.pud", "pud");
        testing_support::writeText(shared / "KX-507" / "03.00" / "english.lng", "language");
        if (!mappingFirst) {
            mapping();
        }
    }

    static constexpr const char* Line = "Series=\"KX-507\",ZPC=\"01.00\",Database=\"03.00\"\r\n";
    testing_support::TempFolder m_staged;
};

// The mapping line names the database's files: it is appended only once
// every one of them, and every folder made for them, is synced, whatever
// order the staged tree lists them in.
TEST_F(InstallOrder, TheMappingLineIsAppendedAfterEverySyncOfTheFilesItNames) {
    for (const bool mappingFirst : {true, false}) {
        SCOPED_TRACE(mappingFirst ? "mapping staged first" : "mapping staged last");
        fs::remove_all(series());
        fs::remove_all(m_staged.path());
        fs::create_directories(m_staged.path());
        testing_support::writeText(m_install.mappingPath(), "Series=KX-807,ZPC=01.20,Database=02.10\r\n");
        stage(mappingFirst);
        DurableSteps steps;
        std::string why;
        {
            const platform::ScopedFileSystem scope(steps);
            ASSERT_TRUE(installStagedFolder(m_staged.path().string(), "package", &why)) << why;
        }
        const std::size_t append = steps.first("append " + m_install.mappingPath());
        ASSERT_LT(append, steps.steps.size());
        const std::string before[] = {
            // The new folders, kept by their parents.
            "sync " + m_install.wellspringRoot(),
            "sync " + series().string(),
            // Each file renamed into place and its folder synced after it.
            "rename " + (series() / "T5_P1K5_V0030.pud").string(),
            "rename " + (series() / "03.00" / "english.lng").string(),
        };
        for (const std::string& step : before) {
            EXPECT_LT(steps.first(step), append) << step;
        }
        // Nothing of the database is synced after the append.
        for (std::size_t i = append; i < steps.steps.size(); ++i) {
            EXPECT_EQ(steps.steps[i].find(series().string()), std::string::npos) << steps.steps[i];
        }
        EXPECT_EQ(testing_support::readText(m_install.mappingPath()),
                  std::string("Series=KX-807,ZPC=01.20,Database=02.10\r\n") + Line);
    }
}

// A database one of whose files cannot be installed (a folder at its
// name) is left as it was: the files the install added go again, no line
// names it, and the reason says so.
TEST_F(InstallOrder, ADatabaseThatFailsGetsNoLineAndLeavesNothing) {
    stage(true);
    const fs::path blocked = series() / "03.00" / "english.lng";
    fs::create_directories(blocked);
    std::string why;
    EXPECT_FALSE(installStagedFolder(m_staged.path().string(), "package", &why));
    EXPECT_EQ(why, blocked.string() +
                       " is no regular file, so nothing of KX-507 was installed; its version mapping line not added "
                       "(KX-507 01.00)");
    EXPECT_FALSE(fs::exists(series() / "T5_P1K5_V0030.pud"));
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_TRUE(fs::is_empty(blocked));
    EXPECT_EQ(testing_support::readText(m_install.mappingPath()), "Series=KX-807,ZPC=01.20,Database=02.10\r\n");

    // One whose file cannot be written after another went in: the one added
    // and the folders made for it go.
    fs::remove_all(series());
    platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Rename, 2, EIO);
    {
        const platform::ScopedFileSystem scope(failing);
        EXPECT_FALSE(installStagedFolder(m_staged.path().string(), "package", &why));
    }
    EXPECT_TRUE(failing.fired());
    EXPECT_TRUE(why.ends_with(", so nothing of KX-507 was installed; its version mapping line not added (KX-507 01.00)"))
        << why;
    EXPECT_FALSE(fs::exists(series()));
    EXPECT_EQ(testing_support::readText(m_install.mappingPath()), "Series=KX-807,ZPC=01.20,Database=02.10\r\n");
}

}  // namespace

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/MappingFile.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/tests/InstallationTest.h"
#include "testsupport/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

using MappingRead = personatest::InstallationTest;

// Whatever another who may write the shared folder puts at the path: the
// first read takes no mapping and says why once, and a line is refused with
// why, whether appended or replaced; nothing waits or takes the memory of
// the file. Each case runs in a child, bounded, so a read that waits fails
// the test instead of holding it.
TEST_F(MappingRead, WhateverLiesAtThePathNeitherHangsNorAborts) {
    const fs::path path = m_install.mappingPath();
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / path.filename(), "Series=KX-807,ZPC=01.30,Database=02.10\r\n");
    struct Case {
        const char* what;
        std::function<void()> put;
        std::string why;
        std::string appended;
        std::string replaced;
    };
    const std::string where = "cannot add it to " + path.string() + ": ";
    const std::string tooLarge = "it is larger than 16 MiB";
    constexpr std::uintmax_t Sparse = 64 << 20;
    const Case cases[] = {
        {"a pipe", [&] { ::mkfifo(path.c_str(), 0666); },
         "it is no regular file; remove what is at its name and put the installed file back in its place",
         path.string() + " is no regular file", path.string() + " is no regular file"},
        {"a sparse file far over the limit",
         [&] {
             testing_support::writeText(path, "");
             fs::resize_file(path, Sparse);
         },
         tooLarge + "; put the installed file back in its place", where + tooLarge, where + "Permission denied, and it cannot be replaced: " + tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        c.put();
        const fs::file_type type = fs::symlink_status(path).type();
        testing_support::ForkedChild child([&](const auto& report) {
            testing::internal::CaptureStderr();
            CWellspringDriveMapping::resetForTests();
            const std::size_t records = CWellspringDriveMapping::getInstance().records().size();
            report(std::to_string(records) + " records; " + testing::internal::GetCapturedStderr());
            std::string why;
            report(installStagedFolder(staged.path().string(), "", &why) ? "appended\n" : why + "\n");
            personatest::AppendRefused refusing(path);
            const platform::ScopedFileSystem scope(refusing);
            report(installStagedFolder(staged.path().string(), "", &why) ? "replaced\n" : why + "\n");
        });
        EXPECT_EQ(child.finish(std::chrono::seconds(10)), "0 records; Version mapping file " + path.string() +
                                                              " not read: " + c.why + "\n" + c.appended + "\n" +
                                                              c.replaced + "\n");
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(path), Sparse);
        }
    }
}

// Another run's line is in the file up to where its write has come when
// this run's first read begins, and whole once that read has taken its
// first bytes: the kernel lands a line page by page, and a read that ends
// meanwhile ends inside it.
class LineFinishedWhileRead : public platform::FileSystem {
public:
    LineFinishedWhileRead(fs::path file, std::string rest) : m_file(std::move(file)), m_rest(std::move(rest)) {}
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        const ssize_t got = FileSystem::read(fd, buffer, count);
        if (!m_finished) {
            m_finished = true;
            std::ofstream(m_file, std::ios::binary | std::ios::app) << m_rest;
        }
        return got;
    }

private:
    fs::path m_file;
    std::string m_rest;
    bool m_finished = false;
};

// The first part of a line parses as a record of its own with its later
// fields empty or short, which the run would keep for its whole life: the
// read takes the whole line or none of it.
TEST_F(MappingRead, AReadWhileAnotherRunAppendsTakesNoPartOfALine) {
    const fs::path path = m_install.mappingPath();
    const std::string before = "Series=KX-807,ZPC=01.20,Database=02.10\r\n";
    const std::string line =
        CWellspringDriveMapping::toKeyString({"KX-407", "01.30", "02.77", "KX-400", std::string(5000, 'L'), ""});
    for (const std::size_t cut : {line.find("BaseDrive") + 6, line.find("LNGFiles") + 100}) {
        SCOPED_TRACE(line.substr(0, cut).substr(std::max<std::size_t>(cut, 60) - 60));
        testing_support::writeText(path, before + line.substr(0, cut));
        LineFinishedWhileRead finishing(path, line.substr(cut));
        CWellspringDriveMapping::resetForTests();
        {
            const platform::ScopedFileSystem scope(finishing);
            CWellspringDriveMapping::getInstance();
        }
        const auto& records = CWellspringDriveMapping::getInstance().records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().series, "KX-807");
        int found = 0;
        for (const DriveDatabaseRecord& record : records) {
            if (record.series == "KX-407") {
                ++found;
                EXPECT_EQ(CWellspringDriveMapping::toKeyString(record), line);
            }
        }
        EXPECT_EQ(found, 1) << "the line, whole once read again";
    }
}

// What the read of the mapping file does to it once it has read all
// there is, as another run would at that moment.
class ChangedAtTheEnd : public platform::FileSystem {
public:
    ChangedAtTheEnd(fs::path file, std::function<void(int fd)> change, int times)
        : m_file(std::move(file)), m_change(std::move(change)), m_times(times) {}
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_APPEND) != 0 && m_file == path) {
            errno = EACCES;  // a file this user may replace but not write
            return -1;
        }
        const int fd = FileSystem::open(path, flags, mode);
        if (m_file == path && (flags & O_ACCMODE) == O_RDONLY) {
            m_reading = fd;
        }
        return fd;
    }
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        const ssize_t got = FileSystem::read(fd, buffer, count);
        if (got == 0 && fd == m_reading && m_times > 0) {
            --m_times;
            m_change(fd);
        }
        return got;
    }

private:
    fs::path m_file;
    std::function<void(int fd)> m_change;
    int m_times;
    int m_reading = -1;
};

// Whether the thread is asleep in a timed wait, as /proc shows it.
bool asleep(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// Another run's last line is still without its line break when the read
// ends, and is finished while the read pauses to see whether it is: the
// file is read again, whole, and said to have changed, so that an install
// replacing it does not take the line's first part for a finished line.
TEST_F(MappingRead, ALastLineFinishedDuringThePauseIsReadAsChanged) {
    const fs::path path = m_install.mappingPath();
    const std::string before = "Series=KX-807,ZPC=01.20,Database=02.10\r\n";
    const std::string line = "Series=\"KX-407\",ZPC=\"01.30\",Database=\"02.10\"\r\n";
    const auto reader = static_cast<pid_t>(::syscall(SYS_gettid));
    // A round counts when the line was finished while the read was still
    // asleep (a busy machine may wake it first: then the round is made
    // again).
    for (int round = 0; round < 20; ++round) {
        testing_support::writeText(path, before + line.substr(0, 20));
        bool inThePause = false;
        std::thread writer([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!asleep(reader) && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::ofstream(path, std::ios::binary | std::ios::app) << line.substr(20) << std::flush;
            inThePause = asleep(reader);
        });
        const MappingFileBytes read = readMappingFile(path);
        writer.join();
        if (!inThePause) {
            continue;
        }
        EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), before + line);
        EXPECT_TRUE(read.changed);
        return;
    }
    GTEST_SKIP() << "the line was never finished within the pause";
}

// Another run blanks in place the line the disk cut short, while this run
// reads: the size stays, the change time does not, so the read is made
// again and the cut line's first part is no record.
TEST_F(MappingRead, ALineBlankedInPlaceWhileReadIsNoRecord) {
    const fs::path path = m_install.mappingPath();
    const std::string before = "Series=KX-807,ZPC=01.20,Database=02.10\r\n";
    const std::string cut = "Series=\"KX-407\",ZPC=\"01.30\",Database=\"02.10\",BaseDrive=\"KX-4";
    testing_support::writeText(path, before + cut);
    // A change time of its own for the blanking, where the clock is coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto blank = [&](int) {
        std::string blanked(cut.size(), ' ');
        blanked.front() = '\n';
        blanked.back() = '\n';
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, blanked.data(), blanked.size(), static_cast<off_t>(before.size())),
                  static_cast<ssize_t>(blanked.size()));
        ::close(fd);
    };
    ChangedAtTheEnd blanking(path, blank, 1);
    CWellspringDriveMapping::resetForTests();
    {
        const platform::ScopedFileSystem scope(blanking);
        CWellspringDriveMapping::getInstance();
    }
    const CWellspringDriveMapping& mapping = CWellspringDriveMapping::getInstance();
    EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "01.20"), "02.10");
    EXPECT_EQ(mapping.getDatabaseVersion("KX-407", "01.30"), "");
}

// A replace whose read of the old bytes saw another run still writing its
// line at every read: the first part of that line is not kept, where a
// line break would make it a record the run never wrote.
TEST_F(MappingRead, AReplaceKeepsNoPartOfALineBeingWritten) {
    const fs::path path = m_install.mappingPath();
    const std::string before = "Series=KX-807,ZPC=01.20,Database=02.10\r\n";
    const std::string line = CWellspringDriveMapping::toKeyString({"KX-407", "01.30", "02.10", "", "", ""});
    testing_support::writeText(path, before + "Series=\"KX-900\",ZPC=\"01.10\",Database=\"02.10\",BaseDrive=\"KX");
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / path.filename(), line);
    const auto more = [&](int) { std::ofstream(path, std::ios::binary | std::ios::app) << "9"; };
    ChangedAtTheEnd writing(path, more, 100);
    std::string why;
    {
        const platform::ScopedFileSystem scope(writing);
        EXPECT_TRUE(installStagedFolder(staged.path().string(), "", &why)) << why;
    }
    EXPECT_EQ(testing_support::readText(path), before + line);
    CWellspringDriveMapping::resetForTests();
    const CWellspringDriveMapping& mapping = CWellspringDriveMapping::getInstance();
    EXPECT_EQ(mapping.getDatabaseVersion("KX-407", "01.30"), "02.10");
    EXPECT_EQ(mapping.getDatabaseVersion("KX-900", "01.10"), "");
}

}  // namespace

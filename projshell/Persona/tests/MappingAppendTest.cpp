#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "projshell/Persona/MappingFile.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/tests/InstallationTest.h"
#include "testsupport/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// An installed mapping file, readable by all as a shared installation's
// is, whose last line has no line break.
class MappingAppend : public personatest::InstallationTest {
protected:
    MappingAppend() {
        testing_support::writeText(installed(), "Series=KX-807,ZPC=01.20,Database=02.10");
        for (fs::path level = installed().parent_path(); level != m_install.commonFiles().parent_path();
             level = level.parent_path()) {
            ::chmod(level.c_str(), 0755);
        }
        ::chmod(installed().c_str(), 0644);
    }
    fs::path installed() const { return m_install.mappingPath(); }
};

// Another user's lock on the installed file, held for as long as the test
// runs: one who may only read it, or a writer that is stuck. A line lands
// at once, after the old bytes as they are (a last line without its line
// break gets one).
TEST_F(MappingAppend, NoOtherUsersLockDelaysOrDropsALine) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    struct Case {
        const char* holder;
        int access;
        short type;
        int command;
    };
    const Case cases[] = {
        {"a reader's OFD lock", O_RDONLY, F_RDLCK, F_OFD_SETLK},
        {"a reader's process lock", O_RDONLY, F_RDLCK, F_SETLK},
        {"a stuck writer's OFD lock", O_RDWR, F_WRLCK, F_OFD_SETLK},
        {"a stuck writer's process lock", O_RDWR, F_WRLCK, F_SETLK},
    };
    int minor = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        ::chmod(installed().c_str(), c.access == O_RDONLY ? 0644 : 0666);
        const std::string before = testing_support::readText(installed());
        testing_support::OtherUserChild holder([&](const auto& report) {
            const int fd = ::open(installed().c_str(), c.access | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = c.type;
            lock.l_whence = SEEK_SET;
            report(fd >= 0 && ::fcntl(fd, c.command, &lock) == 0 ? "held\n" : "refused\n");
            ::pause();
        });
        ASSERT_TRUE(holder.awaitReport("held\n"));
        const std::string software = "01." + std::to_string(minor++);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(CWellspringDriveMapping::getInstance().appendRecord({"KX-807", software, "02.10", "", "", ""}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(testing_support::readText(installed()), before + (before.ends_with('\n') ? "" : "\r\n") +
                                                              "Series=\"KX-807\",ZPC=\"" + software +
                                                              "\",Database=\"02.10\"\r\n");
    }
}

// A first write that the disk cuts to half of what was asked, with what
// another run appends at that moment.
class CutWrite : public platform::FileSystem {
public:
    explicit CutWrite(std::function<void()> meanwhile) : m_meanwhile(std::move(meanwhile)) {}
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        if (m_cut) {
            return FileSystem::write(fd, bytes, count);
        }
        m_cut = true;
        const ssize_t written = FileSystem::write(fd, bytes, count / 2);
        m_meanwhile();
        return written;
    }

private:
    std::function<void()> m_meanwhile;
    bool m_cut = false;
};

// A line the disk cuts short fails the append with why. Its bytes become
// line breaks and blanks in place, whatever another run appends at that
// moment: every other line, the old last one without a line break too,
// still reads whole.
TEST_F(MappingAppend, ALineCutShortIsBlankedAndSaid) {
    const std::string line = "Series=KX-807,ZPC=01.30,Database=02.10\r\n";
    const std::string other = "Series=KX-900,ZPC=01.10,Database=02.10\r\n";
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), line);
    const auto appendOther = [&] {
        std::ofstream(installed(), std::ios::binary | std::ios::app) << other;
    };
    struct Case {
        const char* meanwhile;
        bool otherFollows;
    };
    const Case cases[] = {{"nothing", false}, {"another run's line", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        const std::string before = testing_support::readText(installed());
        // The line break the old last line lacks goes with the line.
        const std::size_t asked = line.size() + (before.ends_with('\n') ? 0 : 2);
        const std::string blanked = "\n" + std::string(asked / 2 - 2, ' ') + "\n";
        CutWrite cutting(c.otherFollows ? std::function<void()>(appendOther) : [] {});
        std::string why;
        {
            const platform::ScopedFileSystem scope(cutting);
            EXPECT_FALSE(installStagedFolder(staged.path().string(), "", &why));
        }
        EXPECT_EQ(why, "cannot add it to " + installed().string() + ": the disk took " + std::to_string(asked / 2) +
                           " of " + std::to_string(asked) + " bytes, blanked");
        EXPECT_EQ(testing_support::readText(installed()), before + blanked + (c.otherFollows ? other : ""));
        CWellspringDriveMapping::resetForTests();
        const CWellspringDriveMapping& mapping = CWellspringDriveMapping::getInstance();
        EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "01.20"), "02.10");
        EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "01.30"), "");
        EXPECT_EQ(mapping.getDatabaseVersion("KX-900", "01.10"), c.otherFollows ? "02.10" : "");
    }
}

// Another who may rename in the installation's folder swaps a pipe in for
// the mapping file that this user may replace but not write, once the
// replacement's temporary is made: just before the replace reads the old
// bytes. (Swapped in earlier, the pipe may or may not take the old file's
// inode number, and the writer then refuses it before the read.)
class PipeSwappedIn : public platform::FileSystem {
public:
    explicit PipeSwappedIn(fs::path target) : m_target(std::move(target)) {}
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_APPEND) != 0 && m_target == path) {
            errno = EACCES;
            return -1;
        }
        if ((flags & O_ACCMODE) == O_RDONLY && m_target == path && !m_swapped) {
            m_swapped = true;
            fs::remove(m_target);
            ::mkfifo(m_target.c_str(), 0644);
        }
        return FileSystem::open(path, flags, mode);
    }

private:
    fs::path m_target;
    bool m_swapped = false;
};

// The replace reads the old bytes without waiting for a writer the pipe
// never gets: the append fails and says why.
TEST_F(MappingAppend, APipeSwappedInFailsTheReplaceAtOnce) {
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), "Series=KX-807,ZPC=01.30,Database=02.10\r\n");
    testing_support::ForkedChild child([&](const auto& report) {
        PipeSwappedIn swapping(installed());
        const platform::ScopedFileSystem scope(swapping);
        std::string why;
        const bool added = installStagedFolder(staged.path().string(), "", &why);
        report((added ? "added: " : "refused: ") + why);
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(5)),
              "refused: cannot add it to " + installed().string() +
                  ": Permission denied, and it cannot be replaced: it is no regular file");
}


// Another who may rename in the installation's folder swaps a pipe or a
// link to the user's notes in for the mapping file just before the
// append opens it: the append fails at once, and nothing goes through.
class SwappedBeforeTheAppend : public platform::FileSystem {
public:
    SwappedBeforeTheAppend(fs::path target, std::function<void(const fs::path&)> swap)
        : m_target(std::move(target)), m_swap(std::move(swap)) {}
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_APPEND) != 0 && m_target == path && !m_swapped) {
            m_swapped = true;
            fs::remove(m_target);
            m_swap(m_target);
        }
        return FileSystem::open(path, flags, mode);
    }

private:
    fs::path m_target;
    std::function<void(const fs::path&)> m_swap;
    bool m_swapped = false;
};

TEST_F(MappingAppend, APipeOrLinkSwappedInBeforeTheAppendIsNeverWrittenThrough) {
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), "Series=KX-807,ZPC=01.30,Database=02.10\r\n");
    const fs::path notes = m_temp.path() / "notes.txt";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> swap;
        std::string why;
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0666); }, "No such device or address"},
        {"a link to the user's notes", [&](const fs::path& at) { fs::create_symlink(notes, at); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeText(notes, "my notes\n");
        testing_support::ForkedChild child([&](const auto& report) {
            SwappedBeforeTheAppend swapping(installed(), c.swap);
            const platform::ScopedFileSystem scope(swapping);
            std::string why;
            report(installStagedFolder(staged.path().string(), "", &why) ? "added" : why);
        });
        EXPECT_EQ(child.finish(std::chrono::seconds(5)), "cannot add it to " + installed().string() + ": " + c.why);
        EXPECT_EQ(testing_support::readText(notes), "my notes\n");
        fs::remove(installed());
    }
}

// A mapping file the append makes is readable as the user's umask lets any
// new file be, as the installation's other files are: other users' runs
// read it.
TEST_F(MappingAppend, ANewMappingFileTakesTheUsualMode) {
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), "Series=KX-807,ZPC=01.30,Database=02.10\r\n");
    for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        fs::remove(installed());
        const mode_t before = ::umask(mask);
        std::string why;
        const bool added = installStagedFolder(staged.path().string(), "", &why);
        ::umask(before);
        ASSERT_TRUE(added) << why;
        struct stat info {};
        ASSERT_EQ(::stat(installed().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    }
}

// A last line without its line break, edited by hand or cut by a run that
// was killed: glued on, it and the new line would read as one record that
// neither states (KX-999 01.30), and both records would be lost. Whether
// the line is appended or the file replaced, it goes on a line of its own.
TEST_F(MappingAppend, ALineGoesOnALineOfItsOwn) {
    const std::string line = CWellspringDriveMapping::toKeyString({"KX-407", "01.30", "02.10", "", "", ""});
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), line);
    const std::string handEdited = "Series=KX-807,ZPC=01.20,Database=02.10\r\nSeries=KX-999,ZPC=01.20,Database=09.99";
    const std::string cut = "Series=KX-807,ZPC=01.20,Database=02.10\r\nSeries=\"KX-999\",ZPC=\"01.20\",Database=\"09.9";
    struct Case {
        const char* what;
        const std::string& before;
        bool replace;
    };
    const Case cases[] = {{"a hand-edited last line, appended", handEdited, false},
                          {"a hand-edited last line, replaced", handEdited, true},
                          {"a cut line, appended", cut, false},
                          {"a cut line, replaced", cut, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeText(installed(), c.before);
        CWellspringDriveMapping::resetForTests();
        // A legitimate last line without a line break reads.
        EXPECT_EQ(CWellspringDriveMapping::getInstance().getDatabaseVersion("KX-999", "01.20"),
                  &c.before == &handEdited ? "09.99" : "");
        personatest::AppendRefused refusing(installed());
        std::string why;
        {
            std::optional<platform::ScopedFileSystem> scope;
            if (c.replace) {
                scope.emplace(refusing);
            }
            EXPECT_TRUE(installStagedFolder(staged.path().string(), "", &why)) << why;
        }
        EXPECT_EQ(testing_support::readText(installed()), c.before + "\r\n" + line);
        CWellspringDriveMapping::resetForTests();
        const CWellspringDriveMapping& mapping = CWellspringDriveMapping::getInstance();
        EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "01.20"), "02.10");
        EXPECT_EQ(mapping.getDatabaseVersion("KX-999", "01.20"), &c.before == &handEdited ? "09.99" : "");
        EXPECT_EQ(mapping.getDatabaseVersion("KX-407", "01.30"), "02.10");
        EXPECT_EQ(mapping.getDatabaseVersion("KX-999", "01.30"), "");
    }
}

// Another who may write the installation's folder makes the mapping file a
// hard link to the user's private notes: the line never goes into the
// notes; the mapping file is replaced by one of its own, which readers read
// as before, with the line. In a folder only the user may write, another
// name is the user's own doing, and the line is appended in place.
TEST_F(MappingAppend, AFileWithAnotherNameInASharedFolderIsReplaced) {
    const std::string line = CWellspringDriveMapping::toKeyString({"KX-407", "01.30", "02.10", "", "", ""});
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), line);
    const std::string notesText = "Series=KX-807,ZPC=01.20,Database=02.10\r\nmy notes\n";
    struct Case {
        const char* folder;
        mode_t mode;
        bool replaced;
        bool anotherUsers = false;  // owned by another user (root only)
    };
    const Case cases[] = {{"writable by all", 0777, true},
                          {"writable by its group", 0775, true},
                          {"the user's alone", 0755, false},
                          {"another user's, writable by none else", 0755, true, true}};
    const fs::path folder = installed().parent_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.anotherUsers && ::geteuid() != 0) {
            continue;  // only root can give the folder away
        }
        const fs::path notes = m_temp.path() / "notes.txt";
        testing_support::writeText(notes, notesText);
        ::chmod(notes.c_str(), 0600);
        fs::remove(installed());
        ASSERT_EQ(::link(notes.c_str(), installed().c_str()), 0) << std::strerror(errno);
        ::chmod(folder.c_str(), c.mode);
        if (c.anotherUsers) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        std::string why;
        EXPECT_TRUE(installStagedFolder(staged.path().string(), "", &why)) << why;
        if (c.anotherUsers) {
            ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        }
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(testing_support::readText(installed()), notesText + line);
        EXPECT_EQ(testing_support::readText(notes), c.replaced ? notesText : notesText + line);
        EXPECT_EQ(fs::equivalent(notes, installed()), !c.replaced);
        EXPECT_EQ(fs::status(notes).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(notes);
    }
}

// A line that would take the file past the size every run reads is
// refused, the CR LF a last line without its break gets counted too: once
// past it, no run would read any line of the file.
TEST_F(MappingAppend, ALineThatWouldTakeTheFilePastTheLimitIsRefused) {
    const std::string line = "Series=KX-407,ZPC=01.30,Database=02.10\r\n";
    testing_support::TempFolder staged;
    testing_support::writeText(staged.path() / installed().filename(), line);
    const std::size_t room = MappingSizeLimit - line.size();
    struct Case {
        const char* what;
        std::size_t size;
        const char* end;  // the file's last bytes
        bool added;
    };
    const Case cases[] = {
        {"a line that just fits", room, "\r\n", true},
        {"one byte too many", room + 1, "\r\n", false},
        {"a line break first that does not fit", room, "x", false},
        {"a line break first that fits", room - 2, "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string end = c.end;
        {
            std::ofstream out(installed(), std::ios::binary | std::ios::trunc);
            out.seekp(static_cast<std::streamoff>(c.size - end.size()));
            out << end;
        }
        ASSERT_EQ(fs::file_size(installed()), c.size);
        std::string why;
        EXPECT_EQ(installStagedFolder(staged.path().string(), "", &why), c.added) << why;
        if (c.added) {
            EXPECT_EQ(fs::file_size(installed()), MappingSizeLimit);
        } else {
            EXPECT_EQ(why, "cannot add it to " + installed().string() + ": the lines would make it larger than 16 MiB");
            EXPECT_EQ(fs::file_size(installed()), c.size);
        }
    }
}

// A flush that fails after the whole line was written: the line is in the
// file, and later runs read it, so the run says it was written but may not
// be kept, not that it was not added.
TEST_F(MappingAppend, AFailedFlushSaysTheLineWasWritten) {
    platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Fsync, 1, EIO);
    testing::internal::CaptureStderr();
    {
        const platform::ScopedFileSystem scope(failing);
        EXPECT_TRUE(CWellspringDriveMapping::getInstance().appendRecord({"KX-407", "01.30", "02.10", "", "", ""}));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Version mapping line of KX-407 01.30 written to " +
                                                          installed().string() +
                                                          " but may not be kept: Input/output error\n");
    EXPECT_TRUE(failing.fired());
    CWellspringDriveMapping::resetForTests();
    EXPECT_EQ(CWellspringDriveMapping::getInstance().getDatabaseVersion("KX-407", "01.30"), "02.10");
}

}  // namespace

#include "csvremap/FileSystem.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>

namespace csvremap {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

template <class Call>
std::int32_t errorNumber(Call&& call) {
    try {
        call();
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.source(), FileSystem::Source);
        return error.number();
    }
    return 0;
}

class FileSystemTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (folder.path() / name).string(); }

    ::testing_support::TempFolder folder;
    FileSystem files;
};

TEST_F(FileSystemTest, ReadsWholeTextAndFailsAtTheEnd) {
    writeFile(path("utf8.csv"), "P1;\xC3\xA9\r\n");
    writeFile(path("ansi.csv"), "P1;\xE9\r\n");
    writeFile(path("empty.csv"), "");

    auto utf8 = files.openTextFile(path("utf8.csv"), 1);
    EXPECT_EQ(utf8->readAll(), "P1;\xC3\xA9\r\n");
    EXPECT_EQ(errorNumber([&] { utf8->readAll(); }), errors::PastEndOfFile);
    utf8->close();

    EXPECT_EQ(files.openTextFile(path("ansi.csv"), 1)->readAll(), "P1;\xC3\xA9\r\n");

    auto empty = files.openTextFile(path("empty.csv"), 1);
    try {
        empty->readAll();
        ADD_FAILURE() << "ReadAll on an empty file";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.number(), 62);
        EXPECT_EQ(error.description(), "Input past end of file");
    }
}

TEST_F(FileSystemTest, OpenErrors) {
    EXPECT_EQ(errorNumber([&] { files.openTextFile(path("missing.csv"), 1); }), errors::FileNotFound);
    EXPECT_EQ(errorNumber([&] { files.openTextFile(path("nofolder/in.csv"), 1); }), errors::PathNotFound);
    EXPECT_EQ(errorNumber([&] { files.openTextFile(folder.path().string(), 1); }), errors::FileAccess);
    EXPECT_FALSE(files.fileExists(folder.path().string()));
    EXPECT_FALSE(files.fileExists(path("missing.csv")));
    EXPECT_FALSE(files.fileExists(""));
}

// What another may put at an input's name once fileExists has looked: a
// pipe is refused at once, not waited on (each case runs in a child bounded
// to 5 s), and a file beyond the limit is refused before it is read.
TEST_F(FileSystemTest, APipeOrAnOversizedFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> put;
    };
    const Case cases[] = {
        {"a pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a sparse file past the limit",
         [](const std::string& at) {
             writeFile(at, "");
             std::filesystem::resize_file(at, FileSystem::MaxTextFileBytes + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = path("in.csv");
        std::filesystem::remove(at);
        c.put(at);
        testing_support::ForkedChild child([&](const auto& report) {
            report(std::to_string(errorNumber([&] { files.openTextFile(at, 1)->readAll(); })));
        });
        EXPECT_EQ(child.finish(std::chrono::seconds(5)), std::to_string(errors::FileAccess));
    }
}

TEST_F(FileSystemTest, WritesWholeFilesInPlace) {
    writeFile(path("out.csv"), "old content that is longer");
    auto writer = files.createTextFile(path("out.csv"), true);
    EXPECT_EQ(readFile(path("out.csv")), "old content that is longer");  // nothing replaced before a write
    writer->write("A;1\r\n");
    writer->write("B;2\r\n");
    writer->close();
    EXPECT_EQ(readFile(path("out.csv")), "A;1\r\nB;2\r\n");

    files.createTextFile(path("new.csv"), true)->close();
    EXPECT_TRUE(files.fileExists(path("new.csv")));
    EXPECT_EQ(readFile(path("new.csv")), "");
}

TEST_F(FileSystemTest, CreateErrors) {
    writeFile(path("kept.csv"), "kept");
    EXPECT_EQ(errorNumber([&] { files.createTextFile(path("nofolder/out.csv"), true); }), errors::PathNotFound);
    EXPECT_EQ(errorNumber([&] { files.createTextFile(path("kept.csv"), false); }), errors::FileExists);
    EXPECT_EQ(errorNumber([&] { files.createTextFile(folder.path().string(), true); }), errors::FileAccess);

    std::filesystem::create_directory(folder.path() / "sub");
    auto writer = files.createTextFile(path("sub/out.csv"), true);
    std::filesystem::remove_all(folder.path() / "sub");
    EXPECT_EQ(errorNumber([&] { writer->write("A;1\r\n"); }), errors::FileAccess);
    EXPECT_EQ(readFile(path("kept.csv")), "kept");
}

// A refused output keeps its error number and text and carries the line
// that names the file, why, and what to do.
TEST_F(FileSystemTest, ARefusedOutputSaysWhichFileWhyAndWhatToDo) {
    writeFile(path("readonly.csv"), "old");
    ::chmod(path("readonly.csv").c_str(), 0444);
    const std::string missing = path("nofolder/out.csv");
    const struct {
        std::function<void()> call;
        std::int32_t number;
        std::string reason;
    } rows[] = {
        {[&] { files.createTextFile(missing, true); }, errors::PathNotFound,
         missing + ": the folder " + path("nofolder") + " does not exist: save into an existing folder."},
        {[&] { files.createTextFile(path("readonly.csv"), true)->write("A;1\r\n"); }, errors::FileAccess,
         path("readonly.csv") + " is marked read-only: save under another name, or make it writable (chmod u+w '" +
             path("readonly.csv") + "')."},
        {[&] { files.createTextFile(path("readonly.csv"), true)->close(); }, errors::FileAccess,
         path("readonly.csv") + " is marked read-only: save under another name, or make it writable (chmod u+w '" +
             path("readonly.csv") + "')."},
    };
    for (const auto& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.reason;
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.number(), row.number);
            EXPECT_EQ(error.reason(), row.reason);
        }
    }
    EXPECT_EQ(readFile(path("readonly.csv")), "old");
}

// An output the user may not write is not replaced, though the folder would
// let the rename do it: the user's own read-only file, and another user's
// 640 file in a folder everybody may write (the stranger writes), which
// would otherwise become the stranger's and lock its owner out.
TEST_F(FileSystemTest, AFileTheUserMayNotWriteIsNotReplaced) {
    for (const bool others : {false, true}) {
        SCOPED_TRACE(others ? "another user's file" : "the user's read-only file");
        if (others && ::geteuid() != 0) {
            continue;  // only root can run a child as another user
        }
        const std::filesystem::path shared = folder.path() / (others ? "shared" : "own");
        std::filesystem::create_directory(shared);
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(shared.c_str(), others ? 0777 : 0755);
        const std::filesystem::path out = shared / "out.csv";
        writeFile(out, "old");
        ::chmod(out.c_str(), others ? 0640 : 0444);
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);
        const auto attempt = [&] {
            FileSystem theirs;
            auto writer = theirs.createTextFile(out.string(), true);
            const std::int32_t onWrite = errorNumber([&] { writer->write("A;1\r\n"); });
            const std::int32_t onClose = errorNumber([&] { writer->close(); });
            return std::to_string(onWrite) + " " + std::to_string(onClose);
        };
        const std::string expected = std::to_string(errors::FileAccess) + " " + std::to_string(errors::FileAccess);
        if (others) {
            testing_support::OtherUserChild stranger([&](const auto& report) { report(attempt()); });
            EXPECT_EQ(stranger.finish(), expected);
        } else {
            EXPECT_EQ(attempt(), expected);
        }
        EXPECT_EQ(readFile(out), "old");
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// An output named by a link in a sticky, world-writable folder is written
// through it only where the kernel would follow the link: another user's
// link there fails the write as a target that cannot be written does, and
// the file it names keeps its bytes; the user's own link is followed.
TEST_F(FileSystemTest, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
    const std::filesystem::path shared = folder.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, static_cast<std::filesystem::perms>(01777));
    for (const bool others : {true, false}) {
        SCOPED_TRACE(others ? "another user's link" : "the user's own link");
        if (others && ::geteuid() != 0) {
            continue;  // only a privileged process can give a link to another user
        }
        writeFile(path("precious.csv"), "precious");
        const std::filesystem::path link = shared / "in_out.csv";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(path("precious.csv"), link);
        if (others) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        auto writer = files.createTextFile(link.string(), true);
        if (others) {
            EXPECT_EQ(errorNumber([&] { writer->write("A;1\r\n"); }), errors::FileAccess);
            EXPECT_EQ(readFile(path("precious.csv")), "precious");
        } else {
            writer->write("A;1\r\n");
            writer->close();
            EXPECT_EQ(readFile(path("precious.csv")), "A;1\r\n");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()),
                  1);
    }
}

// An input is read as the kernel's protected-symlink rule would let it be,
// whatever the machine's setting: another user's link in a folder open to
// all does not make us read (and convert) a file of that user's choice.
TEST_F(FileSystemTest, AnotherUsersLinkInASharedFolderIsNotRead) {
    const std::filesystem::path shared = folder.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, static_cast<std::filesystem::perms>(01777));
    writeFile(path("theirs.csv"), "A;1\r\n");
    for (const bool others : {true, false}) {
        SCOPED_TRACE(others ? "another user's link" : "the user's own link");
        if (others && ::geteuid() != 0) {
            continue;  // only a privileged process can give a link to another user
        }
        const std::filesystem::path link = shared / "in.csv";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(path("theirs.csv"), link);
        if (others) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
            EXPECT_EQ(errorNumber([&] { files.openTextFile(link.string(), 1)->readAll(); }), errors::FileAccess);
            // Neither as an input nor as the workbook the office opens by name.
            EXPECT_FALSE(files.fileExists(link.string()));
        } else {
            EXPECT_EQ(files.openTextFile(link.string(), 1)->readAll(), "A;1\r\n");
            EXPECT_TRUE(files.fileExists(link.string()));
        }
    }
}

}  // namespace
}  // namespace csvremap

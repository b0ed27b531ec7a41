#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/LiveTemporaries.h"
#include "platform/Ownership.h"
#include "platform/Utf.h"
#include "platform/tests/SweepTestSupport.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::WriteResult;

// A temporary's owner is told by the lock its writer holds, not by the
// process id in its name: a writer in another pid namespace has a number
// that names no process here (or another one), and a process that reuses
// an ended writer's number holds nothing. So a temporary goes exactly when
// nobody holds it, whoever its name says made it; names of other files, or
// of no temporary, stay.
TEST(AtomicFileTemporaries, ATemporaryIsSweptWhenNobodyHoldsItWhateverItsOwner) {
    struct Case {
        const char* owner;
        std::string pid;
        bool held;
    };
    const std::string alive = std::to_string(::getpid());
    const std::string ended = std::to_string(endedProcess());
    const std::string unknown = "2147483646";
    const Case cases[] = {
        {"alive", alive, true},  {"alive", alive, false},    {"ended", ended, true},
        {"ended", ended, false}, {"unknown", unknown, true}, {"unknown", unknown, false},
    };
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.txt";
    std::set<std::string> kept{"doc.txt", "other.txt.~" + unknown + "-1.tmp", "doc.txt.~" + unknown + "-x.tmp"};
    for (const std::string& name : kept) {
        testing_support::writeText(dir.path() / name, "partial");
    }
    std::vector<std::unique_ptr<HeldElsewhere>> writers;
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "doc.txt.~" + c.pid + "-" + std::to_string(n++) + ".tmp";
        testing_support::writeText(dir.path() / name, "partial");
        if (c.held) {
            writers.push_back(std::make_unique<HeldElsewhere>(dir.path() / name));
            kept.insert(name);
        }
    }
    const WriteResult saved = platform::writeFileAtomically(target, "saved", 5);
    writers.clear();
    ASSERT_EQ(saved, WriteResult::Ok);
    EXPECT_EQ(namesIn(dir.path()), kept);
    EXPECT_EQ(testing_support::readText(target), "saved");
    for (const std::string& name : kept) {
        if (name != "doc.txt") {
            EXPECT_EQ(testing_support::readText(dir.path() / name), "partial") << name;
        }
    }
}

// While a writer writes, its temporary is held; it is free once renamed.
TEST(AtomicFileTemporaries, AWriterHoldsItsTemporaryUntilTheRename) {
    testing_support::TempFolder dir;
    platform::AtomicWriter writer(dir.path() / "doc.txt");
    ASSERT_EQ(writer.open(), WriteResult::Ok);
    ASSERT_TRUE(writer.write("abc", 3));
    const std::set<std::string> during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 1u);
    const fs::path temp = dir.path() / *during.begin();
    EXPECT_FALSE(platform::isUnowned(temp, platform::OwnedKind::File));
    EXPECT_FALSE(platform::removeUnowned(temp, platform::OwnedKind::File));
    ASSERT_EQ(writer.commit(), WriteResult::Ok);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.txt"});
    EXPECT_TRUE(platform::isUnowned(dir.path() / "doc.txt", platform::OwnedKind::File));
}

// A name longer than 200 bytes gives its temporary its first 200 bytes, less
// the start of a character the cut would split.
TEST(AtomicFileTemporaries, ALongNameIsCutAtACharacterBoundary) {
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
    std::string emoji;
    for (int i = 0; i < 62; ++i) emoji += "\xF0\x9F\x98\x80";
    struct Case {
        std::string name;
        std::string stem;
    };
    const Case cases[] = {
        {"a" + accents + ".tsl", "a" + accents.substr(0, 198)},
        {"b" + emoji + ".tsl", "b" + emoji.substr(0, 196)},
        {"cd" + emoji + ".tsl", "cd" + emoji.substr(0, 196)},
        {std::string(199, 'n') + "\xC3\xA9" + ".tsl", std::string(199, 'n')},
        {std::string(200, 'n') + "\xC3\xA9", std::string(200, 'n')},
        // No UTF-8 there: cut at the limit.
        {std::string(255, '\x80'), std::string(200, '\x80')},
    };
    for (const Case& c : cases) {
        testing_support::TempFolder dir;
        const std::string temp = platform::temporaryName(dir.path() / c.name).filename().string();
        const std::size_t mark = temp.rfind(".~");
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(temp.substr(0, mark), c.stem) << c.name.size();
        if (platform::isValidUtf8(c.name)) {
            EXPECT_TRUE(platform::isValidUtf8(temp)) << c.name.size();
        }
        // Saved, and a temporary a killed save left of it is swept.
        const std::string stale = c.stem + ".~2147483646-0.tmp";
        testing_support::writeText(dir.path() / stale, "partial");
        ASSERT_EQ(platform::writeFileAtomically(dir.path() / c.name, "new", 3), WriteResult::Ok);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{c.name});
    }
}

namespace {

// Opens and locks the file as a writer of another process would hold its
// temporary: a lock on an open of its own, which the sweep's test of the
// same file (another open) cannot take.
class Holding {
public:
    explicit Holding(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~Holding() { ::close(m_fd); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    int m_fd;
};

// Every save's temporary: the names a save made, in order.
class Seam : public platform::FileSystem {
public:
    int openat(int folderFd, const char* name, int flags, mode_t mode) override {
        const bool temporary = (flags & O_CREAT) != 0 && std::string_view(name).find(".~") != std::string_view::npos;
        if (temporary) {
            beforeTemporary(folderFd, name);
        }
        const int fd = FileSystem::openat(folderFd, name, flags, mode);
        if (temporary && fd >= 0) {
            made.emplace_back(name);
            afterTemporary();
        }
        return fd;
    }
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        if (failWrites) {
            errno = ENOSPC;
            return -1;
        }
        return FileSystem::write(fd, bytes, count);
    }
    int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to) override {
        if (failRename) {
            errno = EXDEV;
            return -1;
        }
        return FileSystem::renameat(fromFolderFd, from, toFolderFd, to);
    }
    virtual void beforeTemporary(int /*folderFd*/, const char* /*name*/) {}
    virtual void afterTemporary() {}

    std::vector<std::string> made;
    bool failWrites = false;
    bool failRename = false;
};

}  // namespace

// Another user sees the process id and can plant every name an earlier
// version would have drawn, holding them locked or leaving them where the
// user may not remove them; a random name cannot be guessed. The save goes
// on, writes into no planted file, and the sweep removes only what is
// provably the user's own leftover: a file of the user's, with one name,
// that nobody holds.
TEST(AtomicFileTemporaries, NamesPlantedForTheSaveNeverStopIt) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.txt";
    testing_support::writeText(target, "old");
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> held{"doc.txt.~0000000000000000.tmp", "doc.txt.~ffffffffffffffff.tmp"};
    for (int n = 0; n < 200; ++n) {
        held.push_back("doc.txt.~" + pid + "-" + std::to_string(n) + ".tmp");
    }
    std::vector<std::unique_ptr<Holding>> holds;
    for (const std::string& name : held) {
        testing_support::writeText(dir.path() / name, "planted");
        holds.push_back(std::make_unique<Holding>(dir.path() / name));
    }
    std::set<std::string> kept(held.begin(), held.end());
    // A second name of the user's notes, named as a temporary.
    const std::string secondName = "doc.txt.~1111111111111111.tmp";
    testing_support::writeText(dir.path() / "notes", "planted");
    fs::create_hard_link(dir.path() / "notes", dir.path() / secondName);
    kept.insert({"notes", secondName});
    if (::geteuid() == 0) {
        // Another user's, nobody holds: the user may remove them, but they are not the user's.
        for (const std::string& name : {"doc.txt.~" + pid + "-300.tmp", std::string("doc.txt.~2222222222222222.tmp")}) {
            testing_support::writeText(dir.path() / name, "planted");
            ASSERT_EQ(::chown((dir.path() / name).c_str(), 65534, 65534), 0);
            kept.insert(name);
        }
    }
    Seam seam;
    WriteResult saved{};
    {
        platform::ScopedFileSystem scope(seam);
        saved = platform::writeFileAtomically(target, "new", 3);
    }
    holds.clear();
    ASSERT_EQ(saved, WriteResult::Ok);
    EXPECT_EQ(testing_support::readText(target), "new");
    ASSERT_EQ(seam.made.size(), 1u);
    EXPECT_EQ(kept.count(seam.made[0]), 0u);
    kept.insert("doc.txt");
    EXPECT_EQ(namesIn(dir.path()), kept);
    for (const std::string& name : kept) {
        if (name != "doc.txt") {
            EXPECT_EQ(testing_support::readText(dir.path() / name), "planted") << name;
        }
    }
}

// A name someone put in place between the draw and the creation (they
// watched the folder and were quick) is never opened: the creation is
// exclusive, and another name is drawn.
TEST(AtomicFileTemporaries, AFileAtTheDrawnNameIsNeverWrittenInto) {
    class Planting : public Seam {
    public:
        void beforeTemporary(int folderFd, const char* name) override {
            if (planted.size() < 3) {
                const int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                EXPECT_GE(fd, 0) << name;
                EXPECT_EQ(::write(fd, "planted", 7), 7);
                ::close(fd);
                planted.emplace_back(name);
            }
        }
        std::vector<std::string> planted;
    };
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.txt";
    testing_support::writeText(target, "old");
    Planting planting;
    {
        platform::ScopedFileSystem scope(planting);
        ASSERT_EQ(platform::writeFileAtomically(target, "new", 3), WriteResult::Ok);
    }
    EXPECT_EQ(testing_support::readText(target), "new");
    ASSERT_EQ(planting.planted.size(), 3u);
    std::set<std::string> expected{"doc.txt"};
    for (const std::string& name : planting.planted) {
        EXPECT_EQ(testing_support::readText(dir.path() / name), "planted") << name;
        expected.insert(name);
    }
    EXPECT_EQ(namesIn(dir.path()), expected);
    ASSERT_EQ(planting.made.size(), 1u);
    EXPECT_EQ(expected.count(planting.made[0]), 0u);
}

// The save's folder is renamed away and another put at its path just after
// the temporary is made: the temporary is claimed, written and renamed in
// the folder held, and a save that fails removes it there. Nothing of the
// save is left in either folder.
TEST(AtomicFileTemporaries, AFolderSwappedUnderTheSaveKeepsNoTemporary) {
    class Swapping : public Seam {
    public:
        explicit Swapping(fs::path base) : m_base(std::move(base)) {}
        void afterTemporary() override {
            if (made.size() == 1) {
                fs::rename(m_base / "work", m_base / "held");
                fs::create_directory(m_base / "work");
            }
        }

    private:
        fs::path m_base;
    };
    struct Row {
        const char* what;
        bool failWrites;
        bool failRename;
        WriteResult result;
        const char* after;
    };
    for (const Row& row : {Row{"saved", false, false, WriteResult::Ok, "new"},
                           Row{"a write fails", true, false, WriteResult::WriteFailed, "old"},
                           Row{"the rename fails", false, true, WriteResult::RenameFailed, "old"}}) {
        SCOPED_TRACE(row.what);
        testing_support::TempFolder dir;
        fs::create_directory(dir.path() / "work");
        testing_support::writeText(dir.path() / "work" / "doc.txt", "old");
        Swapping swapping(dir.path());
        swapping.failWrites = row.failWrites;
        swapping.failRename = row.failRename;
        WriteResult result{};
        {
            platform::ScopedFileSystem scope(swapping);
            result = platform::writeFileAtomically(dir.path() / "work" / "doc.txt", "new", 3);
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(swapping.made.size(), 1u);
        EXPECT_EQ(namesIn(dir.path() / "held"), std::set<std::string>{"doc.txt"});
        EXPECT_EQ(testing_support::readText(dir.path() / "held" / "doc.txt"), row.after);
        EXPECT_TRUE(fs::is_empty(dir.path() / "work"));
    }
}

// A path holding a NUL byte names nothing the kernel takes (it would read
// only up to the byte): refused before anything is made, wherever the
// byte is.
TEST(AtomicFileTemporaries, ANameWithANulByteIsRefusedBeforeAnythingIsMade) {
    testing_support::TempFolder dir;
    fs::create_directory(dir.path() / "sub");
    const std::string base = dir.path().string();
    const std::string nul(1, '\0');
    for (const std::string& path : {base + "/a" + nul + "b.txt", base + nul + "x/a.txt", base + "/sub" + nul + "/a.txt",
                                    base + "/sub/a.txt" + nul, nul + base + "/a.txt"}) {
        SCOPED_TRACE(testing::PrintToString(path));
        errno = 0;
        EXPECT_EQ(platform::writeFileAtomically(fs::path(path), "new", 3), WriteResult::OpenFailed);
        EXPECT_EQ(errno, EINVAL);
        platform::removeStaleTemporaries(fs::path(path));
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"sub"});
        EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    }
}

// A process that ends midway through _exit (an ending signal) removes the
// temporaries of its saves under way in the folders they were made in,
// also when a folder on the way was swapped since.
TEST(AtomicFileTemporaries, AnAbruptEndRemovesTheTemporaryInTheFolderHeld) {
    testing_support::TempFolder dir;
    fs::create_directory(dir.path() / "work");
    testing_support::writeText(dir.path() / "work" / "doc.txt", "old");
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        platform::AtomicWriter writer(dir.path() / "work" / "doc.txt");
        if (writer.open() != WriteResult::Ok || !writer.write("new", 3)) {
            report("not opened");
            std::_Exit(1);
        }
        fs::rename(dir.path() / "work", dir.path() / "held");
        fs::create_directory(dir.path() / "work");
        platform::removeLiveTemporaries();
        report("removed");
        std::_Exit(0);
    });
    EXPECT_EQ(child.finish(), "removed");
    EXPECT_EQ(namesIn(dir.path() / "held"), std::set<std::string>{"doc.txt"});
    EXPECT_EQ(testing_support::readText(dir.path() / "held" / "doc.txt"), "old");
    EXPECT_TRUE(fs::is_empty(dir.path() / "work"));
}

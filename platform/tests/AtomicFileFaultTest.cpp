#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::FailingFileSystem;
using platform::WriteResult;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Records the mode of every file written to and which descriptors were
// synced, to see what others could read during a save and what was synced.
class Watching : public platform::FileSystem {
public:
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        struct stat st {};
        ::fstat(fd, &st);
        modesWhileWriting.insert(st.st_mode & 07777);
        return FileSystem::write(fd, bytes, count);
    }
    int fsync(int fd) override {
        struct stat st {};
        ::fstat(fd, &st);
        syncedFolder = syncedFolder || S_ISDIR(st.st_mode);
        ++syncs;
        return FileSystem::fsync(fd);
    }
    std::set<mode_t> modesWhileWriting;
    bool syncedFolder = false;
    int syncs = 0;
};

}  // namespace

TEST(AtomicFileFaults, EveryFailingStepKeepsTheOldFileAndLeavesNoTemporary) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.bin";
    const std::string big(200 * 1024, 'n');
    for (auto op : {FailingFileSystem::Op::Open, FailingFileSystem::Op::Write, FailingFileSystem::Op::Fsync,
                    FailingFileSystem::Op::Rename, FailingFileSystem::Op::Close}) {
        for (int n = 1;; ++n) {
            spit(target, "old content");
            FailingFileSystem failing(op, n, ENOSPC);
            WriteResult result;
            {
                platform::ScopedFileSystem scope(failing);
                result = platform::writeFileAtomically(target, big.data(), big.size());
            }
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " call " << n);
            EXPECT_EQ(names(dir.path()), std::set<std::string>{"doc.bin"});
            if (!failing.fired()) {
                EXPECT_EQ(result, WriteResult::Ok);
                EXPECT_EQ(slurp(target), big);
                break;
            }
            // Only the folder's sync (open, fsync, close) comes after the
            // rename: it cannot undo the save and is not reported. Nor is the
            // close of the old file's place, held to carry its attributes
            // (the first close).
            EXPECT_EQ(slurp(target), result == WriteResult::Ok ? big : "old content");
            if (result == WriteResult::Ok) {
                EXPECT_TRUE(op != FailingFileSystem::Op::Write && op != FailingFileSystem::Op::Rename);
                if (op == FailingFileSystem::Op::Close) {
                    EXPECT_TRUE(n == 1 || n == 3) << n;
                } else {
                    EXPECT_EQ(n, 2);
                }
            }
        }
    }
}

// A length written ahead as a placeholder and patched once the rest is out:
// the patch lands in place, later writes still append, and a failed patch
// fails the save like any failed write.
TEST(AtomicFileFaults, PatchesLandInPlaceAndTheirFailureFailsTheSave) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.bin";
    for (int failingCall = 0; failingCall <= 5; ++failingCall) {
        SCOPED_TRACE(testing::Message() << "failing write call " << failingCall);
        spit(target, "old content");
        FailingFileSystem failing(FailingFileSystem::Op::Write, failingCall, ENOSPC);
        WriteResult result;
        {
            platform::ScopedFileSystem scope(failing);
            platform::AtomicWriter writer(target);
            ASSERT_EQ(writer.open(), WriteResult::Ok);
            writer.write("head----", 8);
            writer.write("body", 4);
            writer.writeAt(4, "LEN!", 4);
            writer.write("tail", 4);
            result = writer.commit();
        }
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"doc.bin"});
        if (failingCall == 0 || failingCall == 5) {
            EXPECT_FALSE(failing.fired());
            EXPECT_EQ(result, WriteResult::Ok);
            EXPECT_EQ(slurp(target), "headLEN!bodytail");
        } else {
            EXPECT_EQ(result, WriteResult::WriteFailed);
            EXPECT_EQ(slurp(target), "old content");
        }
    }
}

TEST(AtomicFileFaults, ThePrivateFileIsNeverExposedAndTheFolderIsSynced) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "secret.tsl";
    spit(target, "password");
    ::chmod(target.c_str(), 0600);
    Watching watching;
    {
        platform::ScopedFileSystem scope(watching);
        ASSERT_EQ(platform::writeFileAtomically(target, "new password", 12), WriteResult::Ok);
    }
    EXPECT_EQ(watching.modesWhileWriting, std::set<mode_t>{0600});
    EXPECT_TRUE(watching.syncedFolder);
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicFileFaults, ACopyThatNeedNotLastIsReplacedWholeWithoutSyncs) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "report.doc";
    spit(target, "old copy");
    Watching watching;
    {
        platform::ScopedFileSystem scope(watching);
        ASSERT_EQ(platform::writeFileAtomically(target, "new copy!", 9, platform::AtomicOptions{false, false, false}),
                  WriteResult::Ok);
        EXPECT_EQ(watching.syncs, 0);
        ASSERT_EQ(platform::writeFileAtomically(target, "durable", 7), WriteResult::Ok);
        EXPECT_EQ(watching.syncs, 2);  // the file, then its folder
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"report.doc"});
    // A failing write still keeps the old content and leaves no temporary.
    platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Write, 1, ENOSPC);
    {
        platform::ScopedFileSystem scope(failing);
        EXPECT_EQ(platform::writeFileAtomically(target, "lost", 4, platform::AtomicOptions{false, false, false}),
                  WriteResult::WriteFailed);
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"report.doc"});
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "durable");
}

// Where no lock can be taken (a network mount without its lock service, a
// file system without flock), a save is no lost race: it writes unmarked,
// the same bytes with the same mode as where locks work, and leaves
// nothing. A sweep there cannot tell a killed save's temporary from a live
// one, so it leaves it.
TEST(AtomicFileFaults, WhereLocksAreRefusedTheSaveIsThatOfARunWithLocks) {
    const std::string content(100 * 1024, 'c');
    const std::string stale = "doc.bin.~2147483646-0.tmp";
    const auto save = [&](const fs::path& target) {
        spit(target, "old content");
        ::chmod(target.c_str(), 0640);
        spit(target.parent_path() / stale, "partial");
        platform::AtomicWriter writer(target);
        EXPECT_EQ(writer.open(), WriteResult::Ok);
        writer.write(content.data(), 1000);
        writer.writeAt(0, "head", 4);
        writer.write(content.data() + 1000, content.size() - 1000);
        return writer.commit();
    };
    testing_support::TempFolder withLocks;
    ASSERT_EQ(save(withLocks.path() / "doc.bin"), WriteResult::Ok);
    EXPECT_EQ(names(withLocks.path()), std::set<std::string>{"doc.bin"});
    for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL, ENOSYS, EBADF}) {
        SCOPED_TRACE(std::strerror(error));
        testing_support::TempFolder dir;
        const fs::path target = dir.path() / "doc.bin";
        FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, error);
        {
            platform::ScopedFileSystem scope(refusing);
            ASSERT_EQ(save(target), WriteResult::Ok);
        }
        EXPECT_TRUE(refusing.fired());
        EXPECT_EQ(slurp(target), slurp(withLocks.path() / "doc.bin"));
        struct stat st {};
        ::stat(target.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"doc.bin", stale}));
    }
}

// The folder is looked through once, at its first save; what was found for
// another name is removed when that name is saved.
TEST(AtomicFileFaults, StaleTemporariesOfEachNameGoWhenThatNameIsSaved) {
    testing_support::TempFolder dir;
    const std::string dead = "2147483646";
    const std::string staleA = "a.bin.~" + dead + "-1.tmp";
    const std::string staleB = "b.bin.~" + dead + "-2.tmp";
    const std::string staleDotted = "c.~x.bin.~" + dead + "-3.tmp";
    for (const auto& name : {staleA, staleB, staleDotted}) spit(dir.path() / name, "partial");
    ASSERT_EQ(platform::writeFileAtomically(dir.path() / "a.bin", "a", 1), WriteResult::Ok);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"a.bin", staleB, staleDotted}));
    ASSERT_EQ(platform::writeFileAtomically(dir.path() / "b.bin", "b", 1), WriteResult::Ok);
    ASSERT_EQ(platform::writeFileAtomically(dir.path() / "c.~x.bin", "c", 1), WriteResult::Ok);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"a.bin", "b.bin", "c.~x.bin"}));
}

// A temporary named after the whole of a long name would pass the 255-byte
// limit; such a name is still saved, and its stale temporaries still go.
TEST(AtomicFileFaults, ANameUpToTheLimitIsSavedAndItsStaleTemporariesGo) {
    for (const std::size_t length : {200u, 201u, 240u, 255u}) {
        testing_support::TempFolder dir;
        const std::string name(length, 'n');
        const std::string stale = name.substr(0, 200) + ".~" + std::string("2147483646-1.tmp");
        spit(dir.path() / stale, "partial");
        ASSERT_EQ(platform::writeFileAtomically(dir.path() / name, "new", 3), WriteResult::Ok) << length;
        EXPECT_EQ(names(dir.path()), std::set<std::string>{name}) << length;
        EXPECT_EQ(slurp(dir.path() / name), "new") << length;
    }
    // One byte more is no name at all: refused at open, before anything is
    // written.
    testing_support::TempFolder dir;
    EXPECT_EQ(platform::writeFileAtomically(dir.path() / std::string(256, 'n'), "new", 3), WriteResult::OpenFailed);
    EXPECT_TRUE(names(dir.path()).empty());
    platform::AtomicWriter writer(dir.path() / std::string(256, 'n'));
    errno = 0;
    EXPECT_EQ(writer.open(), WriteResult::OpenFailed);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(writer.folder(), -1);
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST(AtomicFileFaults, ATargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
    testing_support::TempFolder dir;
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder");
    fs::create_symlink(pipe, dir.path() / "link");
    std::vector<fs::path> targets{pipe, dir.path() / "folder", dir.path() / "link"};
    // A copy of the null device; only a privileged process can make one.
    if (::mknod((dir.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back(dir.path() / "null");
    }
    const auto before = names(dir.path());
    for (const fs::path& target : targets) {
        for (const bool follow : {true, false}) {
            if (!follow && target == dir.path() / "link") {
                continue;  // replaced itself, as tested above
            }
            EXPECT_EQ(platform::writeFileAtomically(target, "x", 1, {.followLink = follow, .keepAttributes = follow}),
                      WriteResult::OpenFailed)
                << target;
        }
    }
    EXPECT_EQ(names(dir.path()), before);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
    if (targets.size() == 4) {
        EXPECT_TRUE(fs::is_character_file(dir.path() / "null"));
    }
}

TEST(AtomicFileFaults, LinksAndOwnership) {
    testing_support::TempFolder dir;
    // A hard link is split: the other name keeps the old content.
    const fs::path target = dir.path() / "doc.bin";
    spit(target, "old");
    fs::create_hard_link(target, dir.path() / "second");
    ASSERT_EQ(platform::writeFileAtomically(target, "new", 3), WriteResult::Ok);
    EXPECT_EQ(slurp(dir.path() / "second"), "old");
    EXPECT_EQ(slurp(target), "new");

    // A dangling link is replaced by the file.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    ASSERT_EQ(platform::writeFileAtomically(dir.path() / "dangling", "d", 1), WriteResult::Ok);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "dangling"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    // Without following, a link is replaced and its file left alone.
    fs::create_symlink(target, dir.path() / "link");
    ASSERT_EQ(platform::writeFileAtomically(dir.path() / "link", "l", 1, {.followLink = false, .keepAttributes = false}),
              WriteResult::Ok);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));

    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process can keep another owner";
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(platform::writeFileAtomically(target, "kept", 4), WriteResult::Ok);
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A link is followed only where the kernel's rule for links in shared
// folders would follow it, whatever the machine's setting: another user's
// link in a sticky, world-writable folder fails the save before anything is
// written, at any hop of a chain and as any folder on the way (a link to
// the victim's folder). Rows with another user need root.
TEST(AtomicFileFaults, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWould) {
    constexpr uid_t Other = 65534;
    struct Case {
        const char* what;
        mode_t folderMode;     // of the folder the link lies in
        bool otherOwnsLink;
        bool otherOwnsFolder;
        bool behindOwnLink;    // reached through the user's own link elsewhere
        bool dangling;         // the link names nothing
        bool followed;
        bool onTheWay = false;  // the link names the victim's folder, saved through
    };
    const Case cases[] = {
        {"another user's link in a sticky shared folder", 01777, true, false, false, false, false},
        {"the user's own link there", 01777, false, false, false, false, true},
        {"the folder owner's link there", 01777, true, true, false, false, true},
        {"another user's link in a shared folder that is not sticky", 0777, true, false, false, false, true},
        {"another user's link in a sticky folder others cannot write", 01755, true, false, false, false, true},
        {"the user's own link to another user's link in a sticky shared folder", 01777, true, false, true, false,
         false},
        {"the user's own link to the user's own link there", 01777, false, false, true, false, true},
        {"another user's dangling link in a sticky shared folder", 01777, true, false, false, true, false},
        {"another user's link to a folder on the way in a sticky shared folder", 01777, true, false, false, false,
         false, true},
        {"the user's own link to a folder there", 01777, false, false, false, false, true, true},
        {"the folder owner's link to a folder there", 01777, true, true, false, false, true, true},
        {"another user's link to a folder in a shared folder that is not sticky", 0777, true, false, false, false, true,
         true},
        {"the user's own link through another user's link to a folder in a sticky shared folder", 01777, true, false,
         true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.otherOwnsLink || c.otherOwnsFolder) && ::geteuid() != 0) {
            continue;  // only a privileged process can give a link to another user
        }
        testing_support::TempFolder dir;
        const fs::path victim = dir.path() / "precious.txt";
        spit(victim, "precious");
        const fs::path shared = dir.path() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        if (c.otherOwnsFolder) {
            ASSERT_EQ(::chown(shared.c_str(), Other, Other), 0);
        }
        const fs::path link = shared / (c.onTheWay ? "proj" : "proj.tsl");
        const fs::path pointsAt = c.dangling ? dir.path() / "made.txt" : c.onTheWay ? dir.path() : victim;
        fs::create_symlink(pointsAt, link);
        if (c.otherOwnsLink) {
            ASSERT_EQ(::lchown(link.c_str(), Other, Other), 0);
        }
        const fs::path through = c.onTheWay ? link / victim.filename() : link;
        const fs::path target = c.behindOwnLink ? dir.path() / "mine.tsl" : through;
        if (c.behindOwnLink) {
            fs::create_symlink(through, target);
        }
        const auto before = names(dir.path());
        const auto sharedBefore = names(shared);

        errno = 0;
        const WriteResult result = platform::writeFileAtomically(target, "new", 3);
        if (c.followed) {
            EXPECT_EQ(result, WriteResult::Ok);
            EXPECT_EQ(slurp(victim), "new");
        } else {
            EXPECT_EQ(result, WriteResult::OpenFailed);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(slurp(victim), "precious");
            EXPECT_EQ(names(dir.path()), before);
            EXPECT_FALSE(fs::exists(dir.path() / "made.txt"));
        }
        EXPECT_EQ(names(shared), sharedBefore);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), pointsAt);
    }
}

// A link whose body ends in '/' names a folder, or nothing the kernel
// would write to: the save fails and the link stays.
TEST(AtomicFileFaults, ALinkToAFolderWithATrailingSlashIsNotReplaced) {
    testing_support::TempFolder dir;
    fs::create_directory(dir.path() / "d");
    spit(dir.path() / "f", "file");
    for (const char* body : {"d/", "f/", "missing/"}) {
        SCOPED_TRACE(body);
        const fs::path link = dir.path() / "slash.tsl";
        fs::remove(link);
        fs::create_symlink(body, link);
        EXPECT_EQ(platform::writeFileAtomically(link, "new", 3), WriteResult::OpenFailed);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), body);
        EXPECT_TRUE(fs::is_empty(dir.path() / "d"));
        EXPECT_EQ(slurp(dir.path() / "f"), "file");
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d", "f", "slash.tsl"}));
    }
}

TEST(ReadFile, RefusesWhatIsNoRegularFileOrTooLargeBeforeReading) {
    testing_support::TempFolder dir;
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_EQ(platform::readFile(dir.path() / "missing", out), platform::ReadResult::NotFound);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(platform::readFile(dir.path(), out), platform::ReadResult::NotRegular);
    EXPECT_EQ(platform::readFile("/dev/zero", out, 1024), platform::ReadResult::NotRegular);
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::readFile(fifo, out), platform::ReadResult::NotRegular);  // does not block

    spit(dir.path() / "f", "0123456789");
    EXPECT_EQ(platform::readFile(dir.path() / "f", out, 9), platform::ReadResult::TooLarge);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(platform::readFile(dir.path() / "f", out, 10), platform::ReadResult::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
    ASSERT_EQ(platform::readFile(dir.path() / "f", out, 4, platform::Excess::Truncate), platform::ReadResult::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123");

    FailingFileSystem failRead(FailingFileSystem::Op::Read, 1, EIO);
    platform::ScopedFileSystem scope(failRead);
    EXPECT_EQ(platform::readFile(dir.path() / "f", out), platform::ReadResult::ReadFailed);
    EXPECT_TRUE(out.empty());
}

// A file read whole comes back at its size, without room behind it that
// the caller would keep; one that grows while it is read comes back with
// what it then holds, within the limit.
TEST(ReadFile, TakesWhatTheFileHoldsWhenItEnds) {
    // Appends to the file just before the first read.
    class Growing : public platform::FileSystem {
    public:
        Growing(fs::path file, std::string more) : m_file(std::move(file)), m_more(std::move(more)) {}
        ssize_t read(int fd, void* buffer, std::size_t count) override {
            if (!m_grown) {
                m_grown = true;
                std::ofstream(m_file, std::ios::binary | std::ios::app) << m_more;
            }
            return platform::FileSystem::read(fd, buffer, count);
        }

    private:
        fs::path m_file;
        std::string m_more;
        bool m_grown = false;
    };
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t grows;
        std::size_t limit;
        platform::Excess excess;
        platform::ReadResult result;
        std::size_t got;
    };
    const Case cases[] = {
        {"unchanged", 100'000, 0, 1'000'000, platform::Excess::Refuse, platform::ReadResult::Ok, 100'000},
        {"empty", 0, 0, 1'000'000, platform::Excess::Refuse, platform::ReadResult::Ok, 0},
        {"grows a little", 100'000, 10, 1'000'000, platform::Excess::Refuse, platform::ReadResult::Ok, 100'010},
        {"grows a lot", 100'000, 300'000, 1'000'000, platform::Excess::Refuse, platform::ReadResult::Ok, 400'000},
        {"grows to the limit", 100'000, 10, 100'010, platform::Excess::Refuse, platform::ReadResult::Ok, 100'010},
        {"grows past the limit", 100'000, 11, 100'010, platform::Excess::Refuse, platform::ReadResult::TooLarge, 0},
        {"grows past the limit, cut", 100'000, 5'000, 100'010, platform::Excess::Truncate, platform::ReadResult::Ok,
         100'010},
    };
    testing_support::TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / "f";
        std::string content(c.size + c.grows, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>('a' + i % 23);
        }
        spit(file, content.substr(0, c.size));
        Growing growing(file, content.substr(c.size));
        platform::ScopedFileSystem scope(growing);
        std::vector<std::uint8_t> out{1};
        EXPECT_EQ(platform::readFile(file, out, c.limit, c.excess), c.result);
        EXPECT_EQ(out.size(), c.got);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin()));
        if (c.grows == 0) {
            EXPECT_EQ(out.capacity(), out.size());
        }
    }
}

namespace {

// Records the mode each file is created with.
class WatchingCreation : public platform::FileSystem {
public:
    int openat(int folderFd, const char* name, int flags, mode_t mode) override {
        if ((flags & O_CREAT) != 0) {
            created.push_back(mode);
        }
        return FileSystem::openat(folderFd, name, flags, mode);
    }
    std::vector<mode_t> created;
};

// A volume that keeps no modes: fchmod fails with the error, and every file
// reports the mode it was created with.
class RefusingModes : public platform::FileSystem {
public:
    explicit RefusingModes(int error) : m_error(error) {}
    int fchmod(int, mode_t) override {
        errno = m_error;
        return -1;
    }

private:
    int m_error;
};

}  // namespace

// An existing file's temporary is made private (0600) whatever the old
// mode, and only then given it; a new file is made 0666 less the umask.
TEST(AtomicFileFaults, AnExistingFilesTemporaryIsCreatedPrivate) {
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.tsl";
    for (const mode_t old : {0600, 0640, 0644, 0664, 0666, 0755}) {
        spit(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), old), 0);
        WatchingCreation watching;
        {
            platform::ScopedFileSystem scope(watching);
            ASSERT_EQ(platform::writeFileAtomically(target, "new", 3), WriteResult::Ok) << old;
        }
        EXPECT_EQ(watching.created, std::vector<mode_t>{0600}) << old;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, old);
    }
    fs::remove(target);
    WatchingCreation watching;
    {
        platform::ScopedFileSystem scope(watching);
        ASSERT_EQ(platform::writeFileAtomically(target, "new", 3), WriteResult::Ok);
    }
    EXPECT_EQ(watching.created, std::vector<mode_t>{0666});
}

// Where the volume cannot store a mode (fchmod refused with ENOSYS or EPERM,
// as FUSE FAT does), a save goes on when the volume already reports the old
// file's mode; otherwise it is refused, says why, and keeps the old file.
TEST(AtomicFileFaults, AVolumeWithoutModesSavesWhereItReportsTheOldMode) {
    struct Row {
        mode_t old;
        int error;
        bool saved;
        platform::Refusal refusal;
    };
    for (const Row& row : {Row{0600, ENOSYS, true, platform::Refusal::None},
                           Row{0600, EPERM, true, platform::Refusal::None},
                           Row{0644, ENOSYS, false, platform::Refusal::ModeNotKept},
                           Row{0600, EIO, false, platform::Refusal::Other}}) {
        const std::string context = std::to_string(row.old) + " " + std::strerror(row.error);
        testing_support::TempFolder dir;
        const fs::path target = dir.path() / "doc.tsl";
        spit(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), row.old), 0);
        RefusingModes volume(row.error);
        WriteResult result;
        platform::Refusal refusal = platform::Refusal::None;
        {
            platform::ScopedFileSystem scope(volume);
            result = platform::writeFileAtomically(target, "new", 3, {}, &refusal);
        }
        EXPECT_EQ(result, row.saved ? WriteResult::Ok : WriteResult::OpenFailed) << context;
        EXPECT_EQ(refusal, row.refusal) << context;
        EXPECT_EQ(slurp(target), row.saved ? "new" : "old") << context;
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"doc.tsl"}) << context;
        if (row.refusal == platform::Refusal::ModeNotKept) {
            const std::string line = platform::refusalLine(target, refusal, row.error);
            EXPECT_NE(line.find(target.string()), std::string::npos) << line;
            EXPECT_NE(line.find("cannot store the file's mode"), std::string::npos) << line;
        }
    }
}

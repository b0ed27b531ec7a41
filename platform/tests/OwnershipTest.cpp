#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Ownership.h"
#include "platform/RunFolder.h"
#include "platform/tests/SweepTestSupport.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::Claim;
using platform::FailingFileSystem;
using platform::OwnedKind;

TEST(Ownership, OnlyWhatNobodyHoldsIsRemovedAndOnlyOfItsKind) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    testing_support::writeText(file, "x");
    fs::create_directories(folder / "inner");
    testing_support::writeText(folder / "inner" / "y", "y");
    fs::create_symlink(file, dir.path() / "link");
    fs::create_directory_symlink(folder, dir.path() / "folder link");

    {
        HeldElsewhere fileOwner(file);
        HeldElsewhere folderOwner(folder);
        EXPECT_FALSE(platform::isUnowned(file, OwnedKind::File));
        EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::File));
        EXPECT_FALSE(platform::removeUnowned(folder, OwnedKind::Folder));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(folder / "inner" / "y"));
    }
    // Neither links nor the other kind.
    for (const char* name : {"link", "folder link"}) {
        EXPECT_FALSE(platform::removeUnowned(dir.path() / name, OwnedKind::File)) << name;
        EXPECT_FALSE(platform::removeUnowned(dir.path() / name, OwnedKind::Folder)) << name;
    }
    EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::Folder));
    EXPECT_FALSE(platform::removeUnowned(folder, OwnedKind::File));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file", "folder", "link", "folder link"}));

    EXPECT_TRUE(platform::isUnowned(file, OwnedKind::File));
    EXPECT_TRUE(platform::removeUnowned(file, OwnedKind::File));
    EXPECT_TRUE(platform::removeUnowned(folder, OwnedKind::Folder));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"link", "folder link"}));
}

// An owner that marks what a sweep has just removed learns so and makes
// another; what it marked in time is kept from every sweep.
TEST(Ownership, AClaimFailsForWhatASweepTookFirst) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "made";
    testing_support::writeText(file, "x");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(platform::removeUnowned(file, OwnedKind::File));
    EXPECT_EQ(platform::claimOwnership(fd, file), Claim::Gone);
    ::close(fd);

    testing_support::writeText(file, "x");
    const int owner = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(platform::claimOwnership(owner, file), Claim::Claimed);
    EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::File));
    ::close(owner);
    EXPECT_TRUE(platform::removeUnowned(file, OwnedKind::File));
}

// A file system that refuses locks (no lock service, no support, a call it
// does not know) loses no race: the owner goes on unmarked, and a sweep on
// it cannot lock the object either, so it leaves it alone.
TEST(Ownership, AMarkThatCannotBeTakenIsNoLostRace) {
    for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL, ENOSYS, EBADF}) {
        SCOPED_TRACE(std::strerror(error));
        testing_support::TempFolder dir;
        const fs::path file = dir.path() / "made";
        const fs::path folder = dir.path() / "folder";
        testing_support::writeText(file, "x");
        fs::create_directory(folder);
        FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, error);
        const platform::ScopedFileSystem scope(refusing);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(platform::claimOwnership(fd, file), Claim::Unmarked);
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int markFd = -1;
        EXPECT_EQ(platform::claimFolderOwnership(folderFd, folder, markFd), Claim::Unmarked);
        EXPECT_EQ(markFd, -1);
        EXPECT_FALSE(platform::removeUnowned(file, OwnedKind::File));
        EXPECT_FALSE(platform::removeUnowned(folder, OwnedKind::Folder));
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"made", "folder"}));
        EXPECT_TRUE(fs::is_empty(folder)) << "no mark file is left";
        // Removed, it is gone all the same.
        fs::remove(file);
        EXPECT_EQ(platform::claimOwnership(fd, file), Claim::Gone);
        ::close(fd);
        ::close(folderFd);
    }
}

namespace {

// A file system that carries out an exclusive flock as a byte-range lock,
// as NFS does: only a descriptor open for writing takes it, so never a
// folder's.
class ByteRangeLocks : public platform::FileSystem {
public:
    int flock(int fd, int operation) override {
        if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        return FileSystem::flock(fd, operation);
    }
};

}  // namespace

// There a folder's mark is the lock of a file inside it: a live run's
// folder stays, an ended run's goes, and one that shows no mark stays.
TEST(Ownership, WhereOnlyWritableDescriptorsLockAFolderIsMarkedByAFileInIt) {
    testing_support::TempFolder base;
    ByteRangeLocks byteRange;
    const platform::ScopedFileSystem scope(byteRange);
    const fs::path ended = base.path() / "run-2147483646-aB3xYz";
    const fs::path unknown = base.path() / "run-2147483645-Qw12er";
    const fs::path live = base.path() / "run-2147483644-Zx98ty";
    for (const fs::path& folder : {ended, unknown, live}) {
        fs::create_directories(folder);
    }
    testing_support::writeText(ended / platform::FolderMarkName, "");
    testing_support::writeText(live / platform::FolderMarkName, "");
    HeldElsewhere owner(live / platform::FolderMarkName);

    const fs::path run = platform::runFolder(base.path());
    ASSERT_FALSE(run.empty());
    EXPECT_TRUE(platform::runFolderMarked(base.path()));
    EXPECT_EQ(namesIn(run), std::set<std::string>{platform::FolderMarkName});
    EXPECT_FALSE(platform::removeUnowned(run, OwnedKind::Folder)) << "held while the process lives";
    EXPECT_EQ(namesIn(base.path()), (std::set<std::string>{unknown.filename().string(), live.filename().string(),
                                                         run.filename().string()}));
    platform::removeRunFolders();
    EXPECT_FALSE(fs::exists(run));

    // A file is opened for writing to be tested, so a stale one goes.
    const fs::path stale = base.path() / "doc.txt.~2147483646-0.tmp";
    testing_support::writeText(stale, "partial");
    EXPECT_TRUE(platform::removeUnowned(stale, OwnedKind::File));
}

// NFS keeps a file removed while it is open under another name until it is
// closed, and so the folder holding it: the run lets go of its mark before
// the mark file goes, and its folder goes whole.
TEST(Ownership, ARunLetsGoOfItsMarkFileBeforeRemovingIt) {
    testing_support::TempFolder base;
    ByteRangeLocks byteRange;
    const platform::ScopedFileSystem scope(byteRange);
    const fs::path run = platform::runFolder(base.path());
    ASSERT_FALSE(run.empty());
    ASSERT_EQ(namesIn(run), std::set<std::string>{platform::FolderMarkName});
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (run / platform::FolderMarkName).c_str(), IN_CLOSE_WRITE | IN_ATTRIB), 0);
    platform::removeRunFolders();
    EXPECT_FALSE(fs::exists(run));
    // The first event on the mark: its last close, or its link count falling.
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_GT(n, 0);
    EXPECT_EQ(reinterpret_cast<const inotify_event*>(events)->mask & (IN_CLOSE_WRITE | IN_ATTRIB), IN_CLOSE_WRITE);
}

TEST(RunFolder, IsMadeOnceHeldAndRemoved) {
    EXPECT_FALSE(platform::runFolderMarked("/nonexistent"));
    testing_support::TempFolder base;
    EXPECT_EQ(platform::madeRunFolder(base.path()), fs::path());
    const fs::path run = platform::runFolder(base.path());
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.parent_path(), base.path());
    EXPECT_TRUE(run.filename().string().starts_with("run-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(platform::runFolder(base.path()), run);
    EXPECT_EQ(platform::madeRunFolder(base.path()), run);
    EXPECT_FALSE(platform::removeUnowned(run, OwnedKind::Folder)) << "held while the process lives";
    EXPECT_TRUE(platform::runFolderMarked(base.path()));
    EXPECT_TRUE(fs::is_empty(run)) << "marked by its own lock";
    testing_support::writeText(run / "copy.txt", "x");

    platform::removeRunFolders();
    EXPECT_FALSE(fs::exists(run));
    EXPECT_EQ(platform::madeRunFolder(base.path()), fs::path());
    // Needed again, a new one.
    const fs::path again = platform::runFolder(base.path());
    EXPECT_TRUE(fs::is_directory(again));
    platform::removeRunFolders();
}

// The first run folder below a base takes the folders nobody holds with
// it; a live run's, whatever its process id, and other names stay.
TEST(RunFolder, TheFirstUseRemovesTheFoldersNobodyHolds) {
    testing_support::TempFolder base;
    const fs::path ended = base.path() / "run-2147483646-aB3xYz";
    const fs::path live = base.path() / "run-2147483645-Qw12er";
    fs::create_directories(ended / "TSXabcdef");
    testing_support::writeText(ended / "TSXabcdef" / "project.tsl", "partial");
    fs::create_directories(live);
    for (const char* other : {"run-12-abc", "run-x-abcdef", "TSXabcdef", "run-1-"}) {
        fs::create_directories(base.path() / other);
    }
    testing_support::writeText(base.path() / "run-7-abcdef", "a file of that name");
    HeldElsewhere owner(live);
    const fs::path run = platform::runFolder(base.path());
    EXPECT_EQ(namesIn(base.path()), (std::set<std::string>{live.filename().string(), run.filename().string(),
                                                         "run-12-abc", "run-x-abcdef", "TSXabcdef", "run-1-",
                                                         "run-7-abcdef"}));
    platform::removeRunFolders();
}

// Where no lock can be taken the run still gets a folder of its own, made
// and removed as anywhere, and a sweep there leaves every run's folder.
TEST(RunFolder, WhereLocksAreRefusedARunFolderIsStillPrivate) {
    testing_support::TempFolder base;
    const fs::path other = base.path() / "run-2147483646-aB3xYz";
    fs::create_directories(other);
    FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, ENOLCK);
    const platform::ScopedFileSystem scope(refusing);
    const fs::path run = platform::runFolder(base.path());
    ASSERT_FALSE(run.empty()) << "not the shared folder";
    EXPECT_EQ(run.parent_path(), base.path());
    EXPECT_FALSE(platform::runFolderMarked(base.path()));
    struct stat st {};
    ASSERT_EQ(::lstat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(namesIn(run).size(), 1u) << "its owner's note alone";
    EXPECT_EQ(platform::runFolder(base.path()), run);
    EXPECT_EQ(namesIn(base.path()), (std::set<std::string>{other.filename().string(), run.filename().string()}));
    platform::removeRunFolders();
    EXPECT_EQ(namesIn(base.path()), std::set<std::string>{other.filename().string()});
}

namespace {

// Another process that makes its run folder below base where its locks are
// refused, and lives until ended: as a run on a network mount without its
// lock service beside runs whose locks work.
class UnmarkedRunElsewhere {
public:
    explicit UnmarkedRunElsewhere(const fs::path& base)
        : m_run([&base](const testing_support::ForkedChild::Report& report) {
              FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, ENOLCK);
              const platform::ScopedFileSystem scope(refusing);
              report(platform::runFolder(base).string() + "\n");
              for (;;) {
                  ::pause();
              }
          }) {
        EXPECT_TRUE(m_run.awaitReport("\n"));
        const std::string& made = m_run.reported();
        m_folder = made.substr(0, made.find('\n'));
    }

    const fs::path& folder() const { return m_folder; }
    // Killed: nothing of its own is removed.
    void end() { m_run.finish(std::chrono::milliseconds(0)); }

private:
    testing_support::ForkedChild m_run;
    fs::path m_folder;
};

}  // namespace

// A run that could not mark its folder keeps it from every other run's
// sweep, whether that run's locks work or not, while it lives; once its
// process is gone the next run takes it. A folder whose owner cannot be
// told is left.
TEST(RunFolder, AnUnmarkedRunFolderGoesOnlyWithItsProcess) {
    struct Case {
        const char* what;
        bool sweeperLocks;
        bool ownerEnded;
        bool noteRemoved;
        bool taken;
    };
    const Case cases[] = {
        {"live owner, sweep with locks", true, false, false, false},
        {"live owner, sweep without locks", false, false, false, false},
        {"ended owner, sweep with locks", true, true, false, true},
        {"ended owner, sweep without locks", false, true, false, true},
        {"ended owner without its note", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder base;
        UnmarkedRunElsewhere owner(base.path());
        ASSERT_FALSE(owner.folder().empty());
        ASSERT_TRUE(fs::is_directory(owner.folder()));
        testing_support::writeText(owner.folder() / "0___Wiring.csv", "a document");
        if (c.noteRemoved) {
            for (const std::string& name : namesIn(owner.folder())) {
                if (name.starts_with(".owner")) {
                    fs::remove(owner.folder() / name);
                }
            }
        }
        if (c.ownerEnded) {
            owner.end();
        }
        FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, ENOLCK);
        std::optional<platform::ScopedFileSystem> scope;
        if (!c.sweeperLocks) {
            scope.emplace(refusing);
        }
        const fs::path run = platform::runFolder(base.path());
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(platform::runFolderMarked(base.path()), c.sweeperLocks);
        EXPECT_EQ(fs::exists(owner.folder() / "0___Wiring.csv"), !c.taken);
        platform::removeRunFolders();
    }
}

// A file-system call refused while a run folder is made or a folder swept:
// what was made for it goes again, and the failure is reported (no folder,
// or not removed), never a folder half made or half swept taken as done.
TEST(RunFolder, ARefusedCallLeavesNothingBehindAndFails) {
    using Op = FailingFileSystem::Op;
    struct Case {
        const char* what;
        Op op;
        int n;
        bool made;
    };
    const Case cases[] = {
        {"the new folder's open, once", Op::Open, 1, true},
        {"every open", Op::Open, FailingFileSystem::EveryCall, false},
        {"every mkdtemp", Op::Mkdtemp, FailingFileSystem::EveryCall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempFolder base;
        FailingFileSystem failing(c.op, c.n, EMFILE);
        fs::path run;
        {
            const platform::ScopedFileSystem scope(failing);
            run = platform::runFolder(base.path());
        }
        EXPECT_TRUE(failing.fired());
        EXPECT_EQ(!run.empty(), c.made);
        EXPECT_EQ(namesIn(base.path()),
                  c.made ? std::set<std::string>{run.filename().string()} : std::set<std::string>{});
        platform::removeRunFolders();
    }

    testing_support::TempFolder base;
    const fs::path ended = base.path() / "run-2147483646-aB3xYz";
    fs::create_directories(ended / "TSXabcdef");
    testing_support::writeText(ended / "TSXabcdef" / "project.tsl", "partial");
    for (const Op op : {Op::Unlink, Op::Rmdir}) {
        FailingFileSystem failing(op, 1, EIO);
        const platform::ScopedFileSystem scope(failing);
        EXPECT_FALSE(platform::removeUnowned(ended, OwnedKind::Folder));
        EXPECT_TRUE(failing.fired());
    }
    EXPECT_TRUE(platform::removeUnowned(ended, OwnedKind::Folder));
    EXPECT_FALSE(fs::exists(ended));
}

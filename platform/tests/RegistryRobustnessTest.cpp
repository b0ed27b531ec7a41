/*
 * Tests the registry against store files that are damaged, hostile, shared or impossible to save.
 * A test puts text straight into the store file or swaps in a file system that fails or counts
 * calls, then uses the ordinary key functions and compares both their status and the bytes left on
 * disk. The swapped file systems last only for a block, so checks after it see the real one again.
 * Much rests on the registry answering from memory while the file is unchanged, so tests that need
 * a read change the file first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

using namespace platform::registry;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the reads of files.
class CountingFileSystem : public platform::FileSystem {
public:
    // Counted before the real call, so a read that fails counts too.
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        ++reads;
        return FileSystem::read(fd, buffer, count);
    }
    int reads = 0;
};

class RegistryRobustness : public ::testing::Test {
protected:
    // Changes the store behind the registry's back, as an editor would. The folder is made first
    // because a test may call this before the registry has created anything; the stream closes
    // within the statement, so the next call finds the whole text.
    void write(const std::string& text) {
        fs::create_directories(settings.path());
        std::ofstream(storeFile(Root::CurrentUser), std::ios::binary) << text;
    }
    testing_support::TempSettings settings;
    const Key hkcu = Key::root(Root::CurrentUser);
};

}  // namespace

TEST_F(RegistryRobustness, AFileThatCannotBeReadIsNeverOverwritten) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Tool", key), Status::Ok);
    ASSERT_EQ(setString(key, "kept", "value"), Status::Ok);
    const std::string before = slurp(storeFile(Root::CurrentUser));

    {
        // Fails every read of the file, as an unreadable file would.
        platform::FailingFileSystem failRead(platform::FailingFileSystem::Op::Read, 1, EACCES);
        platform::ScopedFileSystem scope(failRead);
        // Appending nothing keeps the bytes the same for the comparison below. Without the new
        // time the registry could answer from memory and the failing read would never be reached.
        std::ofstream(storeFile(Root::CurrentUser), std::ios::app) << "";  // a new time stamp: read anew
        ::utimensat(AT_FDCWD, storeFile(Root::CurrentUser).c_str(), nullptr, 0);
        EXPECT_EQ(setString(key, "other", "x"), Status::IoError);
        // Shows that the IoError came from the injected failure and not from some other cause.
        EXPECT_TRUE(failRead.fired());
    }
    EXPECT_EQ(slurp(storeFile(Root::CurrentUser)), before);
    EXPECT_EQ(readString(key, "kept"), "value");

    // Something that is no file at all is refused the same way.
    fs::remove(storeFile(Root::CurrentUser));
    // A folder under the store's name can be neither read as a file nor taken for a missing store,
    // which would invite a new one.
    fs::create_directory(storeFile(Root::CurrentUser));
    EXPECT_EQ(setString(key, "other", "x"), Status::IoError);
    EXPECT_EQ(openKey(hkcu, "Software", key), Status::IoError);
    EXPECT_TRUE(fs::is_directory(storeFile(Root::CurrentUser)));
}

// Each of the 16 processes sets 5 values under names of its own, such as v3-2. A process that
// saved from a stale copy would wipe out names another had just added, so one lost update shows as
// a missing value among the 80.
TEST_F(RegistryRobustness, ParallelProcessesLoseNoUpdate) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Shared", key), Status::Ok);
    constexpr int Writers = 16;
    const auto writers = testing_support::forkAtOnce(Writers, [&](int i, const auto& report) {
        bool ok = true;
        for (int round = 0; round < 5; ++round) {
            // The call stands before "&& ok", so the later rounds still run after a failure.
            ok = setDWord(key, "v" + std::to_string(i) + "-" + std::to_string(round), 1) == Status::Ok && ok;
        }
        report(ok ? "set" : "not set");
    });
    for (const testing_support::ForkedEnd& writer : writers) {
        EXPECT_EQ(writer.report, "set");
        EXPECT_EQ(writer.exitCode, 0) << "ended by signal " << writer.signal;
    }
    // The parent made the key before the fork and must now notice what its children saved.
    for (int i = 0; i < Writers; ++i) {
        for (int round = 0; round < 5; ++round) {
            EXPECT_EQ(readDWord(key, "v" + std::to_string(i) + "-" + std::to_string(round)), 1u) << i << " " << round;
        }
    }
}

TEST_F(RegistryRobustness, KeyDepthAndNameLengthAreBounded) {
    std::string deep;
    for (std::size_t i = 0; i < MaxKeyDepth; ++i) {
        deep += (i ? "\\" : "") + std::string("k");
    }
    Key key;
    ASSERT_EQ(createKey(hkcu, deep, key), Status::Ok);
    Key deeper;
    // Depth counts from the root, not from the key passed in: this path is one level long, but its
    // parent is already at MaxKeyDepth.
    EXPECT_EQ(createKey(key, "one-more", deeper), Status::InvalidArgument);
    EXPECT_EQ(createKey(hkcu, std::string(MaxKeyNameLength, 'n'), deeper), Status::Ok);
    EXPECT_EQ(createKey(hkcu, std::string(MaxKeyNameLength + 1, 'n'), deeper), Status::InvalidArgument);

    // A section far deeper costs memory by its length only, and stays in
    // the file as it was written.
    std::string huge = "[";
    // Gives 20000 letters and 19999 separators, 40001 characters with the brackets. Keeping a full
    // path for each level would take 20000 squared, or 400 million, characters.
    for (int i = 0; i < 20000; ++i) {
        huge += (i ? "\\" : "") + std::string("a");
    }
    huge += "]";
    write("; mine\n" + huge + "\n\"x\"=\"y\"\n[Software]\n");
    ASSERT_EQ(createKey(hkcu, "Software\\New", key), Status::Ok);
    const std::string after = slurp(storeFile(Root::CurrentUser));
    EXPECT_NE(after.find(huge + "\n\"x\"=\"y\"\n"), std::string::npos);
    // Below 80002 characters there is room for the long section once, not twice.
    EXPECT_LT(after.size(), 2 * huge.size());
}

TEST_F(RegistryRobustness, LinesNotUnderstoodAreKeptWhereTheyStand) {
    const std::string original =
        "; written by hand\n"
        "[Software\\Tool]\n"
        "\"Name\"=\"value\"\n"
        "\"Blob\"=hex:01,02,03\n"
        "@=\"default\"\n"
        "; a comment inside\n"
        "[Bad\\x\x01y]\n"
        "\"orphan\"=\"stays below its header\"\n"
        "[Software\\Other]\n"
        "\"n\"=dword:00000001\n";
    // The header holding the control character 0x01 is not understood, yet it must still end the
    // section above it, or "orphan" would become a value of Software\Tool.
    write(original);
    Key tool;
    ASSERT_EQ(openKey(hkcu, "software\\tool", tool), Status::Ok);
    ASSERT_EQ(setString(tool, "Added", "new"), Status::Ok);
    const std::string once = slurp(storeFile(Root::CurrentUser));
    // The last entry spans two lines, to show that the orphan still directly follows its own
    // header.
    for (const char* line : {"; written by hand\n", "\"Blob\"=hex:01,02,03\n", "@=\"default\"\n",
                             "; a comment inside\n", "[Bad\\x\x01y]\n\"orphan\"=\"stays below its header\"\n"}) {
        EXPECT_NE(once.find(line), std::string::npos) << line << "\n" << once;
    }
    EXPECT_EQ(readString(tool, "Added"), "new");
    EXPECT_EQ(readString(tool, "orphan"), std::nullopt);
    Key other;
    ASSERT_EQ(openKey(hkcu, "Software\\Other", other), Status::Ok);
    EXPECT_EQ(readDWord(other, "n"), 1u);

    // A second change neither repeats nor moves anything.
    ASSERT_EQ(deleteValue(tool, "Added"), Status::Ok);
    ASSERT_EQ(setString(tool, "Added", "new"), Status::Ok);
    // Equal bytes mean that "Added" returned to the same place and no kept line was doubled.
    EXPECT_EQ(slurp(storeFile(Root::CurrentUser)), once);
    // This section directly follows the one not understood, so removing it must stop short of its
    // neighbour's lines.
    ASSERT_EQ(deleteKey(hkcu, "Software\\Other"), Status::Ok);
    EXPECT_NE(slurp(storeFile(Root::CurrentUser)).find("[Bad\\x\x01y]\n\"orphan\""), std::string::npos);
}

TEST_F(RegistryRobustness, TheFileIsReadAgainOnlyWhenItChanged) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Tool", key), Status::Ok);
    ASSERT_EQ(setString(key, "a", "1"), Status::Ok);
    CountingFileSystem counting;
    {
        platform::ScopedFileSystem scope(counting);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(readString(key, "a"), "1");
        }
        // Not even the first of the 50 lookups reads: the registry's own save above does not count
        // as a change to the file.
        EXPECT_EQ(counting.reads, 0);

        // Another writer's change is seen at once.
        write("[Software\\Tool]\n\"a\"=\"2\"\n");
        EXPECT_EQ(readString(key, "a"), "2");
        EXPECT_GT(counting.reads, 0);
    }
}

// A section of one-letter key names makes a key for each two bytes: such a
// file would take a hundred times its size. A file may take memory in
// proportion to its size; beyond it is refused as one that cannot be read,
// and never overwritten.
TEST_F(RegistryRobustness, AFileCostingMoreMemoryThanItsSizeAllowsIsRefused) {
    // One section at the full permitted depth has to pass, so the memory limit must leave a small
    // file room for it.
    std::string deepest = "[a";
    for (std::size_t i = 1; i < MaxKeyDepth; ++i) {
        deepest += "\\a";
    }
    deepest += "]\n\"v\"=\"1\"\n";
    write("[Software\\Tool]\n\"kept\"=\"value\"\n" + deepest);
    Key key;
    ASSERT_EQ(openKey(hkcu, "Software\\Tool", key), Status::Ok);
    EXPECT_EQ(readString(key, "kept"), "value");

    std::string crafted;
    for (int n = 0; n < 200; ++n) {
        // The differing first names, k0 to k199, keep the sections from sharing any level, so they
        // ask for 200 times MaxKeyDepth keys.
        crafted += "[k" + std::to_string(n);
        for (std::size_t i = 1; i < MaxKeyDepth; ++i) {
            crafted += "\\a";
        }
        crafted += "]\n";
    }
    write("[Software\\Tool]\n\"kept\"=\"value\"\n" + crafted);
    EXPECT_EQ(openKey(hkcu, "Software\\Tool", key), Status::IoError);
    // Creating a key would save the file, so it must fail as well; the comparison below shows that
    // no byte was touched.
    EXPECT_EQ(createKey(hkcu, "Software\\Other", key), Status::IoError);
    EXPECT_EQ(slurp(storeFile(Root::CurrentUser)), "[Software\\Tool]\n\"kept\"=\"value\"\n" + crafted);
}

// A change that cannot be saved, or whose folder cannot be opened, fails
// and leaves the file as it was and the old value in the process too; a
// folder that cannot be opened is an error, never a root without settings.
TEST_F(RegistryRobustness, AChangeThatCannotBeSavedLeavesTheOldValue) {
    using Op = platform::FailingFileSystem::Op;
    constexpr int Every = platform::FailingFileSystem::EveryCall;
    struct Row {
        const char* name;
        std::optional<Op> op;  // the call that fails, every time
        int error;
        bool lockIsFolder;  // the lock file cannot be opened for writing
        // Whether openKey must fail too. Only a folder that cannot be opened stops reading; the
        // other failures concern the lock or the save.
        bool readFails;
    };
    const Row rows[] = {
        {"the folder cannot be opened", Op::Open, EIO, false, true},
        {"the lock file cannot be opened", std::nullopt, 0, true, false},
        {"the disk is full", Op::Write, ENOSPC, false, false},
        {"the sync fails", Op::Fsync, EIO, false, false},
        {"the rename fails", Op::Rename, EIO, false, false},
    };
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Tool", key), Status::Ok);
    ASSERT_EQ(setString(key, "kept", "value"), Status::Ok);
    const fs::path lock = storeFile(Root::CurrentUser).string() + ".lock";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = slurp(storeFile(Root::CurrentUser));
        if (row.lockIsFolder) {
            fs::remove(lock);
            // Opening a folder for writing fails even for root, whom file permissions would not
            // stop.
            fs::create_directory(lock);
        }
        {
            // For the row without an op this object is built but not installed: scope stays empty
            // and the real file system is used.
            platform::FailingFileSystem failing(row.op.value_or(Op::Open), Every, row.error);
            std::optional<platform::ScopedFileSystem> scope;
            if (row.op) {
                scope.emplace(failing);
            }
            // A handle of its own, so a failed open cannot disturb the key that the later calls
            // and rows use.
            Key again;
            EXPECT_EQ(openKey(hkcu, "Software\\Tool", again), row.readFails ? Status::IoError : Status::Ok);
            EXPECT_EQ(setString(key, "kept", "new"), Status::IoError);
        }
        if (row.lockIsFolder) {
            // Cleared away so that the following rows can have a lock file again and fail for
            // their own reason.
            fs::remove(lock);
        }
        EXPECT_EQ(slurp(storeFile(Root::CurrentUser)), before);
        // Guards against a value changed in memory before the save was known to have worked.
        EXPECT_EQ(readString(key, "kept"), "value");
    }
}

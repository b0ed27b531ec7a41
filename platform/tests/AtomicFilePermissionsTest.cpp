#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::WriteResult;

namespace {

// The user and group of the forked stranger (testsupport/ChildProcess.h),
// and groups it is no member of.
constexpr id_t Nobody = 65534;
constexpr gid_t Team = 4242;
constexpr gid_t OtherTeam = 4243;

std::string modeText(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        return "missing";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

// A folder below a fresh temporary one that the stranger may enter, of the
// owner, group and mode given.
fs::path sharedFolder(const testing_support::TempFolder& base, gid_t group, mode_t mode) {
    ::chmod(base.path().c_str(), 0755);
    const fs::path shared = base.path() / "shared";
    fs::create_directory(shared);
    EXPECT_EQ(::chown(shared.c_str(), 0, group), 0);
    EXPECT_EQ(::chmod(shared.c_str(), mode), 0);
    return shared;
}

// Saves the file as the stranger under the umask; reports the temporary's
// mode and owner while it is written (as the file will have them), then the
// result.
std::string saveAsStranger(const fs::path& target, mode_t mask) {
    testing_support::OtherUserChild stranger([&](const auto& report) {
        ::umask(mask);
        platform::AtomicWriter writer(target);
        if (writer.open() != WriteResult::Ok) {
            report("open failed, errno " + std::to_string(errno));
            return;
        }
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            if (entry.path().filename().string().find(".~") != std::string::npos) {
                report("while written " + modeText(entry.path()) + "; ");
            }
        }
        writer.write("new", 3);
        report(writer.commit() == WriteResult::Ok ? "saved" : "commit failed");
    });
    return stranger.finish();
}

}  // namespace

// In a setgid folder of a team the saver is no member of, the temporary
// takes the folder's group: the file keeps its own group and mode, or, where
// its group cannot be carried over, gives the folder's group nothing. The
// temporary is private while it is written.
TEST(AtomicFilePermissions, ASetgidFolderGetsNoAccessToTheSavedFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    struct Row {
        gid_t group;
        std::string after;
    };
    const std::string nobody = std::to_string(Nobody);
    for (const Row& row : {Row{Nobody, "0640 " + nobody + ":" + nobody},
                           Row{OtherTeam, "0600 " + nobody + ":" + std::to_string(Team)}}) {
        const testing_support::TempFolder base;
        const fs::path folder = sharedFolder(base, Team, 02777);
        const fs::path target = folder / "project.tsl";
        testing_support::writeText(target, "old");
        ASSERT_EQ(::chown(target.c_str(), Nobody, row.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        EXPECT_EQ(saveAsStranger(target, 022), "while written " + row.after + "; saved") << row.group;
        EXPECT_EQ(modeText(target), row.after) << row.group;
        EXPECT_EQ(testing_support::readText(target), "new");
    }
}

// Another user plants a file at the name the user saves to, in a folder
// both may write: the user's new file gets what a new file gets, within the
// planted mode, never writable by all, never setuid or setgid.
TEST(AtomicFilePermissions, APlantedFilesModeIsNotHandedOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    struct Row {
        mode_t planted;
        mode_t mask;
        mode_t after;
    };
    for (const Row& row : {Row{0666, 077, 0600}, Row{06777, 077, 0600}, Row{0666, 022, 0644},
                           Row{06777, 022, 0644}, Row{0640, 022, 0640}, Row{0662, 0, 0660}}) {
        const testing_support::TempFolder base;
        const fs::path folder = sharedFolder(base, Team, 02777);
        const fs::path target = folder / "out.tsl";
        testing_support::writeText(target, "planted");
        ASSERT_EQ(::chmod(target.c_str(), row.planted), 0);
        const std::string context = std::to_string(row.planted) + " under " + std::to_string(row.mask);
        char after[32];
        std::snprintf(after, sizeof after, "%04o %u:%u", static_cast<unsigned>(row.after),
                      static_cast<unsigned>(Nobody), static_cast<unsigned>(Team));
        EXPECT_EQ(saveAsStranger(target, row.mask), std::string("while written ") + after + "; saved") << context;
        EXPECT_EQ(modeText(target), after) << context;
    }
}

namespace {

// An access ACL as the kernel stores it: entries of tag, permissions, id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

std::string aclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes{2, 0, 0, 0};
    for (const AclEntry& e : entries) {
        for (const std::uint32_t value : {std::uint32_t(e.tag | (e.permissions << 16)), e.id}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
            }
        }
    }
    return bytes;
}

std::string accessAcl(const fs::path& file) {
    std::string bytes(1024, '\0');
    const ssize_t n = ::getxattr(file.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    return n < 0 ? std::string() : bytes.substr(0, static_cast<std::size_t>(n));
}

constexpr std::uint16_t UserObj = 0x01, User = 0x02, GroupObj = 0x04, Mask = 0x10, Other = 0x20;
constexpr std::uint32_t NoId = 0xFFFFFFFF;

}  // namespace

// A file shared read-only with one user by an ACL keeps that ACL, and its
// group keeps no access: the mask never becomes the group's bits.
TEST(AtomicFilePermissions, TheAccessAclIsKept) {
    const testing_support::TempFolder folder;
    const fs::path target = folder.path() / "shared.tsl";
    testing_support::writeText(target, "old");
    ::chmod(target.c_str(), 0600);
    const std::string acl = aclBytes({{UserObj, 6, NoId}, {User, 4, Nobody}, {GroupObj, 0, NoId}, {Mask, 4, NoId},
                                      {Other, 0, NoId}});
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 0777, 0640u);
    ASSERT_EQ(platform::writeFileAtomically(target, "new", 3), WriteResult::Ok);
    EXPECT_EQ(testing_support::readText(target), "new");
    EXPECT_EQ(accessAcl(target), acl);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Another user's private file that an ACL shares with the user read-write:
// saving it would hand it to the user and lock its owner out, so it is left
// as it was and the save fails.
TEST(AtomicFilePermissions, AnotherUsersFileSharedByAnAclIsNotTakenOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const testing_support::TempFolder base;
    const fs::path folder = sharedFolder(base, 0, 0777);
    const fs::path target = folder / "theirs.tsl";
    testing_support::writeText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string acl = aclBytes({{UserObj, 6, NoId}, {User, 6, Nobody}, {GroupObj, 0, NoId}, {Mask, 6, NoId},
                                      {Other, 0, NoId}});
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    const std::string before = modeText(target);
    EXPECT_EQ(saveAsStranger(target, 022), "open failed, errno " + std::to_string(EPERM));
    EXPECT_EQ(testing_support::readText(target), "old");
    EXPECT_EQ(modeText(target), before);
    EXPECT_EQ(accessAcl(target), acl);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++left;
    }
    EXPECT_EQ(left, 1u);
}

namespace {

// Puts another file at the target's name just as the writer makes its
// temporary, after it looked at the old file: a change made meanwhile.
class SwappingFileSystem : public platform::FileSystem {
public:
    SwappingFileSystem(fs::path replacement, fs::path target)
        : m_replacement(std::move(replacement)), m_target(std::move(target)) {}
    int openat(int folderFd, const char* name, int flags, mode_t mode) override {
        if ((flags & O_CREAT) != 0 && !m_swapped) {
            m_swapped = ::rename(m_replacement.c_str(), m_target.c_str()) == 0;
        }
        return platform::FileSystem::openat(folderFd, name, flags, mode);
    }
    bool swapped() const { return m_swapped; }

private:
    fs::path m_replacement;
    fs::path m_target;
    bool m_swapped = false;
};

}  // namespace

// The old file's owner, group, mode and ACL are taken from the file the
// save looked at: where the name names another file by the time they are
// carried over (one that shares itself with a stranger by an ACL, here),
// nothing of it is mixed into the saved file and the save fails as one
// whose file changed.
TEST(AtomicFilePermissions, AFileSwappedInMeanwhileFailsTheSave) {
    const testing_support::TempFolder folder;
    const fs::path target = folder.path() / "doc.tsl";
    const fs::path replacement = folder.path() / "swapped";
    testing_support::writeText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    testing_support::writeText(replacement, "swapped");
    ASSERT_EQ(::chmod(replacement.c_str(), 0600), 0);
    const std::string acl =
        aclBytes({{UserObj, 6, NoId}, {User, 6, Nobody}, {GroupObj, 0, NoId}, {Mask, 6, NoId}, {Other, 0, NoId}});
    const bool withAcl = ::setxattr(replacement.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    SwappingFileSystem swapping(replacement, target);
    WriteResult result;
    int error = 0;
    {
        platform::ScopedFileSystem scope(swapping);
        platform::AtomicWriter writer(target);
        result = writer.open();
        error = errno;
        if (result == WriteResult::Ok) {
            writer.write("new", 3);
            result = writer.commit();
        }
    }
    ASSERT_TRUE(swapping.swapped());
    EXPECT_EQ(result, WriteResult::OpenFailed);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(testing_support::readText(target), "swapped");
    if (withAcl) {
        EXPECT_EQ(accessAcl(target), acl);
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) {
        ++left;
    }
    EXPECT_EQ(left, 1u);
}

// A user saves into a folder it may write and enter but not read (0300, a
// drop box): the folder is only held as a place, its leftovers cannot be
// looked for, and the save still works, new or over its own file.
TEST(AtomicFilePermissions, ASaveIntoAFolderThatCannotBeReadWorks) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const testing_support::TempFolder base;
    ::chmod(base.path().c_str(), 0755);
    const fs::path drop = base.path() / "drop";
    fs::create_directory(drop);
    ASSERT_EQ(::chown(drop.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chmod(drop.c_str(), 0300), 0);
    testing_support::OtherUserChild stranger([&](const auto& report) {
        ::umask(022);
        for (const char* text : {"first", "second"}) {
            const WriteResult result = platform::writeFileAtomically(drop / "out.tsl", text, std::strlen(text));
            report(result == WriteResult::Ok ? "saved; " : "failed, errno " + std::to_string(errno) + "; ");
        }
    });
    EXPECT_EQ(stranger.finish(), "saved; saved; ");
    EXPECT_EQ(testing_support::readText(drop / "out.tsl"), "second");
    EXPECT_EQ(modeText(drop / "out.tsl"), "0644 " + std::to_string(Nobody) + ":" + std::to_string(Nobody));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(drop)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

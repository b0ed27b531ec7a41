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
std::string saveAsStranger(const fs::path& target, mode_t mask, platform::AtomicOptions options = {}) {
    testing_support::OtherUserChild stranger([&](const auto& report) {
        ::umask(mask);
        platform::AtomicWriter writer(target, options);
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
// planted mode, never writable by all, never setuid or setgid. (A file the
// user may not write is refused by the writer's check first: the rule of
// modes is tried here without it.)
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
        EXPECT_EQ(saveAsStranger(target, row.mask, {.checkWritable = false}),
                  std::string("while written ") + after + "; saved")
            << context;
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

namespace {

constexpr std::uint16_t Group = 0x08;

// Saves content to target as the account under the umask: "saved", or the
// line that tells why the save was refused.
std::string saveAsAccount(uid_t account, mode_t mask, const fs::path& target, const std::string& content) {
    testing_support::ForkedChild child([&](const auto& report) {
        if (!testing_support::becomeAccount(account, mask)) {
            report("cannot become " + std::to_string(account));
            return;
        }
        platform::AtomicWriter writer(target);
        if (writer.open() != WriteResult::Ok) {
            report("refused: " + platform::refusalLine(target, writer.refusal(), errno));
            return;
        }
        writer.write(content.data(), content.size());
        if (writer.commit() != WriteResult::Ok) {
            report("commit failed: " + platform::refusalLine(target, platform::Refusal::Other, errno));
            return;
        }
        report("saved");
    });
    return child.finish();
}

using testing_support::accessOfAccount;

// A team's folder: setgid, of the team's group, with the default ACL given
// (none when empty).
fs::path teamFolder(const testing_support::TempFolder& base, gid_t team, mode_t mode, const std::string& defaultAcl) {
    const fs::path folder = sharedFolder(base, team, mode);
    if (!defaultAcl.empty() &&
        ::setxattr(folder.c_str(), "system.posix_acl_default", defaultAcl.data(), defaultAcl.size(), 0) != 0) {
        return {};
    }
    return folder;
}

}  // namespace

// In a setgid team folder whose default ACL gives the group rw, two members
// take turns on one file under any umask: each save replaces it, the file
// becomes the saver's, and the other keeps read and write.
TEST(AtomicFilePermissions, TeamMembersTakeTurnsInAFolderWithADefaultAcl) {
    testing_support::Teammates members{};
    if (const std::string whyNot = testing_support::teamOrWhyNot(members); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const testing_support::Teammates* team = &members;
    const std::string teamDefault = aclBytes({{UserObj, 6, NoId}, {GroupObj, 6, NoId}, {Group, 6, team->group},
                                              {Mask, 6, NoId}, {Other, 0, NoId}});
    for (const auto& [firstMask, secondMask] : {std::pair<mode_t, mode_t>{002, 022}, {022, 002}, {077, 022}}) {
        const testing_support::TempFolder base;
        const fs::path folder = teamFolder(base, team->group, 02770, teamDefault);
        if (folder.empty()) {
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
        }
        const fs::path target = folder / "plant.tsl";
        int turn = 0;
        for (const auto& [member, mask] : {std::pair{team->first, firstMask}, std::pair{team->second, secondMask},
                                          std::pair{team->first, firstMask}}) {
            const std::string context = "turn " + std::to_string(++turn) + " under " + std::to_string(mask);
            const std::string content = "turn " + std::to_string(turn);
            EXPECT_EQ(saveAsAccount(member, mask, target, content), "saved") << context;
            EXPECT_EQ(testing_support::readText(target), content) << context;
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, member) << context;
            EXPECT_EQ(st.st_gid, team->group) << context;
            EXPECT_EQ(accessOfAccount(team->first, target), "rw") << context;
            EXPECT_EQ(accessOfAccount(team->second, target), "rw") << context;
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << context;
        }
    }
}

// In a sticky team folder only a file's owner may rename over it: another
// member's save fails at the rename, leaves the file and no temporary, and
// its line says the folder is sticky and what to do, not to check access.
TEST(AtomicFilePermissions, AStickyTeamFolderSaysWhyAnotherMembersSaveFails) {
    testing_support::Teammates members{};
    if (const std::string whyNot = testing_support::teamOrWhyNot(members); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const testing_support::TempFolder base;
    const fs::path folder = sharedFolder(base, members.group, 03770);
    const fs::path target = folder / "plan.tsl";
    ASSERT_EQ(saveAsAccount(members.first, 002, target, "first"), "saved");
    const std::string second = saveAsAccount(members.second, 002, target, "second");
    EXPECT_TRUE(second.starts_with("commit failed: " + target.string() + " belongs to ")) << second;
    EXPECT_NE(second.find("is sticky: only a file's owner may replace it there"), std::string::npos) << second;
    EXPECT_NE(second.find("Save under another name, or ask "), std::string::npos) << second;
    EXPECT_EQ(second.find("check that you may write"), std::string::npos) << second;
    EXPECT_EQ(testing_support::readText(target), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Another member's file is replaced only where its owner keeps the access
// they had; otherwise the save is refused with a line that says why and
// what to do, and the file stays as it was. A file shared by an entry that
// names the saver is never taken, nor one whose owner has no account.
TEST(AtomicFilePermissions, AnotherMembersFileIsReplacedOnlyWhereItsOwnerKeepsAccess) {
    testing_support::Teammates members{};
    if (const std::string whyNot = testing_support::teamOrWhyNot(members); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const testing_support::Teammates* team = &members;
    constexpr uid_t NoAccount = 4244;
    const std::string teamDefault = aclBytes({{UserObj, 6, NoId}, {GroupObj, 6, NoId}, {Group, 6, team->group},
                                              {Mask, 6, NoId}, {Other, 0, NoId}});
    struct Row {
        std::string name;
        mode_t folderMode;
        std::string folderDefault;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string acl;     // the old file's access ACL
        mode_t saverMask;
        std::string result;  // "saved", or a piece of the refusal line
        std::string after;   // mode, owner and group of the file afterwards
    };
    const std::string first = std::to_string(team->first);
    const std::string second = std::to_string(team->second);
    const std::string group = std::to_string(team->group);
    const std::vector<Row> rows = {
        {"group rw kept under umask 002", 02775, "", team->first, team->group, 0664, "", 002, "saved",
         "0664 " + second + ":" + group},
        {"umask 022 would take the group's write", 02775, "", team->first, team->group, 0664, "", 022,
         "who would lose access to it", "0664 " + first + ":" + group},
        {"umask 077 would lock the owner out", 02777, "", team->first, team->group, 0666, "", 077,
         "who would lose access to it", "0666 " + first + ":" + group},
        {"a teammate's file the group may not write", 02775, "", team->first, team->group, 0644, "", 002,
         "chmod g+w", "0644 " + first + ":" + group},
        {"shared by a named-group entry", 02770, teamDefault, team->first, 0, 0660,
         aclBytes({{UserObj, 6, NoId}, {GroupObj, 0, NoId}, {Group, 6, team->group}, {Mask, 6, NoId},
                   {Other, 0, NoId}}),
         022, "saved", "0660 " + second + ":" + group},
        {"shared by an entry naming the saver", 02770, teamDefault, team->first, team->group, 0660,
         aclBytes({{UserObj, 6, NoId}, {User, 6, team->second}, {GroupObj, 0, NoId}, {Mask, 6, NoId},
                   {Other, 0, NoId}}),
         002, "shared with you only by an ACL entry naming you", "0660 " + first + ":" + group},
        {"an owner without an account", 02777, "", NoAccount, team->group, 0666, "", 002, "has no account here",
         "0666 " + std::to_string(NoAccount) + ":" + group},
    };
    for (const Row& row : rows) {
        const testing_support::TempFolder base;
        const fs::path folder = teamFolder(base, team->group, row.folderMode, row.folderDefault);
        if (folder.empty()) {
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
        }
        const fs::path target = folder / "plant.tsl";
        testing_support::writeText(target, "old");
        ASSERT_EQ(::chown(target.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);
        if (!row.acl.empty()) {
            ASSERT_EQ(::setxattr(target.c_str(), "system.posix_acl_access", row.acl.data(), row.acl.size(), 0), 0);
        }
        const std::string result = saveAsAccount(team->second, row.saverMask, target, "new");
        EXPECT_NE(result.find(row.result), std::string::npos) << row.name << ": " << result;
        EXPECT_EQ(modeText(target), row.after) << row.name;
        EXPECT_EQ(testing_support::readText(target), row.result == "saved" ? "new" : "old") << row.name;
        if (row.owner != NoAccount) {
            EXPECT_EQ(accessOfAccount(row.owner, target).substr(0, 1), "r") << row.name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << row.name;
    }
}

namespace {

// Refuses fsetxattr or fremovexattr (or both) as a file system that keeps
// no ACL would, and counts the calls.
class RefusingAcls : public platform::FileSystem {
public:
    RefusingAcls(bool set, bool remove) : m_set(set), m_remove(remove) {}
    int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
        ++sets;
        if (m_set) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return FileSystem::fsetxattr(fd, name, value, size, flags);
    }
    int fremovexattr(int fd, const char* name) override {
        ++removes;
        if (m_remove) {
            errno = EPERM;
            return -1;
        }
        return FileSystem::fremovexattr(fd, name);
    }
    int sets = 0;
    int removes = 0;

private:
    bool m_set;
    bool m_remove;
};

}  // namespace

// The user's own file keeps exactly the ACL it had: none where it had none,
// though the folder's default ACL gives a new file one (inherited by the
// temporary and removed); where the ACL cannot be copied, the group bits
// are what it gave the owning group and nothing inherited stays; where an
// inherited one cannot be removed, the save is refused and the file stays.
TEST(AtomicFilePermissions, TheOwnFilesAclIsKeptOrTheSaveRefused) {
    const std::string sharedWithNobody =
        aclBytes({{UserObj, 6, NoId}, {User, 4, Nobody}, {GroupObj, 0, NoId}, {Mask, 4, NoId}, {Other, 0, NoId}});
    const std::string folderDefault =
        aclBytes({{UserObj, 6, NoId}, {User, 6, Nobody}, {GroupObj, 4, NoId}, {Mask, 6, NoId}, {Other, 4, NoId}});
    struct Row {
        std::string name;
        std::string oldAcl;
        bool folderHasDefault;
        bool refuseSet;
        bool refuseRemove;
        bool saved;
        mode_t after;
        std::string afterAcl;
    };
    const std::vector<Row> rows = {
        {"no ACL, folder default", "", true, false, false, true, 0640, ""},
        {"no ACL, folder default that cannot be removed", "", true, false, true, false, 0640, ""},
        {"an ACL, kept", sharedWithNobody, false, false, false, true, 0640, sharedWithNobody},
        {"an ACL that cannot be copied", sharedWithNobody, false, true, false, true, 0600, ""},
        {"an ACL that cannot be copied, folder default", sharedWithNobody, true, true, false, true, 0600, ""},
    };
    for (const Row& row : rows) {
        const testing_support::TempFolder folder;
        if (row.folderHasDefault && ::setxattr(folder.path().c_str(), "system.posix_acl_default",
                                               folderDefault.data(), folderDefault.size(), 0) != 0) {
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
        }
        const fs::path target = folder.path() / "own.tsl";
        {
            // Made as a file without the folder's default, as one copied in.
            testing_support::writeText(target, "old");
            ::removexattr(target.c_str(), "system.posix_acl_access");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        if (!row.oldAcl.empty() &&
            ::setxattr(target.c_str(), "system.posix_acl_access", row.oldAcl.data(), row.oldAcl.size(), 0) != 0) {
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
        }
        RefusingAcls refusing(row.refuseSet, row.refuseRemove);
        WriteResult result;
        {
            platform::ScopedFileSystem scope(refusing);
            result = platform::writeFileAtomically(target, "new", 3);
        }
        EXPECT_EQ(result, row.saved ? WriteResult::Ok : WriteResult::OpenFailed) << row.name;
        EXPECT_EQ(testing_support::readText(target), row.saved ? "new" : "old") << row.name;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after) << row.name;
        EXPECT_EQ(accessAcl(target), row.saved ? row.afterAcl : row.oldAcl) << row.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << row.name;
    }
}

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "projshell/tests/ProgramRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// An access or default ACL as the kernel stores it: the owner rw, the
// owning group and the team's group rw, others nothing.
std::string teamAcl(gid_t team) {
    std::string bytes{2, 0, 0, 0};
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> entries = {
        {0x01 | (6 << 16), 0xFFFFFFFF}, {0x04 | (6 << 16), 0xFFFFFFFF}, {0x08 | (6 << 16), team},
        {0x10 | (6 << 16), 0xFFFFFFFF}, {0x20, 0xFFFFFFFF}};
    for (const auto& [tagAndPermissions, id] : entries) {
        for (const std::uint32_t value : {tagAndPermissions, id}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
            }
        }
    }
    return bytes;
}

// Runs projshell with the arguments as the account under the umask, with a
// home and temporary folder of its own: the exit code, then standard output
// and error.
std::string runAs(uid_t account, mode_t mask, const std::vector<std::string>& arguments) {
    testing_support::ForkedChild child([&](const auto& report) {
        if (!testing_support::becomeAccount(account, mask)) {
            report("cannot become " + std::to_string(account));
            return;
        }
        char home[] = "/tmp/member-XXXXXX";
        if (::mkdtemp(home) == nullptr) {
            report("no home");
            return;
        }
        const kv_test::ProgramResult result =
            kv_test::runProgram(arguments, {}, {std::string("HOME=") + home, std::string("TMPDIR=") + home});
        std::error_code ec;
        fs::remove_all(home, ec);
        report(std::to_string(result.exitCode) + "\n" + result.outText + result.err);
    });
    return child.finish(std::chrono::minutes(2));
}

// A setgid folder of the team's group below a fresh temporary one, with the
// team's default ACL when asked; empty when the file system keeps no ACLs.
fs::path teamFolder(const testing_support::TempFolder& base, gid_t team, mode_t mode, bool withAcl) {
    ::chmod(base.path().c_str(), 0755);
    const fs::path folder = base.path() / "team";
    fs::create_directory(folder);
    if (::chown(folder.c_str(), 0, team) != 0 || ::chmod(folder.c_str(), mode) != 0) {
        return {};
    }
    const std::string acl = teamAcl(team);
    if (withAcl && ::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
        return {};
    }
    return folder;
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Two accounts of one team, or the test is skipped.
class TeamSaves : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string whyNot = testing_support::teamOrWhyNot(members); !whyNot.empty()) {
            GTEST_SKIP() << whyNot;
        }
    }
    testing_support::Teammates members{};
    const testing_support::Teammates* team = &members;
};

}  // namespace

// Two members of a team save one project in turn in a setgid folder whose
// default ACL gives the group rw, under umasks 002 and 022: every save,
// old-revision save and archive replaces the file, and both keep access.
TEST_F(TeamSaves, MembersTakeTurnsOnOneProject) {
    const testing_support::TempFolder base;
    const fs::path folder = teamFolder(base, team->group, 02770, true);
    if (folder.empty()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    const std::string target = folder / "plant.tsl";
    struct Turn {
        uid_t member;
        mode_t mask;
        std::vector<std::string> arguments;
    };
    const std::vector<Turn> turns = {
        {team->first, 002, {"-save", target}},
        {team->second, 022, {"-save", target}},
        {team->second, 022, {"-save_version", "75", target}},
        {team->second, 022, {"-archive", "77", target}},
        {team->first, 002, {"-save", target}},
        {team->first, 002, {"-save_version", "75", target}},
    };
    for (const Turn& turn : turns) {
        const std::string context = std::to_string(turn.member) + " " + turn.arguments[0];
        const std::string result = runAs(turn.member, turn.mask, turn.arguments);
        EXPECT_EQ(result.substr(0, 2), "0\n") << context << ": " << result;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << context;
        EXPECT_EQ(st.st_uid, turn.member) << context;
        EXPECT_EQ(st.st_gid, team->group) << context;
        EXPECT_EQ(testing_support::accessOfAccount(team->first, target), "rw") << context;
        EXPECT_EQ(testing_support::accessOfAccount(team->second, target), "rw") << context;
        EXPECT_EQ(entries(folder), 1u) << context;
    }
}

// In a team folder without a default ACL, a member's save that would take
// write access from the file's owner, or one onto a teammate's file the
// group may not write, is refused: the program's own text stays, and a
// line names the file, why, and what to do.
TEST_F(TeamSaves, ARefusedMemberIsToldWhyAndWhatToDo) {
    const testing_support::TempFolder base;
    const fs::path folder = teamFolder(base, team->group, 02775, false);
    ASSERT_FALSE(folder.empty());
    const std::string target = folder / "plant.tsl";
    // The first member's umask 002 save gives the group rw; the second's
    // umask 022 save would leave the group r only.
    ASSERT_EQ(runAs(team->first, 002, {"-save", target}).substr(0, 2), "0\n");
    const std::string refused = runAs(team->second, 022, {"-save", target});
    EXPECT_NE(refused.find("Exception when saving"), std::string::npos) << refused;
    EXPECT_NE(refused.find(target + " belongs to "), std::string::npos) << refused;
    EXPECT_NE(refused.find("who would lose access to it"), std::string::npos) << refused;
    EXPECT_NE(refused.find("setfacl -d -m g::rw"), std::string::npos) << refused;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, team->first);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // A file the second member made under umask 022 the first may not
    // write: the read-only text, and how it can be shared.
    fs::remove(target);
    ASSERT_EQ(runAs(team->second, 022, {"-save", target}).substr(0, 2), "0\n");
    for (const std::string revision : {"88", "75"}) {
        const std::string readOnly = runAs(team->first, 002, {"-save_version", revision, target});
        EXPECT_NE(readOnly.find("IDS_READONLY_FILE\n"), std::string::npos) << readOnly;
        EXPECT_NE(readOnly.find("you may not write it"), std::string::npos) << readOnly;
        EXPECT_NE(readOnly.find("chmod g+w '" + target + "'"), std::string::npos) << readOnly;
    }
    EXPECT_EQ(entries(folder), 1u);
}

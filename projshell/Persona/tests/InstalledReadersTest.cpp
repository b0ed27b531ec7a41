#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Directories.h"
#include "common/ProjectFile.h"
#include "optiondb/PlxIniFile.h"
#include "platform/FileSystem.h"
#include "projshell/Persona/FileRecord.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/OptionCombinationLoader.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/InstallationTest.h"
#include "projshell/Persona/tests/OrrinDllFixture.h"
#include "testsupport/ChildProcess.h"

namespace fs = std::filesystem;
using personatest::FixtureInstallation;

namespace {

struct Reader;

// The fixture installation with a KX-807 database and the legacy drives'
// tables; each reader of it in turn.
class InstalledReaders : public personatest::InstallationTest {
protected:
    InstalledReaders() {
        m_install.addWellspringDatabase(FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""}));
        orrin_fixture::Relation relation;
        relation.series = {"Orrin 6000", "Orrin 5000", "Orrin 3000", "Orrin 7300"};
        relation.communicationOptions = {"None", "Profibus DP"};
        relation.applicationOptions = {"None", "Cascade Controller", "Motiq"};
        m_orrin.write("voltageselection.csv", std::string("3.12;380-480V;T4;Orrin 6000\n"));
        m_orrin.write("rel_all.txt", std::string("NO,\"NO\",SERIES,VERSION,APP,APPVER,COM,COMVER\n"));
        m_orrin.write("relation.dll", orrin_fixture::relationDll(relation));
        fs::create_directories(plxFolder());
        testing_support::writeText(plxFolder() / "PLX807.ini", "[PLX807]\nversionparam=1900\n");
        OrrinDatabaseHandler::resetForTests();
    }
    ~InstalledReaders() override {
        OrrinDatabaseHandler::resetForTests();
        FixtureInstallation::resetCaches();
    }

    std::vector<Reader> readers() const;

    fs::path languageFolder() const { return fs::path(m_install.wellspringRoot()) / "KX-807" / "02.10"; }
    fs::path plxFolder() const { return fs::path(m_install.wellspringRoot()) / "PLX807"; }

    // The support record a save of the drive writes: what its files hold,
    // or what the save threw.
    static std::string saveSupport() {
        try {
            const auto drive =
                std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), FixtureInstallation::wellspringDescriptor());
            projectfile::Writer writer(88, nullptr);
            drive->serializeSupport(writer);
            return "saved";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    static std::string initLegacyTables() {
        try {
            OrrinDatabaseHandler::init();
            return OrrinDatabaseHandler::isInitialised() ? "initialised" : "not initialised";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    orrin_fixture::Installation m_orrin;
};

// One reader of the installation: the file it reads, how it is made to
// read it, and what it then does when the file cannot be read.
struct Reader {
    const char* what;
    fs::path at;
    std::function<std::string()> read;
    std::string result;
    // What a fresh process does before (a first read of its own).
    std::function<void()> prepare = [] {};
};

std::string refusal(const fs::path& file, const std::string& why, const std::string& todo) {
    return "Installed file " + file.string() + " not read: " + why + "; " + todo + "put the installed file back in " +
           "its place\n";
}

// Refuses every open of a file of the name, as a full descriptor table
// would: a reader that opens through the seam says so.
class RefusingOpensOf : public platform::FileSystem {
public:
    explicit RefusingOpensOf(std::string name) : m_name(std::move(name)) {}
    int open(const char* path, int flags, mode_t mode) override {
        return refused(path) ? -1 : FileSystem::open(path, flags, mode);
    }
    int openat(int folder, const char* name, int flags, mode_t mode) override {
        return refused(name) ? -1 : FileSystem::openat(folder, name, flags, mode);
    }

private:
    bool refused(const char* path) {
        if (fs::path(path).filename() != m_name) {
            return false;
        }
        errno = EMFILE;
        return true;
    }
    std::string m_name;
};

// What the reader does in a child bounded to the time, and what it says on
// standard error (its fresh process's first read left out), with the opens
// of a file of the name refused when given.
std::string readInAChild(const Reader& reader, const std::optional<std::string>& refused,
                         std::chrono::seconds bound) {
    testing_support::ForkedChild child([&](const auto& report) {
        std::optional<RefusingOpensOf> refusing;
        std::optional<platform::ScopedFileSystem> scope;
        if (refused) {
            scope.emplace(refusing.emplace(*refused));
        }
        testing::internal::CaptureStderr();
        reader.prepare();
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const std::string result = reader.read();
        report(result + "\n" + testing::internal::GetCapturedStderr());
    });
    return child.finish(bound);
}

}  // namespace

std::vector<Reader> InstalledReaders::readers() const {
    return {
        {"a language file the save carries", languageFolder() / "zz.lng", saveSupport, "Failed to read data"},
        {"the voltage selections", m_orrin.dlls() / "voltageselection.csv", initLegacyTables, "not initialised"},
        {"the relations", m_orrin.dlls() / "rel_all.txt", initLegacyTables,
         "OrrinDatabaseHandler::loadRelations -- Invalid file stream"},
        {"the option combinations", fs::path(m_install.wellspringRoot()) / "OptionCombinations.txt",
         [] {
             COptionCombinationLoader::getInstance().reloadForTests();
             return std::string("read");
         },
         "read", [] { COptionCombinationLoader::getInstance(); }},
        {"the PLX option's INI file", plxFolder() / "PLX807.ini",
         [] { return std::string(CPlxIniFile("PLX807").isValid() ? "valid" : "invalid"); }, "invalid"},
    };
}

namespace {

// Another user sharing the installation puts a pipe at the name of a file
// a reader of the installation reads: each refuses it at once and says so
// in a line naming it; none waits for a writer. Each row runs in a child
// bounded to 5 s, so a reader that waits fails its row.
TEST_F(InstalledReaders, APipeAtAnInstalledNameIsRefusedAtOnceAndSaid) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.what);
        const std::optional<std::string> kept =
            fs::exists(reader.at) ? std::optional(testing_support::readText(reader.at)) : std::nullopt;
        fs::remove(reader.at);
        ASSERT_EQ(::mkfifo(reader.at.c_str(), 0666), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readInAChild(reader, std::nullopt, std::chrono::seconds(5)),
                  reader.result + "\n" +
                      refusal(reader.at, "it is no regular file (a pipe, device or socket)",
                              "remove what is at its name and "));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        fs::remove(reader.at);
        if (kept) {
            testing_support::writeText(reader.at, *kept);
        }
    }

    // The install of a package whose file's name holds a pipe.
    testing_support::TempFolder staged;
    const fs::path packageFile = fs::path(m_install.wellspringRoot()) / "KX-807" / "carried.txt";
    const fs::path stagedFile = staged.path() / packageFile.lexically_relative(GetCompanyCommonFilesDirectory());
    fs::create_directories(stagedFile.parent_path());
    testing_support::writeText(stagedFile, "carried");
    ASSERT_EQ(::mkfifo(packageFile.c_str(), 0666), 0);
    testing_support::ForkedChild child([&](const auto& report) {
        std::string why;
        report(installStagedFolder(staged.path().string(), "package", &why) ? "installed" : why);
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(5)),
              packageFile.string() + " is no regular file, so nothing of KX-807 was installed");
}

// Each reader of the installation opens its file through the file-system
// seam (platform::openRegularFile): an open the seam refuses is the
// reader's failure, said with the system's reason.
TEST_F(InstalledReaders, EveryOpenOfAFileToReadGoesThroughTheSeam) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.what);
        if (!fs::exists(reader.at)) {
            testing_support::writeText(reader.at, "");
        }
        EXPECT_EQ(readInAChild(reader, reader.at.filename().string(), std::chrono::seconds(20)),
                  reader.result + "\n" + refusal(reader.at, "Too many open files", "make it readable or "));
    }
}

// A link in a shared installation folder (sticky and writable by all) that
// another user made is not followed, whatever the machine's setting: its
// target's bytes never go into a saved project. The user's own link is.
TEST_F(InstalledReaders, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a link to another user";
    }
    const fs::path secret = m_temp.path() / "secret.txt";
    testing_support::writeText(secret, "private notes");
    ::chmod(secret.c_str(), 0600);
    ASSERT_EQ(::chmod(languageFolder().c_str(), 01777), 0);
    const fs::path link = languageFolder() / "zz.lng";
    fs::create_symlink(secret, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(saveSupport(), "Failed to read data");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Installed file " + link.string() +
                  " not read: it is a link another user owns in a shared folder, which is not followed; remove the "
                  "link and put the installed file back in its place\n");

    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    EXPECT_EQ(saveSupport(), "saved");
}

}  // namespace

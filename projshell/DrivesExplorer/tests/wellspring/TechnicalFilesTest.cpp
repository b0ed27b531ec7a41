/*
 * Checks what a folder tree gathers into the technical data package for its Wellspring drives.
 * Each test installs one or more databases, hangs drives under a project folder and calls
 * storeTechnicalFiles, which fills m_packed with a compressed package. package() expands that into
 * entries and describe() turns them into short lines that can be compared as a list. The expected
 * lists fix both the content and the order: DLL, language file, PUD files, then the version
 * mapping. Installation, temporary folder and tree belong to the fixture, so each test starts with
 * fresh ones.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UpdFiles/PatchFile.h"
#include "common/Directories.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"

using namespace foldertest;
using personatest::FixtureInstallation;

namespace {

namespace fs = std::filesystem;

class TechnicalDataContext : public TestContext {
public:
    bool storesTechnicalData() const noexcept override { return true; }
};

// A project drive folder with a Wellspring persona.
class WellspringDrive : public FakeDriveFolder {
public:
    // The folder shares ownership of the persona, so the bare pointer from getDrivePersona stays
    // valid as long as the folder lives.
    explicit WellspringDrive(std::shared_ptr<CWellspringPersona> persona) : m_persona(std::move(persona)) {}
    IPersona* getDrivePersona() const override { return m_persona.get(); }

private:
    std::shared_ptr<CWellspringPersona> m_persona;
};

// One package entry, with its members in the order they are stored. The extra text is present only
// for types 32 to 34 and stays empty for the others.
struct PackageEntry {
    std::string name;
    std::uint32_t version;
    std::string text;
    std::uint32_t type;
    std::string extra;
    std::string data;
};

class WellspringTechnicalFiles : public ::testing::Test {
protected:
    // Temporary files are redirected into m_work for the whole test. The destructor body lifts the
    // override before the members, m_work among them, are destroyed.
    WellspringTechnicalFiles() {
        platform::setTempDirectoryOverride(m_work.path());
        m_context.tree = &m_tree;
        m_context.revision = 75;
        m_project = addChild<CProjectFolder>(*m_tree.getRootFolder(), "Project");
    }
    ~WellspringTechnicalFiles() override { platform::setTempDirectoryOverride(std::nullopt); }

    void install(const DriveDatabaseRecord& record, const std::vector<std::string>& languageFiles = {"english.lng"}) {
        auto database = FixtureInstallation::wellspringDrive(record);
        database.languageFiles = languageFiles;
        m_install.addWellspringDatabase(database);
    }

    // The descriptor's series and version must match an installed mapping, so install() or its
    // equivalent comes first. The fixture does not delete the drive once addSubfolder has it; the
    // returned pointer lets a test change it, for example to lock it.
    WellspringDrive* addDrive(const std::string& series, const std::string& version) {
        CWellspringPersonaDescriptor descriptor;
        descriptor.setSeries(series);
        descriptor.setVersion(version);
        descriptor.setPower("1.50kW (P1K5)");
        descriptor.setVoltage("380V-500V");
        for (OptionLocation location = 3; location <= 6; ++location) {
            descriptor.setOption(CDriveOption("No Option", location));
        }
        auto persona = std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), descriptor);
        auto* drive = new WellspringDrive(persona);
        drive->setName(series + " " + version);
        m_project->addSubfolder(drive, nullptr);
        return drive;
    }

    // The package the gathering gave, expanded and split into its entries.
    std::vector<PackageEntry> package() {
        const std::string packed = m_work / "filesfromcustomer.upd";
        testing_support::writeBytes(packed, m_packed);
        const std::string plain = m_work / "plain.upd";
        EXPECT_EQ(testing_support::runCommand("lzma_alone d '" + packed + "' '" + plain + "' >/dev/null 2>&1"), "");
        const auto bytes = testing_support::readBytes(plain);
        std::uint32_t at = 0;
        EXPECT_EQ(upd_files::readString(bytes, at), "filesfromcustomer");
        std::vector<PackageEntry> entries;
        while (at < bytes.size()) {
            PackageEntry entry;
            entry.name = upd_files::readString(bytes, at);
            entry.version = upd_files::readUnsigned32(bytes, at);
            entry.text = upd_files::readString(bytes, at);
            entry.type = upd_files::readUnsigned32(bytes, at);
            // These types carry one more string between the type and the data. For a PUD file,
            // type 33, leaving it unread would make the data read begin in the wrong place, and
            // every later entry would be shifted too.
            if (entry.type >= 32 && entry.type <= 34) {
                entry.extra = upd_files::readString(bytes, at);
            }
            const auto data = upd_files::readBytes(bytes, at);
            entry.data.assign(data.begin(), data.end());
            entries.push_back(entry);
        }
        return entries;
    }

    // A line holds file name, type, text and any extra text, such as "T5_P1K5_V0012.pud 33 02.10
    // T5_P1K5_V0012.PUD (path)". The folder part is cut off because it differs with the
    // installation's location; "(path)" records that there was one.
    static std::vector<std::string> describe(const std::vector<PackageEntry>& entries) {
        std::vector<std::string> lines;
        for (const auto& e : entries) {
            lines.push_back(fs::path(e.name).filename().string() + " " + std::to_string(e.type) + " " + e.text +
                            (e.extra.empty() ? "" : " " + e.extra) + (e.name.find('/') == std::string::npos ? "" : " (path)"));
        }
        return lines;
    }

    FixtureInstallation m_install;
    testing_support::TempFolder m_work;
    std::vector<std::uint8_t> m_packed;
    TechnicalDataContext m_context;
    CFolderTree m_tree;
    IFolder* m_project = nullptr;
};

// Three equal drives, one of them with an expand lock, still give four entries. NORWEGIAN.LNG is
// installed as well but is not expected in the package.
TEST_F(WellspringTechnicalFiles, DrivesOfOneDatabaseGiveOneSetOfFilesAndOneMappingLine) {
    install({"KX-807", "01.20", "02.10", "", "", ""}, {"english.lng", "NORWEGIAN.LNG"});
    addDrive("KX-807", "01.20");
    addDrive("KX-807", "01.20");
    auto* locked = addDrive("KX-807", "01.20");
    locked->lockStatus().setExpandLock();

    ASSERT_TRUE(m_tree.storeTechnicalFiles(m_packed));
    const auto entries = package();
    EXPECT_EQ(describe(entries), (std::vector<std::string>{
                                     "server.dll 5 02.10",
                                     "english.lng 1 02.10",
                                     "T5_P1K5_V0012.pud 33 02.10 T5_P1K5_V0012.PUD (path)",
                                     "ws_version_mapping.txt 7 1",
                                 }));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].name, m_install.wellspringRoot() + "/KX-807/T5_P1K5_V0012.pud");
    EXPECT_EQ(entries[1].data, "language\n");
    EXPECT_EQ(entries[3].data, "Series=\"KX-807\",ZPC=\"01.20\",Database=\"02.10\"\r\n");
    EXPECT_FALSE(fs::exists(GetWorkDirectory() + "ws_version_mapping.txt")) << "only the package keeps it";
}

// A KX-707 software built on the KX-807 database shares its DLL and
// language folder (and its server) with a KX-807 drive: the folder's files
// are taken once, its own PUD file and mapping line are not.
TEST_F(WellspringTechnicalFiles, TwoSoftwaresSharingOneDllFolderGiveItsFilesOnce) {
    const std::string server =
        m_install.addWellspringDatabase(FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""}));
    EXPECT_EQ(m_install.addWellspringDatabase(
                  FixtureInstallation::wellspringDrive({"KX-707", "01.50", "02.10", "KX-807", "", ""})),
              server);
    // The shared server knows the PUD files of both series.
    std::string tables = m_install.tables(server);
    // The key "pud-files = " is 12 characters long, so the text goes in directly before the first
    // listed file, and " | " separates the two.
    tables.insert(tables.find("pud-files = ") + 12, m_install.wellspringRoot() + "/KX-807/T5_P1K5_V0012.pud | ");
    m_install.writeTables(server, tables);
    addDrive("KX-807", "01.20");
    addDrive("KX-707", "01.50");

    ASSERT_TRUE(m_tree.storeTechnicalFiles(m_packed));
    const auto entries = package();
    EXPECT_EQ(describe(entries), (std::vector<std::string>{
                         "server.dll 5 02.10",
                         "english.lng 1 02.10",
                         "T5_P1K5_V0012.pud 33 02.10 T5_P1K5_V0012.PUD (path)",
                         "T5_P1K5_V0012.pud 33 02.10 T5_P1K5_V0012.PUD (path)",
                         "ws_version_mapping.txt 7 1",
                     }));
    ASSERT_EQ(entries.size(), 5u);
    // Both PUD entries look the same in the described list, so only the full names show that each
    // series gave its own file.
    EXPECT_EQ(entries[2].name, m_install.wellspringRoot() + "/KX-807/T5_P1K5_V0012.pud");
    EXPECT_EQ(entries[3].name, m_install.wellspringRoot() + "/KX-707/T5_P1K5_V0012.pud");
    EXPECT_EQ(entries[4].data, "Series=\"KX-807\",ZPC=\"01.20\",Database=\"02.10\"\r\n"
                               "Series=\"KX-707\",ZPC=\"01.50\",Database=\"02.10\",BaseDrive=\"KX-807\"\r\n");
}

// The package is made in memory: a temporary area that has no room left for
// it, or whose run folder is gone, gives the same package, and nothing is
// said.
TEST_F(WellspringTechnicalFiles, ThePackageNeedsNoRoomAndNoFolder) {
    install({"KX-807", "01.20", "02.10", "", "", ""});
    addDrive("KX-807", "01.20");
    // Every write through this file system fails with ENOSPC. The scope that installs it ends
    // inside the fault itself, so package() can write its own files normally afterwards.
    platform::FailingFileSystem full(platform::FailingFileSystem::Op::Write, platform::FailingFileSystem::EveryCall,
                                     ENOSPC);
    const std::function<void()> faults[] = {
        [&] {
            platform::ScopedFileSystem scope(full);
            EXPECT_TRUE(m_tree.storeTechnicalFiles(m_packed));
        },
        [&] {
            fs::remove_all(GetRunDirectory());
            EXPECT_TRUE(m_tree.storeTechnicalFiles(m_packed));
        },
    };
    for (const auto& fault : faults) {
        // Emptied before each round, so that a gathering that stores nothing cannot pass with the
        // package of the round before.
        m_packed.clear();
        testing::internal::CaptureStdout();
        fault();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(describe(package()), (std::vector<std::string>{
                                           "server.dll 5 02.10",
                                           "english.lng 1 02.10",
                                           "T5_P1K5_V0012.pud 33 02.10 T5_P1K5_V0012.PUD (path)",
                                           "ws_version_mapping.txt 7 1",
                                       }));
    }
}

// markSearched answers true the first time it sees a pair of kind and folder and false when the
// same pair returns. Another kind, or the same folder in other letter case, counts as a new pair.
TEST_F(WellspringTechnicalFiles, AFolderIsSearchedOncePerKind) {
    EXPECT_TRUE(m_tree.markSearched("DLL", "/a/KX-807/02.10/"));
    EXPECT_FALSE(m_tree.markSearched("DLL", "/a/KX-807/02.10/"));
    EXPECT_TRUE(m_tree.markSearched("LNG", "/a/KX-807/02.10/"));
    EXPECT_TRUE(m_tree.markSearched("DLL", "/a/kx-807/02.10/")) << "compared exactly";
}

// Versions 01.20 and 01.30 both map to database 02.10 in the same series. The package then holds
// one mapping line, that of the drive added last, whereas two different series get a line each.
TEST_F(WellspringTechnicalFiles, SoftwaresOfOneDatabaseAreHandledByTheLastDrive) {
    install({"KX-807", "01.20", "02.10", "", "", ""});
    m_install.appendMappingLine("Series=\"KX-807\",ZPC=\"01.30\",Database=\"02.10\"");
    addDrive("KX-807", "01.20");
    addDrive("KX-807", "01.30");
    ASSERT_TRUE(m_tree.storeTechnicalFiles(m_packed));
    const auto entries = package();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].data, "Series=\"KX-807\",ZPC=\"01.30\",Database=\"02.10\"\r\n");
}

// With ZZZ807 as the base, the DLL and the language file get type 0 instead of the 5 and 1 seen
// for KX-807. The PUD file and the mapping keep 33 and 7, so their types do not depend on that
// series.
TEST_F(WellspringTechnicalFiles, FilesOfASeriesOutsideTheTableHaveCodeZero) {
    install({"KX-807", "01.40", "03.00", "ZZZ807", "", ""});
    addDrive("KX-807", "01.40");
    ASSERT_TRUE(m_tree.storeTechnicalFiles(m_packed));
    EXPECT_EQ(describe(package()), (std::vector<std::string>{
                                       "server.dll 0 03.00",
                                       "english.lng 0 03.00",
                                       "T5_P1K5_V0012.pud 33 03.00 T5_P1K5_V0012.PUD (path)",
                                       "ws_version_mapping.txt 7 1",
                                   }));
}

}  // namespace

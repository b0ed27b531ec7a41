/*
 * Checks how drive databases are named, judged complete, installed and matched to drive software,
 * against a fixture installation on disk. A record of series, software and database texts is the
 * common input: it yields a database's key and folders, guides the install of source files, and is
 * written as a line of the mapping file. The tests read results back both through the classes and
 * straight from the file system. Tests about file limits, simultaneous runs or other users fork
 * children, because those conditions belong to a process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "common/DeviceError.h"
#include "common/Directories.h"
#include "common/ServiceClient.h"
#include "common/tests/HeldMailslot.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringDriveDatabase.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/InstallationTest.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"
#include "testsupport/ChildProcess.h"

using namespace personatest;
namespace fs = std::filesystem;

namespace {

// The fields go in by position, so the order matters: the three optional texts are base drive,
// language folder and PUD folder. Left empty, they give the first layout.
DriveDatabaseRecord record(const std::string& series, const std::string& software, const std::string& database,
                           const std::string& base = "", const std::string& lng = "", const std::string& pud = "") {
    return {series, software, database, base, lng, pud};
}

// The version must be in five-character form, such as 01.20, because it is parsed by
// fromString5CharNotation.
CWellspringDriveSoftware software(const std::string& series, const std::string& version) {
    return {CWellspringDriveSeries(series), CWellspringDriveVersion::fromString5CharNotation(version)};
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using DatabaseLayout = InstallationTest;

TEST_F(DatabaseLayout, FirstLayoutKeepsEverythingBelowTheSeries) {
    const CWellspringDriveDatabase database(record("KX-807", "01.20", "02.10"));
    const std::string root = m_install.wellspringRoot();
    EXPECT_EQ(database.getKey(), "1;KX-807;0210");
    EXPECT_EQ(database.getDllDirectory(), root + "/KX-807/02.10");
    EXPECT_EQ(database.getLngDirectory(), root + "/KX-807/02.10");
    EXPECT_EQ(database.getPudDirectory(), root + "/KX-807");
    EXPECT_EQ(database.getProgID(), "ParameterDLL.KX807.0210");
}

// Naming one optional folder is enough for a key that starts with 2. The fields left empty fall
// back to the series, here KX-809, while the PUD folder stays KX-900.
TEST_F(DatabaseLayout, SecondLayoutTakesItsFoldersFromTheRecord) {
    const CWellspringDriveDatabase pudOnly(record("KX-809", "01.00", "01.20", "", "", "KX-900"));
    EXPECT_EQ(pudOnly.getKey(), "2;KX-809;0120;KX-809;KX-900");
    EXPECT_EQ(pudOnly.getPudDirectory(), m_install.wellspringRoot() + "/KX-900");

    // A base drive takes the place of the series in the program ID and the language folder: KX-999
    // appears in neither.
    const CWellspringDriveDatabase based(record("KX-999", "01.00", "01.20", "KX-807"));
    EXPECT_EQ(based.getProgID(), "ParameterDLL.KX807.0120");
    EXPECT_EQ(based.getLngDirectory(), m_install.wellspringRoot() + "/KX-807/01.20");

    // These two differ in the language folder alone, which must be enough to keep their keys
    // apart. The order must also be strict, so an object is not less than itself; sorted
    // containers rely on that.
    const CWellspringDriveDatabase a(record("KX-807", "01.00", "01.20", "KX-807", "KX-100"));
    const CWellspringDriveDatabase b(record("KX-807", "01.00", "01.20", "KX-807", "KX-200"));
    EXPECT_NE(a.getKey(), b.getKey());
    EXPECT_TRUE(a.isLess(b));
    EXPECT_FALSE(b.isLess(a));
    EXPECT_FALSE(a.isLess(a));
    // The layout is compared first: KX-999 with 09.99 would sort after KX-807 with 01.20 by its
    // text, yet the first-layout database comes before the second-layout one.
    const CWellspringDriveDatabase v1(record("KX-999", "01.00", "09.99"));
    EXPECT_TRUE(v1.isLess(a));
    EXPECT_FALSE(a.isLess(v1));

    // Bad records are refused at construction, before a path is built from them: 1.2 is not in
    // five-character form, and ../x would lead out of the root folder.
    EXPECT_THROW(CWellspringDriveDatabase(record("KX-807", "01.00", "1.2")), std::exception);
    EXPECT_THROW(CWellspringDriveDatabase(record("KX-807", "01.00", "01.20", "../x")), std::exception);
}

TEST_F(DatabaseLayout, CompletenessCodes) {
    struct Case {
        const char* what;
        std::vector<std::string> lng, pud, dlls;
        bool registered;
        int code;
    };
    // The first case lacks both the PUD file and the library and gives 6, so the missing PUD file
    // outranks the missing library, which gives 3 when it is the sole gap. An unregistered library
    // has its own code, 4.
    const Case cases[] = {
        {"no PUD file, no library", {"english.lng"}, {}, {}, false, 6},
        {"no language file", {}, {"T5_P1K5_V0012.pud"}, {"server.dll"}, true, 5},
        {"no library", {"english.lng"}, {"T5_P1K5_V0012.pud"}, {}, false, 3},
        {"library not registered", {"english.lng"}, {"T5_P1K5_V0012.pud"}, {"server.dll"}, false, 4},
        {"complete", {"english.lng"}, {"T5_P1K5_V0012.pud"}, {"server.dll"}, true, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureInstallation::WellspringDatabase db;
        // The counter gives the cases the series KX-800 to KX-804. PUD files lie in the series
        // folder, so with a shared series the files of one case could complete another.
        db.record = record("KX-80" + std::to_string(n++), "01.00", "02.10");
        db.languageFiles = c.lng;
        db.pudFiles = c.pud;
        db.dlls = c.dlls;
        db.registered = c.registered;
        m_install.addWellspringDatabase(db);
        EXPECT_EQ(CWellspringDriveDatabase(db.record).checkComplete(), c.code);
    }
    // An object without a database answers with code 1 here instead of throwing, unlike getKey and
    // getProgID.
    EXPECT_EQ(CWellspringDriveDatabase(CWellspringDriveDatabase::NoHandler{}).checkComplete(), 1);
}

// The fixture's default database has one library and one language file. The second library added
// further down turns the same object from usable to corrupted, which shows that the folder is read
// again at the call.
TEST_F(DatabaseLayout, LibrariesOfTheServerFolder) {
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.00", "02.10");
    m_install.addWellspringDatabase(db);
    const CWellspringDriveDatabase database(db.record);
    EXPECT_EQ(database.countDlls(), 1);
    EXPECT_EQ(database.getDllNameAt(0), "server.dll");
    // An index past the last library gives an empty text, not an exception.
    EXPECT_EQ(database.getDllNameAt(1), "");
    EXPECT_EQ(database.getDllPath(), m_install.wellspringRoot() + "/KX-807/02.10/server.dll");
    std::vector<std::string> names;
    EXPECT_TRUE(database.listLngFiles(names));
    EXPECT_EQ(names, std::vector<std::string>{"english.lng"});

    // The upper-case extension shows that libraries are matched without regard to case.
    std::ofstream(database.getDllDirectory() + "/second.DLL") << "x";
    EXPECT_EQ(database.countDlls(), 2);
    // With two libraries the server can no longer be told apart, so checkComplete throws instead
    // of returning one of its codes.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { database.checkComplete(); }, "Database is corrupted at CWellspringDriveDatabase::getDllName() const"));

    const CWellspringDriveDatabase none(CWellspringDriveDatabase::NoHandler{});
    EXPECT_FALSE(none.isValid());
    // The calls are kept as functions so that both go through the same check for the exception and
    // its text.
    for (const auto& call : std::vector<std::function<void()>>{[&] { none.getProgID(); }, [&] { none.getKey(); }}) {
        EXPECT_TRUE(throwsWith<std::runtime_error>(call, "Invalid database object accessed"));
    }
}

using Installing = InstallationTest;

TEST_F(Installing, MissingSourceFilesGiveTheirCodes) {
    const DriveDatabaseRecord rec = record("KX-807", "01.00", "02.10");
    testing_support::TempFolder source;
    auto put = [&](const std::string& name) { std::ofstream(source.path() / name) << "data"; };
    // The empty folder lacks all three kinds of file and gives 3, so the library is asked for
    // first. The steps below then leave exactly one kind out at a time: the language file for 5,
    // the PUD file for 6.
    EXPECT_EQ(installDatabase(source.path().string(), rec), 3);
    put("server.dll");
    put("T5_P1K5_V0012.pud");
    EXPECT_EQ(installDatabase(source.path().string(), rec), 5);
    put("english.lng");
    // Taking the PUD file away again leaves it as the one gap, since the library and the language
    // file are now there.
    fs::remove(source.path() / "T5_P1K5_V0012.pud");
    EXPECT_EQ(installDatabase(source.path().string(), rec), 6);
}

// A file that cannot be staged fails the install with its name and the
// system's reason.
TEST_F(Installing, AFileThatCannotBeStagedIsSaidWithWhy) {
    const DriveDatabaseRecord rec = record("KX-807", "01.00", "02.10");
    testing_support::TempFolder source;
    std::ofstream(source.path() / "server.dll") << "dll";
    std::ofstream(source.path() / "english.lng") << "lng";
    std::ofstream(source.path() / "T5_P1K5_V0012.pud") << std::string(4096, 'p');
    // The size limit and the ignored signal hold for a whole process, so they are set in a child
    // and end with it. The result comes back as one text, the code followed by the reason.
    testing_support::ForkedChild child([&](const auto& report) {
        // Files may grow to 1 KiB here: the PUD file cannot be copied.
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
        // child. The two 3-byte files fit into 1024 bytes; the PUD file of 4096 bytes does not.
        const rlimit small{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::string why;
        report(std::to_string(installDatabase(source.path().string(), rec, &why)) + " " + why);
    });
    const std::string said = child.finish();
    const std::string stem = "1 cannot stage T5_P1K5_V0012.pud: ";
    // The system's wording is not fixed here; the text just has to go on after the file name.
    EXPECT_TRUE(said.starts_with(stem) && said.size() > stem.size()) << said;
}

TEST_F(Installing, TheStandInInstallsEverythingButTheServerLibrary) {
    // The installation has its server but lost its other files.
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.00", "02.10");
    m_install.addWellspringDatabase(db);
    const CWellspringDriveDatabase database(db.record);
    fs::remove(database.getLngDirectory() + "/english.lng");
    fs::remove(database.getPudDirectory() + "/T5_P1K5_V0012.pud");
    // Both files are gone, and the missing PUD file decides the code. This also proves that the
    // later 0 comes from the install.
    ASSERT_EQ(database.checkComplete(), 6);
    // The fixture's server library is a symbolic link, so comparing its target before and after
    // shows whether the install replaced it. The source carries a server.dll of its own to make a
    // replacement visible.
    const std::string serverBefore = fs::read_symlink(database.getDllPath()).string();

    testing_support::TempFolder source;
    testing_support::TempFolder outside;
    std::ofstream(source.path() / "server.dll") << "code from a project file";
    std::ofstream(source.path() / "english.lng") << "lng";
    std::ofstream(source.path() / "T5_P1K5_V0012.pud") << "pud";
    // A backslash is an ordinary character in a Linux file name, so this file really lies in the
    // source folder. It would climb one level if the backslash were turned into a separator.
    std::ofstream(source.path() / "..\\escape.lng") << "lng";
    std::ofstream(outside.path() / "secret.pud") << "secret";
    // The link's name ends in .pud like a real PUD file, but its content lies outside the source
    // folder.
    fs::create_symlink(outside.path() / "secret.pud", source.path() / "linked.pud");

    // The install reports success although the link and the oddly named file are left out.
    EXPECT_EQ(installDatabase(source.path().string(), db.record), 0);
    EXPECT_EQ(database.checkComplete(), 0);
    EXPECT_EQ(fs::read_symlink(database.getDllPath()).string(), serverBefore);
    EXPECT_TRUE(fs::exists(database.getPudDirectory() + "/T5_P1K5_V0012.pud"));
    // symlink_status looks at the entry itself. A plain exists would follow the link and miss one
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(database.getPudDirectory() + "/linked.pud")));
    EXPECT_FALSE(fs::exists(database.getLngDirectory() + "/..\\escape.lng"));
    // This is where the file would land if its name were read as a path.
    EXPECT_FALSE(fs::exists(fs::path(database.getLngDirectory()).parent_path() / "escape.lng"));
    // Nothing outside the staging folders and the installation.
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(m_install.commonFiles())) {
        written.push_back(entry.path().filename().string());
    }
    // The whole tree is searched by file name, so a copy in an unexpected folder is found too.
    EXPECT_EQ(std::count(written.begin(), written.end(), "escape.lng"), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), "secret.pud"), 0);
}

TEST_F(Installing, TheStandInRefusesTreesWithLinksInTheTarget) {
    testing_support::TempFolder staged;
    testing_support::TempFolder elsewhere;
    fs::create_directories(staged.path() / "Wellspring" / "KX-807");
    std::ofstream(staged.path() / "Wellspring" / "KX-807" / "a.pud") << "pud";
    fs::create_directories(m_install.wellspringRoot());
    // The staged tree is ordinary; the link sits in the installation, where the series folder
    // should be. Writing through it would put a.pud into the elsewhere folder, which is checked
    // below.
    fs::create_directory_symlink(elsewhere.path(), m_install.wellspringRoot() + "/KX-807");
    EXPECT_FALSE(installStagedFolder(staged.path().string(), "database files read from drive"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "a.pud"));
}

// A stand-in that cannot listen in the run's folder (the channel's name is
// refused there) installs nothing and gives why to the caller, which says
// it in its own line; the next request tries again.
TEST_F(Installing, AStandInThatCannotListenIsSaid) {
    const std::string run = GetRunDirectory();
    testing_support::TempFolder staged;
    std::ofstream(staged.path() / "carried.txt") << "carried";
    std::string why;
    {
        // Makes each bind fail while this block lasts. The scope's end puts the real file system
        // back, which the second request needs in order to listen.
        platform::FailingFileSystem taken(platform::FailingFileSystem::Op::Bind, platform::FailingFileSystem::EveryCall,
                                          EADDRINUSE);
        const platform::ScopedFileSystem scoped(taken);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sendInstallationRequest(staged.path().string(), "database files read from drive", why));
        // Nothing is printed here because the reason travels back in why; printing it as well
        // would say it twice.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(why, "No installation service: cannot listen in " + run);
        // Without this check the request could have failed for another reason before it reached
        // bind.
        EXPECT_TRUE(taken.fired());
    }
    EXPECT_FALSE(fs::exists(m_install.commonFiles() / "Korvane Drives" / "carried.txt"));

    testing::internal::CaptureStderr();
    // The same staged folder is sent again, so the failed request must have left it intact.
    EXPECT_TRUE(sendInstallationRequest(staged.path().string(), "database files read from drive", why));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readAll(m_install.commonFiles() / "Korvane Drives" / "carried.txt"), "carried");
}

using Mapping = InstallationTest;

TEST_F(Mapping, LinesAreReadTokenByToken) {
    struct Case {
        const char* line;
        bool valid;
        DriveDatabaseRecord expected;
    };
    // Quotes around a value make no difference. In the third line the empty token, junk and a=b=c
    // are passed over, and of the two Database tokens the later one counts, so 02.10 replaces
    // 01.00. A version such as 1.2 makes the whole line invalid, and so does series in lower case,
    // since keys are matched exactly.
    const Case cases[] = {
        {"Series=KX-807,ZPC=01.20,Database=02.10", true, record("KX-807", "01.20", "02.10")},
        {"Series=\"KX-807\",ZPC=\"01.20\",Database=\"02.10\"", true, record("KX-807", "01.20", "02.10")},
        {"Series=KX-807,,junk,a=b=c,ZPC=01.20,Database=01.00,Database=02.10,PUDFiles=KX-900", true,
         record("KX-807", "01.20", "02.10", "", "", "KX-900")},
        {"Series=KX-807,ZPC=1.2,Database=02.10", false, {}},
        {"series=KX-807,ZPC=01.20,Database=02.10", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DriveDatabaseRecord parsed;
        EXPECT_EQ(CWellspringDriveMapping::parseLine(c.line, parsed), c.valid);
        if (c.valid) {
            // Comparing the key texts covers the fields of the record in one step. For an invalid
            // line the content of parsed is left open.
            EXPECT_EQ(CWellspringDriveMapping::toKeyString(parsed), CWellspringDriveMapping::toKeyString(c.expected));
        }
    }
    // The empty language field is left out altogether rather than written as empty quotes, and the
    // line ends with a carriage return and line feed.
    EXPECT_EQ(CWellspringDriveMapping::toKeyString(record("KX-807", "01.20", "02.10", "KX-800", "", "KX-900")),
              "Series=\"KX-807\",ZPC=\"01.20\",Database=\"02.10\",BaseDrive=\"KX-800\",PUDFiles=\"KX-900\"\r\n");
}

TEST_F(Mapping, TheManagerTakesTheFirstLineTheMappingTheLast) {
    FixtureInstallation::WellspringDatabase first;
    first.record = record("KX-807", "01.20", "02.10");
    m_install.addWellspringDatabase(first);
    FixtureInstallation::WellspringDatabase second;
    second.record = record("KX-807", "01.20", "03.00");
    m_install.addWellspringDatabase(second);
    // This line has a malformed version, so it must not count as a record: the size checked below
    // stays at 2.
    m_install.appendMappingLine("Series=KX-807,ZPC=1.2,Database=02.10");

    const auto kx = software("KX-807", "01.20");
    // Two lines name the same software. The manager answers with the first, 02.10, while the
    // mapping itself answers with the last, 03.00; callers of one must not expect the other's
    // result.
    EXPECT_EQ(CWellspringDatabasesManager::getDatabaseForSoftware(kx).getKey(), "1;KX-807;0210");
    auto& mapping = CWellspringDriveMapping::getInstance();
    EXPECT_EQ(mapping.getDatabaseVersion(kx).toString5CharNotation(), "03.00");
    EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "01.20"), "03.00");
    // The text lookup is exact: 1.20 is not taken for 01.20, and the answer is an empty text.
    EXPECT_EQ(mapping.getDatabaseVersion("KX-807", "1.20"), "");
    EXPECT_EQ(mapping.records().size(), 2u);
    // Asking for the base drive of an unknown combination throws, unlike the version lookup by
    // text above.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { mapping.getBaseDrive(software("KX-807", "09.99")); }, "BUG: invalid combination"));
}

TEST_F(Mapping, SoftwaresOfOneDatabaseShareIt) {
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.20", "02.10");
    m_install.addWellspringDatabase(db);
    // A second software version pointing at the database that the fixture has already mapped to
    // 01.20.
    m_install.appendMappingLine("Series=KX-807,ZPC=01.30,Database=02.10");
    auto& a = CWellspringDatabasesManager::getDatabaseForSoftware(software("KX-807", "01.20"));
    auto& b = CWellspringDatabasesManager::getDatabaseForSoftware(software("KX-807", "01.30"));
    // Addresses are compared, not contents: both softwares must get the very same object, and the
    // manager must hold one entry, not two.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(CWellspringDatabasesManager::getInstance().databases.size(), 1u);
    // The software already has its database, so the call returns true without taking over 09.99.
    // The check after it shows that the reference handed out earlier is still the one in use.
    EXPECT_TRUE(CWellspringDatabasesManager::addDriveAndDatabase(software("KX-807", "01.20"),
                                                                 record("KX-807", "01.20", "09.99")));
    EXPECT_EQ(&CWellspringDatabasesManager::getDatabaseForSoftware(software("KX-807", "01.20")), &a);
}

TEST_F(Mapping, UnknownSoftwareHasNoDriveSupport) {
    FixtureInstallation::WellspringDatabase incomplete;
    incomplete.record = record("KX-807", "01.20", "02.10");
    // The mapping line is there but the PUD files are not. Such an incomplete database must be
    // treated like the version 07.77, which has no line at all.
    incomplete.pudFiles.clear();
    m_install.addWellspringDatabase(incomplete);
    for (const char* version : {"01.20", "07.77"}) {
        SCOPED_TRACE(version);
        try {
            CWellspringDatabasesManager::getDatabaseForSoftware(software("KX-807", version));
            ADD_FAILURE() << "nothing thrown";
        } catch (const device::Error& e) {
            // Callers can tell this case by its code 8, the same for an incomplete database and an
            // unknown version.
            EXPECT_EQ(e.code(), 8);
            EXPECT_EQ(std::string(e.what()), "CWellspringDatabasesManager::getDatabaseForSoftware: Missing Drive support");
        }
    }
    // The question form answers false where getDatabaseForSoftware throws.
    EXPECT_FALSE(CWellspringDatabasesManager::hasDatabaseForSoftware(software("KX-807", "01.20")));
}

TEST_F(Mapping, AppendRecordStagesOneLineAndTheStandInAddsIt) {
    m_install.appendMappingLine("Series=KX-807,ZPC=01.20,Database=02.10");
    const std::string before = readAll(m_install.mappingPath());
    auto& mapping = CWellspringDriveMapping::getInstance();
    // Of the optional fields just the language folder is set, so the expected line has LNGFiles
    // but neither BaseDrive nor PUDFiles.
    const DriveDatabaseRecord added = record("KX-807", "01.30", "02.10", "", "KX-100");
    ASSERT_TRUE(mapping.appendRecord(added));

    const std::string line = "Series=\"KX-807\",ZPC=\"01.30\",Database=\"02.10\",LNGFiles=\"KX-100\"\r\n";
    // Comparing the whole file shows that the old content is kept byte for byte and that the line
    // is added once, at the end.
    EXPECT_EQ(readAll(m_install.mappingPath()), before + line);
    // The staged line went with its folder once the request had returned.
    for (const auto& entry : fs::recursive_directory_iterator(m_temp.path())) {
        EXPECT_NE(entry.path().filename(), "ws_version_mapping.txt") << entry.path();
    }
    // Nothing but the service stand-in's channel, there while it lives.
    for (const auto& entry : fs::directory_iterator(GetRunDirectory())) {
        EXPECT_TRUE(entry.is_socket()) << entry.path();
    }
    // The mapping object that appended the record also answers for the new software, without being
    // created anew.
    EXPECT_EQ(mapping.getDatabaseVersionText(software("KX-807", "01.30")), "02.10");
    EXPECT_EQ(mapping.records().size(), 2u);
}

// Runs that add their lines at the same moment: each line lands once,
// after what was there.
TEST_F(Mapping, LinesAddedByRunsAtOnceAllLand) {
    m_install.appendMappingLine("Series=KX-807,ZPC=01.20,Database=02.10");
    const std::string before = readAll(m_install.mappingPath());
    const std::string name = fs::path(m_install.mappingPath()).filename().string();
    constexpr int Runs = 6;
    constexpr int LinesEach = 20;
    // Run and number make each line unique: run 3 with n 5 gives KX-93 and 01.15. Starting at 10
    // keeps the number at two digits, up to 29, so the version stays in five-character form.
    const auto lineOf = [](int run, int n) {
        return "Series=KX-9" + std::to_string(run) + ",ZPC=01." + std::to_string(10 + n) + ",Database=02.10\r\n";
    };
    const auto runs = testing_support::forkAtOnce(Runs, [&](int run, const auto& report) {
        // The runs share the installation but not their staging folder; otherwise one could
        // overwrite another's line before it was installed.
        const fs::path staged = m_temp.path() / ("staged-" + std::to_string(run));
        fs::create_directory(staged);
        bool all = true;
        for (int n = 0; n < LinesEach; ++n) {
            // Truncating leaves just the newest line in the staged file, so a line installed in an
            // earlier round is not sent again.
            std::ofstream(staged / name, std::ios::binary | std::ios::trunc) << lineOf(run, n);
            // The install stands left of the && so that it still runs after an earlier failure.
            all = installStagedFolder(staged.string(), "") && all;
        }
        report(all ? "all installed" : "not all installed");
    });
    for (const testing_support::ForkedEnd& run : runs) {
        EXPECT_EQ(run.report, "all installed");
        EXPECT_EQ(run.exitCode, 0) << "ended by signal " << run.signal;
    }
    const std::string after = readAll(m_install.mappingPath());
    // The rest of the test searches behind the old content, so that part must be unchanged first.
    ASSERT_TRUE(after.starts_with(before));
    std::size_t expectedSize = before.size();
    for (int run = 0; run < Runs; ++run) {
        for (int n = 0; n < LinesEach; ++n) {
            const std::string line = lineOf(run, n);
            expectedSize += line.size();
            EXPECT_NE(after.find(line, before.size()), std::string::npos) << line;
        }
    }
    // Finding the lines does not rule out doubles or fragments, but the size does: 120 lines of 39
    // bytes make 4680 bytes on top of the old content, and nothing more may be there.
    EXPECT_EQ(after.size(), expectedSize);
}

// An installed mapping file of one line, readable by all, as a shared
// installation's is.
class SharedMapping : public InstallationTest {
protected:
    fs::path sharedMappingFile() {
        m_install.appendMappingLine("Series=KX-807,ZPC=01.20,Database=02.10");
        const fs::path installed = m_install.mappingPath();
        // Opens each folder from the mapping file's up to and including the common files folder,
        // because another user needs search permission on the whole way. The mapping file must lie
        // below that folder, or the loop would not meet its end.
        for (fs::path level = installed.parent_path(); level != m_install.commonFiles().parent_path();
             level = level.parent_path()) {
            ::chmod(level.c_str(), 0755);
        }
        ::chmod(installed.c_str(), 0644);
        return installed;
    }
};

// Another user who may read the shared folder holds every lock its files
// and the folder itself allow: a run's line still lands at once.
TEST_F(SharedMapping, AnotherUserHoldingLocksNeitherStallsNorStopsAnAppend) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const fs::path installed = sharedMappingFile();
    const std::string before = readAll(installed);
    // The child keeps both descriptors open and then pauses, since a flock lock is released when
    // its descriptor is closed.
    testing_support::OtherUserChild stranger([&](const auto& report) {
        int held = 0;
        for (const fs::path& path : {installed.parent_path(), installed}) {
            // Read access is enough here: flock on Linux grants an exclusive lock on a descriptor
            // opened read-only.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // LOCK_NB makes a refused lock lower the count instead of blocking the child before it
            // can report.
            held += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        }
        report(std::to_string(held) + " held\n");
        ::pause();
    });
    // The append may start only after both locks are held; otherwise it could finish first and
    // prove nothing.
    ASSERT_TRUE(stranger.awaitReport("2 held\n"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CWellspringDriveMapping::getInstance().appendRecord(record("KX-807", "01.30", "02.10")));
    // The limit is generous for one line, yet an append that waited for the stranger's locks would
    // exceed it, since the child does not let go by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(readAll(installed), before + "Series=\"KX-807\",ZPC=\"01.30\",Database=\"02.10\"\r\n");
}

// A user who may replace the installed file (its folder is theirs to
// write) but not write it still adds a line.
TEST_F(SharedMapping, ALineLandsInAFileThatOnlyItsFolderLetsReplace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    // The file keeps mode 0644, so the other user cannot open it for writing. The folder's mode
    // 0777, set next, still allows a new file to be put in its place.
    const fs::path installed = sharedMappingFile();
    ::chmod(installed.parent_path().c_str(), 0777);
    const std::string before = readAll(installed);
    const std::string line = "Series=KX-807,ZPC=01.30,Database=02.10\r\n";
    testing_support::TempFolder staged;
    ::chmod(staged.path().c_str(), 0755);
    // The staged folder and file are opened for reading as well, because the child that installs
    // them runs as another user.
    std::ofstream(staged.path() / installed.filename(), std::ios::binary) << line;
    ::chmod((staged.path() / installed.filename()).c_str(), 0644);
    testing_support::OtherUserChild stranger([&](const auto& report) {
        report(installStagedFolder(staged.path().string(), "") ? "added" : "refused");
    });
    EXPECT_EQ(stranger.finish(), "added");
    // Replacing the file must carry the old content over, not leave the new line alone in it.
    EXPECT_EQ(readAll(installed), before + line);
}

TEST_F(Mapping, RegisteringSoftwares) {
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.20", "02.10");
    // The database is installed, but no line connects a software version to it yet.
    db.mappingLine = false;
    m_install.addWellspringDatabase(db);

    // Known database: the software is taught it and the line is recorded.
    EXPECT_TRUE(CWellspringDatabasesManager::registerSoftware(software("KX-807", "01.40"), "02.10"));
    // The line must have reached the file, not just the mapping in memory.
    EXPECT_NE(readAll(m_install.mappingPath()).find("ZPC=\"01.40\""), std::string::npos);
    // Already known: nothing is added.
    EXPECT_TRUE(CWellspringDatabasesManager::registerSoftware(software("KX-807", "01.40"), "09.99"));
    // A database that is not installed.
    EXPECT_FALSE(CWellspringDatabasesManager::registerSoftware(software("KX-807", "01.50"), "09.99"));
    // A refused registration must leave no trace in the file either.
    EXPECT_EQ(readAll(m_install.mappingPath()).find("01.50"), std::string::npos);
    // Through the descriptors' seam.
    EXPECT_TRUE(::registerSoftware(software("KX-807", "01.60"), "02.10"));
    // The two records are 01.40 and 01.60. The repeated 01.40 and the refused 01.50 added none.
    EXPECT_EQ(CWellspringDriveMapping::getInstance().records().size(), 2u);
}

TEST_F(Mapping, InstallAndRegister) {
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.20", "02.10");
    db.mappingLine = false;
    // Without language and PUD files the database starts incomplete, so it has to be completed
    // from the source folder below.
    db.languageFiles.clear();
    db.pudFiles.clear();
    m_install.addWellspringDatabase(db);

    testing_support::TempFolder source;
    std::ofstream(source.path() / "server.dll") << "x";
    std::ofstream(source.path() / "english.lng") << "x";
    const auto kx = software("KX-807", "01.20");
    // The source has no PUD file yet, and the install's code 6 is passed on unchanged.
    EXPECT_EQ(CWellspringDatabasesManager::installAndRegister(source.path().string(), kx, db.record), 6);
    std::ofstream(source.path() / "T5_P1K5_V0012.pud") << "x";
    // Installed, but this software's line names another database that is not.
    EXPECT_EQ(CWellspringDatabasesManager::installAndRegister(source.path().string(), kx,
                                                              record("KX-807", "01.20", "05.00")),
              1);
    // The two failed attempts must not have bound the software to anything, or it could not get
    // 02.10 now.
    EXPECT_EQ(CWellspringDatabasesManager::installAndRegister(source.path().string(), kx, db.record), 0);
    EXPECT_EQ(CWellspringDatabasesManager::getRecordForSoftware(kx).database, "02.10");
    EXPECT_NE(readAll(m_install.mappingPath()).find("ZPC=\"01.20\""), std::string::npos);
}

TEST_F(Mapping, TheDescriptorsReachTheManager) {
    FixtureInstallation::WellspringDatabase db;
    db.record = record("KX-807", "01.20", "02.10");
    // Both files are for P1K5 and differ in their version part. The facts must name V0013, the
    // higher of the two.
    db.pudFiles = {"T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"};
    m_install.addWellspringDatabase(db);
    CWellspringPersonaDescriptor descriptor;
    descriptor.setSeries("KX-807");
    descriptor.setVersion("01.20");
    // P1K5 in brackets is the part that also appears in the PUD file names.
    descriptor.setPower("1.50kW (P1K5)");
    descriptor.setVoltage("380V-500V");
    const WellspringDatabaseFacts facts = wellspringDatabases().getDatabaseFacts(descriptor);
    EXPECT_EQ(facts.progId, "ParameterDLL.KX807.0210");
    EXPECT_EQ(facts.languageFolder, m_install.wellspringRoot() + "/KX-807/02.10");
    EXPECT_EQ(facts.pudFileName, "T5_P1K5_V0013.pud");
    // Asking the manager directly must give the same file as the way through the descriptors'
    // interface.
    EXPECT_EQ(CWellspringDatabasesManager::getPudFileName(descriptor), "T5_P1K5_V0013.pud");
}

// Another request holds the run's mailslot, so no service is reached: the
// run goes on with the line it remembers, and says once that the
// installation did not take it, with why.
TEST_F(Mapping, ALineNoServiceTookIsSaid) {
    m_install.appendMappingLine("Series=KX-807,ZPC=01.20,Database=02.10");
    const std::string before = readAll(m_install.mappingPath());
    auto& mapping = CWellspringDriveMapping::getInstance();
    {
        // The mailslot is held for this block alone, and the check after it makes sure that the
        // request really finds it taken.
        const HeldMailslot mailslot;
        ASSERT_TRUE(mailslot.held());
        testing::internal::CaptureStderr();
        // The result is true although the file does not get the line, so true does not prove that
        // the installation took it.
        EXPECT_TRUE(mapping.appendRecord(record("KX-807", "01.30", "02.10")));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Version mapping line of KX-807 01.30 not added: Failed to communicate with service\n");
    }
    EXPECT_EQ(readAll(m_install.mappingPath()), before);
    // The answer comes from the remembered record, as the file was just shown to be unchanged.
    EXPECT_EQ(mapping.getDatabaseVersionText(software("KX-807", "01.30")), "02.10");
}

// A run of a user who may neither write the installed file nor replace it
// (another user owns it and its folder) goes on without its line and says
// so once, with why.
TEST_F(SharedMapping, ALineTheInstalledFileCannotTakeIsSaid) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    // File and folders stay readable for the stranger but writable for their owner alone, so
    // neither writing nor replacing can succeed.
    const fs::path installed = sharedMappingFile();
    const std::string before = readAll(installed);
    // The stranger's run makes its own folders beside the test's.
    ::chmod(m_temp.path().c_str(), 0777);
    // The child makes a stand-in of its own; this one's thread is not there.
    stopInstallationStandIn();
    testing_support::OtherUserChild stranger([&](const auto& report) {
        // Standard error is captured inside the child, since that is where the message is printed.
        // It goes back to the parent together with the result.
        testing::internal::CaptureStderr();
        const bool added = CWellspringDriveMapping::getInstance().appendRecord(record("KX-807", "01.30", "02.10"));
        const std::string said = testing::internal::GetCapturedStderr();
        report((added ? "added\n" : "refused\n") + said);
    });
    // The append still counts as added, and the one message names the software, the file, the
    // system's reason and the replacement that was not possible either.
    EXPECT_EQ(stranger.finish(), "added\nVersion mapping line of KX-807 01.30 not added: cannot add it to " +
                                     installed.string() + ": Permission denied, and it cannot be replaced\n");
    EXPECT_EQ(readAll(installed), before);
}

}  // namespace

/*
 * Checks how a project file carries a drive's database files: the single file record, the support
 * record a drive writes, and what reading that record does to another installation. Most tests
 * take a record that a first installation wrote and a project file returned, open a second
 * FixtureInstallation, deserialize the record there, and compare folders, mapping file and
 * standard error with the state before. Databases are cached per process, so the caches must be
 * reset whenever one installation gives way to another. The SupportRecord fixture also redirects
 * the temporary directory, which lets a test see whether staging folders were left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "common/DeviceError.h"
#include "common/Directories.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "common/tests/HeldMailslot.h"
#include "platform/Folders.h"
#include "projshell/Persona/FileRecord.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;
namespace fs = std::filesystem;

namespace {

// Returns the code of a tlv::Error, or 0 when nothing was thrown. Exceptions of another type pass
// through and fail the test.
int tlvCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const tlv::Error& e) {
        return e.code();
    }
    return 0;
}

TEST(FileRecord, LayoutOnDiskAndTheElementsEachWriterWrites) {
    // The arguments are name, bytes, type and flags; leaving out the last two produces the shorter
    // form checked further down.
    const auto support = file_record::make("server.dll", {1, 2, 3}, 1, 1);
    const std::string hex = paramtest::hexOf(*support);
    // Tags are little-endian: FILE_TYPE, FILE_FLAGS, FILE_NAME, FILE_DATA.
    const auto type = hex.find("18 00 00 05");
    const auto flags = hex.find("1A 00 00 05");
    const auto name = hex.find("19 00 00 07");
    // After the tag come the length 3 in little-endian order and then the three bytes.
    const auto data = hex.find("1B 00 00 08 03 00 00 00 01 02 03");
    // find() gives npos, the largest value, for a tag that is not there. With data known to be
    // found, the three comparisons below also prove that the other tags are present, since npos is
    // less than nothing.
    ASSERT_NE(data, std::string::npos);
    EXPECT_LT(type, flags);
    EXPECT_LT(flags, name);
    EXPECT_LT(name, data);

    // A stored file has name and data only.
    const auto stored = file_record::make("notes.txt", {});
    EXPECT_EQ(tlvCode([&] { stored->getUnsigned32(FILE_TYPE); }), tlv::code::Missing);
    EXPECT_EQ(tlvCode([&] { stored->getUnsigned32(FILE_FLAGS); }), tlv::code::Missing);
    // An empty file: FILE_DATA of length 0, read back empty.
    EXPECT_NE(paramtest::hexOf(*stored).find("1B 00 00 08 00 00 00 00"), std::string::npos);
    // Goes through the serialized form and back, so that a length of 0 is read as an empty value
    // and not as an absent one.
    EXPECT_TRUE(paramtest::throughWire<tlv::Record>(*stored)->getBinary(FILE_DATA).empty());
    EXPECT_EQ(file_record::plainName(*stored), "notes.txt");
}

// The limit is inclusive: 16,000,000 bytes are accepted, and the one byte pushed afterwards makes
// the same call fail.
TEST(FileRecord, SixteenMillionBytesAtMost) {
    std::vector<std::uint8_t> bytes(16'000'000, 7);
    EXPECT_EQ(file_record::make("big.lng", bytes)->getBinary(FILE_DATA).size(), 16'000'000u);
    bytes.push_back(7);
    try {
        file_record::make("big.lng", bytes);
        // Reached when make() did not throw.
        ADD_FAILURE() << "made";
    } catch (const tlv::Error& e) {
        EXPECT_EQ(e.code(), tlv::code::TooLarge);
        EXPECT_NE(std::string(e.what()).find("Too large binary."), std::string::npos);
    }
}

// Separators of both kinds, a drive colon, an empty name, the two dot names and an embedded NUL
// are refused. A name that merely begins with dots, such as "..x", is an ordinary file name and is
// accepted.
TEST(FileRecord, OnlyPlainNamesAreRead) {
    for (const std::string& name :
         std::vector<std::string>{"..\\x", "/etc/passwd", "a/b", "c:x.lng", "", ".", "..", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file_record::isPlainName(name));
        // make() accepts such a name and the check comes on reading, because a record may come
        // from a project file written elsewhere.
        EXPECT_TRUE(throwsWith<std::runtime_error>([&] { file_record::plainName(*file_record::make(name, {1})); },
                                                   "Invalid file name in file record."));
    }
    for (const char* name : {"english.lng", "..x", "T5_P1K5_V0012.pud", "a b"}) {
        EXPECT_TRUE(file_record::isPlainName(name)) << name;
    }
}

TEST(FileRecord, ReadingWholeFiles) {
    testing_support::TempFolder folder;
    // The explicit length 3 keeps the NUL in the string; without it the text would end after "p".
    // Binary mode and the comparison below then show that the byte survives reading.
    std::ofstream(folder.path() / "a.pud", std::ios::binary) << std::string("p\0d", 3);
    EXPECT_EQ(file_record::readWholeFile((folder.path() / "a.pud").string()), (std::vector<std::uint8_t>{'p', 0, 'd'}));
    std::ofstream(folder.path() / "empty.lng");
    EXPECT_TRUE(file_record::readWholeFile((folder.path() / "empty.lng").string()).empty());
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { file_record::readWholeFile((folder.path() / "missing").string()); }, "Failed to open file"));
    // A folder is reported as a read failure and not as an open failure, unlike a name that does
    // not exist.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { file_record::readWholeFile(folder.path().string()); },
                                               "Failed to read data"));
}

std::string text(const tlv::Record& record, tlv::Tag tag) { return narrowString(record.getWString(tag)); }

// The temporary folders anywhere below the work folder (the run's own
// among them): of the files read from a record, of the staged install and
// of the version-mapping line.
std::vector<std::string> temporaryFolders() {
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code forms keep the walk from throwing when an entry disappears underneath it; an
    // error ends the loop with what was found so far.
    for (fs::recursive_directory_iterator it(GetWorkDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
        // rfind with position 0 looks at the start alone, so this is a prefix test.
        if (it->path().filename().string().rfind("TSX", 0) == 0) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// A KX-807 drive 01.20 of database 02.10 of the fixture installation.
// The work folder is a private one: the tests compare what lies in it, and
// other test programs running at the same time make folders of their own in
// the shared one.
class SupportRecord : public ::testing::Test {
protected:
    // The override is set before a test body runs, so staging folders made during the test land in
    // m_temp, where temporaryFolders() looks.
    SupportRecord() : m_descriptor(FixtureInstallation::wellspringDescriptor()) {
        platform::setTempDirectoryOverride(m_temp.path());
    }
    // The override is taken back here, while m_temp still exists; members are destroyed after this
    // body.
    ~SupportRecord() override {
        FixtureInstallation::resetCaches();
        platform::setTempDirectoryOverride(std::nullopt);
    }

    // Unlike a database with blank base and language series, this one names both, so its language
    // files lie under KX-810/02.10 and not under the drive's own series.
    static FixtureInstallation::WellspringDatabase secondGeneration() {
        auto db = FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "KX-800", "KX-810", ""});
        db.languageFiles = {"english.lng", "deutsch.lng", "francais.lng"};
        return db;
    }

    // Installs nothing itself: a test has to put the database in place first, or the constructor
    // throws.
    std::shared_ptr<CWellspringPersona> persona() {
        return std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), m_descriptor);
    }

    // The support record of the drive, saved in a project file by a first
    // installation that has the database and read back from it.
    // Written once for the tests of this suite (the server library it
    // carries is large).
    tlv::RecordConstPtr writtenSupport(const FixtureInstallation::WellspringDatabase& db) {
        // A function-local static, so the argument of the first call decides for the whole run.
        // The callers pass secondGeneration() for that reason, and tests that alter the record do
        // so on a copy.
        static const tlv::RecordConstPtr written = writeAndRead(db);
        return written;
    }

    tlv::RecordConstPtr writeAndRead(const FixtureInstallation::WellspringDatabase& db) {
        testing_support::TempFolder folder;
        const auto file = (folder.path() / "support.tsl").wstring();
        {
            // Scoped so that this first installation is gone before the record is read, as if the
            // project had moved to another machine.
            FixtureInstallation install;
            install.addWellspringDatabase(db);
            Writer writer(88, nullptr);
            writer.insertDeviceSupport(persona()->serializeSupport(writer));
            writer.save(file);
        }
        // Without this the cache could still offer the first installation's database to the test
        // that is about to build its own.
        FixtureInstallation::resetCaches();
        const Reader reader(file, nullptr);
        EXPECT_EQ(reader.getDeviceSupportCount(), 1u);
        // Copied into a record of its own, since the reader and the temporary folder end with this
        // function.
        return std::make_shared<tlv::Record>(*reader.getDeviceSupport(0));
    }

    testing_support::TempFolder m_temp;
    CWellspringPersonaDescriptor m_descriptor;
};

TEST_F(SupportRecord, FilesInOrderAndTheDatabaseIdentity) {
    FixtureInstallation install;
    const auto db = secondGeneration();
    install.addWellspringDatabase(db);
    const auto drive = persona();
    // A second server library joins the database folder after the drive
    // was made (a database with two cannot be opened).
    const CWellspringDriveDatabase& database = drive->getDatabase();
    // The temporary stream closes at the end of the statement, so the six bytes are on disk before
    // the support record is written.
    std::ofstream(database.getDllDirectory() + "/helper.dll") << "helper";
    Writer writer(88, nullptr);
    const auto support = drive->serializeSupport(writer);
    ASSERT_TRUE(support);
    EXPECT_TRUE(support->tag() == DEVICE_SUPPORT_RECORD);
    EXPECT_EQ(text(*support, DEVICE_SERIES), "KX-807");
    EXPECT_EQ(text(*support, DEVICE_SW_VERSION), "01.20");
    EXPECT_EQ(text(*support, BASE_SW_VERSION), "02.10");
    EXPECT_EQ(text(*support, DEVICE_BASE_SERIES), "KX-800");
    EXPECT_EQ(text(*support, DEVICE_LANGUAGE_SERIES), "KX-810");
    // Five identity strings, checked above, plus the file array.
    EXPECT_EQ(support->children().size(), 6u);

    const auto files = support->getSubArray(FILE_ARRAY);
    std::vector<std::string> written;
    for (std::uint32_t i = 0; i < files->size(); ++i) {
        const auto file = files->getRecord(i);
        written.push_back(std::to_string(file->getUnsigned32(FILE_TYPE)) + "/" +
                          std::to_string(file->getUnsigned32(FILE_FLAGS)) + " " + text(*file, FILE_NAME));
    }
    // Sorted by type and then by name, so helper.dll comes ahead of server.dll although it was
    // added later, and deutsch.lng ahead of english.lng although the database lists them the other
    // way round. The number after the slash is the flags value, 1 for the libraries and 0 for the
    // data files.
    EXPECT_EQ(written, (std::vector<std::string>{"1/1 helper.dll", "1/1 server.dll", "2/0 T5_P1K5_V0012.pud",
                                                 "3/0 deutsch.lng", "3/0 english.lng", "3/0 francais.lng"}));
    const auto pud = files->getRecord(2)->getBinary(FILE_DATA);
    EXPECT_EQ(std::string(pud.begin(), pud.end()), "pud\n");
    EXPECT_EQ(files->getRecord(0)->getBinary(FILE_DATA).size(), 6u);

    // Without language files the save fails.
    for (const auto& name : db.languageFiles) {
        // The drive is still open, but the files are read anew on each save, so removing them now
        // is enough to make the next one fail.
        fs::remove(database.getLngDirectory() + "/" + name);
    }
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { drive->serializeSupport(writer); },
        "Failed to get lng files at CWellspringPersona::serializeSupport( projectfile::Writer& projectFileWriter ) "
        "const"));
}

// The record carries the PUD file the drive was opened on, whatever
// the newest file of the folder is.
TEST_F(SupportRecord, CarriesThePudFileTheDriveWasOpenedOn) {
    struct Case {
        // files lists the PUD files of the database, refused those the server will not open, and
        // opened the one the drive should end up with. In the last row V0013 is refused, and the
        // next newest, V0012, is taken rather than V0011.
        std::vector<std::string> files;
        std::vector<std::string> refused;
        std::string opened;
    };
    const Case cases[] = {
        {{"T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"}, {}, "T5_P1K5_V0013.pud"},
        {{"T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"}, {"T5_P1K5_V0013.pud"}, "T5_P1K5_V0012.pud"},
        {{"T5_P1K5_V0011.pud", "T5_P1K5_V0012.pud", "T5_P1K5_V0013.pud"}, {"T5_P1K5_V0013.pud"}, "T5_P1K5_V0012.pud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened + " refused " + std::to_string(c.refused.size()));
        FixtureInstallation install;
        auto db = FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
        db.pudFiles = c.files;
        db.refused = c.refused;
        install.addWellspringDatabase(db);
        const auto drive = persona();
        const std::string folder = drive->getDatabase().getPudDirectory();
        for (const auto& name : c.files) {
            // Done after the drive was opened. Each file is given its own name as content, so the
            // bytes in the record tell which file was read.
            std::ofstream(folder + "/" + name, std::ios::trunc) << name;
        }
        EXPECT_EQ(drive->getDescriptor().getPudFileName(), c.opened);
        Writer writer(88, nullptr);
        // This database has one server library, at index 0, so the PUD file is record 1; the type
        // check below confirms it.
        const auto pud = drive->serializeSupport(writer)->getSubArray(FILE_ARRAY)->getRecord(1);
        EXPECT_EQ(pud->getUnsigned32(FILE_TYPE), 2u);
        EXPECT_EQ(text(*pud, FILE_NAME), c.opened);
        const auto bytes = pud->getBinary(FILE_DATA);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.opened);
        // The next row builds a new installation for the same drive, which must not be answered
        // from this row's cache.
        FixtureInstallation::resetCaches();
    }
}

TEST_F(SupportRecord, FirstGenerationAndOneRecordPerSoftware) {
    FixtureInstallation install;
    install.addWellspringDatabase(FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""}));
    const auto first = persona();
    const auto second = persona();
    Writer writer(88, nullptr);
    const auto support = first->serializeSupport(writer);
    // The identity fields are written even when the database has no base or language series; they
    // are empty strings then, not absent.
    EXPECT_EQ(text(*support, DEVICE_BASE_SERIES), "");
    EXPECT_EQ(text(*support, DEVICE_LANGUAGE_SERIES), "");
    EXPECT_EQ(text(*support, BASE_SW_VERSION), "02.10");
    writer.insertDeviceSupport(support);
    // Both drives have the same software, so the second record is recognised as a duplicate and
    // the array keeps one entry.
    writer.insertDeviceSupport(second->serializeSupport(writer));
    EXPECT_EQ(writer.getDocument().getSubArray(DEVICE_SUPPORT_ARRAY)->size(), 1u);
}

TEST_F(SupportRecord, ReadingInstallsTheDatabaseAndRegistersTheSoftware) {
    const auto db = secondGeneration();
    const auto support = writtenSupport(db);

    // Elsewhere: the installation has the drive's server library, nothing
    // else of the database.
    FixtureInstallation install;
    const CWellspringDriveDatabase database(db.record);
    const std::string progId = database.getProgID();
    std::string languageFiles;
    for (const auto& name : db.languageFiles) {
        // Joins the paths with " | ", the separator of lists in the fixture's server text, and
        // puts none before the first.
        languageFiles += (languageFiles.empty() ? "" : " | ") + database.getLngDirectory() + "/" + name;
    }
    // Registers a server that already knows the paths of the language and PUD files, although
    // those files do not exist yet. Reading the record has to supply them.
    install.registerServer(progId, database.getDllDirectory() + "/server.dll",
                           "[server]\nlanguage-files = " + languageFiles +
                               "\npud-files = " + database.getPudDirectory() + "/T5_P1K5_V0012.pud\n" + db.tables);
    // The fixture's library is a symbolic link, so comparing its target shows whether the embedded
    // library replaced it; an ordinary file in its place would make read_symlink throw.
    const auto serverBefore = fs::read_symlink(database.getDllDirectory() + "/server.dll");
    const CWellspringDriveSoftware software = m_descriptor.getDriveSoftware();
    // The starting point has to be an unknown software, otherwise the read below would return
    // early and prove nothing.
    ASSERT_FALSE(CWellspringDatabasesManager::ensureDatabase(software));
    const auto foldersBefore = temporaryFolders();

    CWellspringPersona::deserializeSupport(support);
    EXPECT_TRUE(CWellspringDatabasesManager::hasDatabaseForSoftware(software));
    EXPECT_TRUE(fs::exists(database.getLngDirectory() + "/francais.lng"));
    EXPECT_TRUE(fs::exists(database.getPudDirectory() + "/T5_P1K5_V0012.pud"));
    EXPECT_EQ(fs::read_symlink(database.getDllDirectory() + "/server.dll"), serverBefore)
        << "the embedded library is never installed";
    EXPECT_EQ(temporaryFolders(), foldersBefore);
    std::ifstream mapping(install.mappingPath());
    const std::string lines((std::istreambuf_iterator<char>(mapping)), std::istreambuf_iterator<char>());
    // Installing also adds the line that ties this software to its database, which is how the
    // later look-ups find it.
    EXPECT_NE(lines.find(CWellspringDriveMapping::toKeyString(db.record)), std::string::npos);
    // The installed database is complete enough to open a drive with its full parameter list.
    EXPECT_EQ(persona()->getParameters().size(), 9u);

    // Now known: a second read writes nothing, even names it would refuse.
    const auto known = std::make_shared<tlv::Record>(*support);
    known->getSubArray(FILE_ARRAY)->push_back(file_record::make("/etc/passwd", {1}));
    CWellspringPersona::deserializeSupport(known);
    EXPECT_EQ(temporaryFolders(), foldersBefore);
}

TEST_F(SupportRecord, EmbeddedServerLibrariesAreNeverInstalled) {
    const auto db = secondGeneration();
    const auto support = writtenSupport(db);
    FixtureInstallation install;
    // The paths follow from the record alone, so they can be asked for before anything is
    // installed.
    const CWellspringDriveDatabase database(db.record);
    CWellspringPersona::deserializeSupport(support);
    EXPECT_FALSE(fs::exists(database.getDllDirectory() + "/server.dll"));
    EXPECT_TRUE(fs::exists(database.getLngDirectory() + "/english.lng")) << "the data files are installed";
    // Data files without a registered server library do not make a usable database, so the
    // software stays unknown and the persona below is refused with error 8.
    EXPECT_FALSE(CWellspringDatabasesManager::hasDatabaseForSoftware(m_descriptor.getDriveSoftware()));
    try {
        persona();
        ADD_FAILURE() << "made";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.code(), 8);
        EXPECT_EQ(e.id(), "Missing Drive support");
    }
}

TEST_F(SupportRecord, RefusedRecordsInstallNothing) {
    const auto db = secondGeneration();
    const auto support = writtenSupport(db);
    FixtureInstallation install;
    const CWellspringDriveDatabase database(db.record);
    const auto foldersBefore = temporaryFolders();
    // Appends one file to a copy of the valid record, so a refusal can be put down to that file.
    const auto withFile = [&](const std::string& name) {
        auto copy = std::make_shared<tlv::Record>(*support);
        copy->getSubArray(FILE_ARRAY)->push_back(file_record::make(name, {1}));
        return copy;
    };
    for (const char* name : {"..\\x", "/etc/passwd"}) {
        EXPECT_TRUE(throwsWith<std::runtime_error>([&] { CWellspringPersona::deserializeSupport(withFile(name)); },
                                                   "Invalid file name in file record."))
            << name;
    }
    EXPECT_TRUE(
        throwsWith<std::runtime_error>([&] { CWellspringPersona::deserializeSupport(file_record::make("x.lng", {1})); },
                                       "Unsupported device support record."));
    auto noSeries = std::make_shared<tlv::Record>(*support);
    // The tag and the files are fine here; the series text is what cannot be used.
    noSeries->setWString(DEVICE_SERIES, L"K");
    EXPECT_ANY_THROW(CWellspringPersona::deserializeSupport(noSeries));

    // A file that cannot be written aborts the whole install.
    CWellspringPersona::deserializeSupport(withFile(std::string(300, 'a') + ".lng"));
    EXPECT_FALSE(fs::exists(database.getLngDirectory() + "/english.lng"));
    EXPECT_FALSE(CWellspringDatabasesManager::hasDatabaseForSoftware(m_descriptor.getDriveSoftware()));
    EXPECT_EQ(temporaryFolders(), foldersBefore);
}

// A project names a new software of the drive on a database that is
// installed (KX-807 01.30 on 02.10 of base KX-800): what it carries may
// complete the database, never change a file the installed drives read,
// nor add one to a folder of theirs. A record that would is refused, with
// its one line, and nothing of it is written.
TEST_F(SupportRecord, ACarriedDatabaseNeverChangesAnInstalledOne) {
    const auto db = secondGeneration();
    const auto written = writtenSupport(db);
    // Shares the series with the installed drive but has a software version that the mapping file
    // does not know yet.
    const CWellspringDriveSoftware newer{CWellspringDriveSeries("KX-807"),
                                        CWellspringDriveVersion::fromString5CharNotation("01.30")};
    // Copies the written record, renames its software to 01.30 and appends the given files. A name
    // that the record already has, such as english.lng, is then carried twice, the second time
    // with the new bytes.
    const auto carrying = [&](const std::vector<std::pair<std::string, std::string>>& more) {
        auto copy = std::make_shared<tlv::Record>(*written);
        copy->setWString(DEVICE_SW_VERSION, L"01.30");
        for (const auto& [name, bytes] : more) {
            copy->getSubArray(FILE_ARRAY)->push_back(
                file_record::make(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 3, 0));
        }
        return copy;
    };
    struct Row {
        const char* what;
        tlv::RecordConstPtr record;
        // The folder of the installation differs on each run, so the rows hold the part after it
        // and the loop puts the root in front.
        std::string why;  // "" when installed; after the folder of the database
        const char* pipe = nullptr;  // put at this installed file's name first
    };
    const Row rows[] = {
        {"a language file with other bytes", carrying({{"english.lng", "other"}}),
         "KX-810/02.10/english.lng is installed with other bytes"},
        {"one more language file", carrying({{"italiano.lng", "lng"}}), "KX-810/02.10 holds an installed database"},
        {"a newer PUD file", carrying({{"T5_P1K5_V0013.pud", "pud"}}), "KX-807 holds an installed database"},
        {"the installed files as they are", carrying({}), ""},
        // Not readable is no proof of other bytes: the line says what is there.
        {"a pipe at an installed file's name", carrying({}),
         "KX-810/02.10/english.lng is no regular file, so it cannot be compared; remove what is at its name and "
         "put the installed file back in its place",
         "KX-810/02.10/english.lng"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FixtureInstallation install;
        install.addWellspringDatabase(db);
        if (row.pipe != nullptr) {
            const fs::path at = fs::path(install.wellspringRoot()) / row.pipe;
            fs::remove(at);
            // Opening a pipe for reading blocks until a writer appears, so the installation has to
            // look at the kind of file before comparing bytes. A plain open would hang here
            // instead of failing.
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
        }
        const std::string why = row.why.empty() ? "" : install.wellspringRoot() + "/" + row.why;
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(install.wellspringRoot())) {
            // symlink_status does not follow links, so the server library and the pipe are left
            // out of the snapshot; reading the pipe here would block the test itself.
            if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
                std::ifstream in(entry.path(), std::ios::binary);
                before[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        // at() throws if the snapshot lacks the mapping file, so the later comparison cannot run
        // against an empty text.
        const std::string mapping = before.at(install.mappingPath());
        testing::internal::CaptureStderr();
        CWellspringPersona::deserializeSupport(row.record);
        // The whole captured text is compared, so a second line or other output fails the test as
        // well; an installed record prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  why.empty() ? "" : "Device support of KX-807 01.30 not installed: " + why + "\n");
        // The software becomes known exactly in the row without a refusal.
        EXPECT_EQ(CWellspringDatabasesManager::hasDatabaseForSoftware(newer), row.why.empty());
        for (const auto& entry : fs::recursive_directory_iterator(install.wellspringRoot())) {
            // The mapping file may grow by a line and is compared separately below.
            if (entry.path() == install.mappingPath() || !fs::is_regular_file(fs::symlink_status(entry.path()))) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            const auto found = before.find(entry.path().string());
            // A path that is not in the snapshot was added by the install; one that is there has
            // to have the same bytes.
            ASSERT_NE(found, before.end()) << entry.path() << " added";
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), found->second) << entry.path();
        }
        std::ifstream in(install.mappingPath(), std::ios::binary);
        const std::string after(std::istreambuf_iterator<char>(in), {});
        DriveDatabaseRecord added = db.record;
        added.software = "01.30";
        // An accepted record appends one line for 01.30, otherwise identical to that of the
        // installed database, and leaves the existing text untouched. A refused one changes
        // nothing.
        EXPECT_EQ(after, row.why.empty() ? mapping + CWellspringDriveMapping::toKeyString(added) : mapping);
        FixtureInstallation::resetCaches();
    }
}

TEST_F(SupportRecord, IdentityFollowsTheSoftwareNotTheHardware) {
    FixtureInstallation install;
    install.addWellspringDatabase(FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""}));
    const std::string plain = persona()->getIdentity();
    // The literal pins the identity between runs, so a change in the way it is computed is noticed
    // here and not just a difference between two calls.
    EXPECT_EQ(plain, "11e5c68cee3917f2d31c3041537d0061");
    // The arguments are name, hardware version, software version and slot. With 2.00 as hardware
    // and no software version the identity stays the same; adding software 1.10 changes it.
    m_descriptor.setOption(CDriveOption("No Option", "2.00", "", 3));
    EXPECT_EQ(persona()->getIdentity(), plain) << "hardware version";
    m_descriptor.setOption(CDriveOption("No Option", "2.00", "1.10", 3));
    EXPECT_NE(persona()->getIdentity(), plain) << "software version";
}

// Device support a project carries that is not installed is said once on
// standard error, with why; the open goes on without it.
TEST_F(SupportRecord, SupportNotInstalledIsSaidOnce) {
    const auto support = writtenSupport(secondGeneration());
    // Passes the check for plain names but is too long for the file system, so the failure comes
    // while the files are being staged.
    const std::string longName = std::string(300, 'a') + ".lng";
    auto unwritable = std::make_shared<tlv::Record>(*support);
    unwritable->getSubArray(FILE_ARRAY)->push_back(file_record::make(longName, {1}));
    struct Row {
        const char* what;
        tlv::RecordConstPtr record;
        bool noService;
        std::string why;
    };
    const Row rows[] = {
        {"refused by the installation", support, false, "the installation has no server library for its database"},
        {"no service", support, true, "Failed to communicate with service"},
        {"a file that cannot be staged", unwritable, false, "cannot write " + longName},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FixtureInstallation install;
        std::optional<HeldMailslot> mailslot;
        if (row.noService) {
            // Occupies the mailslot for the length of the call, so the service cannot be reached.
            // The assertion makes sure that it is really held; otherwise the row would test the
            // wrong reason.
            mailslot.emplace();
            ASSERT_TRUE(mailslot->held());
        }
        testing::internal::CaptureStderr();
        CWellspringPersona::deserializeSupport(row.record);
        // Compared as a whole, so the line has to appear exactly once.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Device support of KX-807 01.20 not installed: " + row.why + "\n");
        // Released before the check below and before the next row, which needs the service again.
        mailslot.reset();
        EXPECT_FALSE(CWellspringDatabasesManager::hasDatabaseForSoftware(m_descriptor.getDriveSoftware()));
        FixtureInstallation::resetCaches();
    }
}

}  // namespace

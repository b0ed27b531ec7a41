/*
 * Builds update packages in memory, unpacks them into a staging folder just made, and compares the
 * files found afterwards with the expected set. package() encodes Entry values into bytes,
 * unpackPatch() or applyPatch() consumes them, and the Packages fixture supplies the configuration
 * and the staging folder. files() names paths relative to that folder, so a file that lands
 * elsewhere below the test folder shows up with a leading "..". Several failure tests call
 * leftOnceDropped(), which gives up the staging folder as a caller does after an exception and
 * makes a new one for the next package.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "UpdFiles/FileHelpers.h"
#include "UpdFiles/PatchFile.h"
#include "common/Directories.h"
#include "common/Logger.h"
#include "common/RunTempFolder.h"
#include "platform/FileSystem.h"
#include "platform/Lzma.h"
#include "platform/Registry.h"
#include "platform/tests/PeFixture.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using namespace upd_files;

namespace {

// One packaged file as the package writer lays it out.
struct Entry {
    // The defaults describe a plain file: type 7 is staged under its own name directly in the
    // staging folder. The default data is four bytes long, and the tests that patch a data count
    // by its offset from the end depend on that length.
    Entry(std::string n, std::uint32_t r = 1, std::string v = "", std::uint32_t t = 7, std::string d = "data")
        : name(std::move(n)), revision(r), versionText(std::move(v)), fileType(t), data(std::move(d)) {}
    std::string name;
    std::uint32_t revision;
    std::string versionText;
    std::uint32_t fileType;
    std::string data;
};

// Low byte first: 100 becomes 64 00 00 00 in hex. Tests that change a count in place rely on this
// order.
void putU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A 32-bit byte count followed by the bytes without a terminator, so an empty string is four zero
// bytes.
void putString(Bytes& b, const std::string& s) {
    putU32(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Writes the header string, then for each entry the name, revision, version text, type and data.
// There is no entry count and no end mark; a reader can only stop where the bytes run out. With
// the default header of 17 characters the first entry starts at offset 21.
Bytes package(const std::vector<Entry>& entries, const std::string& header = "filesfromcustomer") {
    Bytes b;
    putString(b, header);
    for (const Entry& e : entries) {
        putString(b, e.name);
        putU32(b, e.revision);
        putString(b, e.versionText);
        putU32(b, e.fileType);
        // Types 32 to 34 carry one more string between the type and the data. Without it the
        // reader would take the data for that string and then run past the end.
        if (e.fileType >= 32 && e.fileType <= 34) {
            putString(b, "EXTRA");
        }
        putString(b, e.data);
    }
    return b;
}

using testing_support::readText;

void spit(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    testing_support::writeText(p, bytes);
}

// Packages are staged as an open stages them: in a folder of the run's own,
// just made, below the test folder.
class Packages : public ::testing::Test {
protected:
    void SetUp() override {
        makeStaging();
        m_config.commonFilesDirectory = (m_folder.path() / "Common Files").string();
        m_series = m_folder.path() / "Common Files" / "Korvane Drives" / "Wellspring";
    }

    // Also points m_config and m_work at the new folder, so both must be read again after each
    // call. A failed ASSERT here leaves only this method, not the test that called it.
    void makeStaging() {
        m_staging = RunTempFolder::make();
        ASSERT_TRUE(m_staging);
        m_config.tempDirectory = m_staging->path();
        // The staging path ends with a separator, which parent_path() strips: "/t/run/" gives
        // "/t/run", the same folder and not the one above it.
        m_work = fs::path(m_staging->path()).parent_path();
    }

    // Every file below the test folder, relative to the staging folder.
    std::set<std::string> files() const {
        std::set<std::string> out;
        // Covers the whole test folder and not just the staging folder, so stray files beside it
        // are found too. Folders are left out: an empty result does not mean that no folder was
        // made.
        for (const auto& e : fs::recursive_directory_iterator(m_folder.path())) {
            if (!e.is_directory()) out.insert(fs::relative(e.path(), m_work).generic_string());
        }
        return out;
    }

    // The files left in the test folder once the staging folder goes, as
    // the open drops it after a failed package; a new one takes its place.
    std::set<std::string> leftOnceDropped() {
        // The order matters. The folder must go before the files are listed, and m_work must still
        // name the old folder while files() works out relative paths; makeStaging() changes it
        // afterwards.
        m_staging.reset();
        std::set<std::string> left = files();
        makeStaging();
        return left;
    }

    // A registered parameter DLL whose file version is "4, 61, 0, 12".
    void registerDll(const std::string& progId) {
        using namespace platform::registry;
        // The lookup goes in two steps, as for any COM class: the ProgID's CLSID key gives the
        // class id, and the InprocServer32 key below that id gives the path of the DLL.
        const fs::path dll = m_folder.path() / "installed" / (progId + ".dll");
        const pe_fixture::Bytes image = pe_fixture::image();
        spit(dll, std::string(image.begin(), image.end()));
        // m_registered gives each DLL its own class id, starting with 10, then 11. Two
        // registrations sharing an id would point at the same DLL path.
        const std::string clsid = "{6B29FC40-CA47-1067-B31D-00DD0106" + std::to_string(10 + m_registered++) + "DA}";
        Key key;
        ASSERT_EQ(createKey(Key::root(Root::ClassesRoot), progId + "\\CLSID", key), Status::Ok);
        ASSERT_EQ(setString(key, "", clsid), Status::Ok);
        ASSERT_EQ(createKey(Key::root(Root::ClassesRoot), "CLSID\\" + clsid + "\\InprocServer32", key), Status::Ok);
        ASSERT_EQ(setString(key, "", dll.string()), Status::Ok);
    }

    testing_support::TempSettings m_settings;
    testing_support::TempFolder m_folder;
    // The order of these members matters. TMPDIR is set from m_folder, so m_folder comes first,
    // and m_staging is destroyed before the variable is restored and the test folder is removed.
    testing_support::ScopedEnv m_tmpdir{"TMPDIR", m_folder.path().string()};
    std::unique_ptr<RunTempFolder> m_staging;
    fs::path m_work;
    fs::path m_series;
    Config m_config;
    int m_registered = 0;
};

// Types 32 to 34 name a file by its full installed path. The folders after "Korvane Drives" are
// kept below the staging folder, so Located + "XMLDB\\Foo\\a.xml" is staged as XMLDB/Foo/a.xml.
const std::string Located = "C:\\Program Files\\Common Files\\Korvane Drives\\";

}  // namespace

TEST_F(Packages, HeaderAloneInstallsNothing) {
    // A single byte after the header is too short for an entry's name count, yet it is ignored and
    // not reported as a read past the end. The second round also finds the two folders already
    // there, which must not be an error.
    for (bool trailingByte : {false, true}) {
        Bytes bytes = package({}, "kind");
        if (trailingByte) bytes.push_back(0x55);
        EXPECT_EQ(unpackPatch(m_config, bytes), "kind");
        EXPECT_TRUE(files().empty());
        EXPECT_TRUE(fs::is_directory(m_work / "Wellspring"));
        EXPECT_TRUE(fs::is_directory(m_work / "XMLDB"));
    }
}

TEST_F(Packages, ReadingPastTheEndFailsAndLeavesNothingOnceDropped) {
    Bytes bytes = package({{"first.txt"}, {"second.txt"}});
    // The second entry's data count claims 100 bytes where 4 follow.
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    // The package ends with a four-byte count and four data bytes, so size - 8 is the count's low
    // byte. Here the size is 21 + 33 + 34 = 88: the data starts at 84, the claimed end is 184, and
    // the exception must report exactly these offsets.
    bytes[size - 8] = 100;
    try {
        unpackPatch(m_config, bytes);
        FAIL() << "no exception";
    } catch (const ReadPastTheEnd& e) {
        EXPECT_EQ(e.from(), size - 4);
        EXPECT_EQ(e.to(), size - 4 + 100u);
        EXPECT_EQ(e.size(), size);
        EXPECT_EQ(std::string(e.what()), "Tried to read the UPD file past-the-end. Tried to read from " +
                                             std::to_string(size - 4) + " to " + std::to_string(size + 96) +
                                             ", but the file ends at " + std::to_string(size) + ".");
    }
    // first.txt was complete before the second entry failed, so there was something to clean up.
    // Dropping the staging folder has to be enough for that.
    EXPECT_TRUE(leftOnceDropped().empty());

    // A count that cannot fit in 32 bits after the cursor still fails.
    Bytes huge = package({{"x"}});
    // Sets all four bytes of the data count. The package is 46 bytes long and the data starts at
    // 42; added in 32 bits, 42 + 0xFFFFFFFF wraps to 41, which would look like a position inside
    // the file. The end therefore has to be worked out in 64 bits.
    for (std::size_t i = huge.size() - 8; i < huge.size() - 4; ++i) huge[i] = 0xFF;
    try {
        unpackPatch(m_config, huge);
        FAIL() << "no exception";
    } catch (const ReadPastTheEnd& e) {
        EXPECT_EQ(e.to(), std::uint64_t{e.from()} + 0xFFFFFFFFu);
    }
}

TEST_F(Packages, InstallsByTypeCode) {
    // The installed parameter file that the type 3 cases are measured against: 0121 is already
    // there and 0120 is older, so both are skipped, while 0122 is staged. It lies in the common
    // files folder, not in the staging folder.
    spit(m_series / "KX-807" / "PV0121.pud", "installed");
    struct Case {
        Entry entry;
        const char* target;  // below the staging folder; empty: skipped
    };
    // The type picks the folder, and some types add the version text and a "Revision n" prefix to
    // the path. The lower-case pv0120.pud matters because 'p' sorts after 'P': a case-sensitive
    // comparison would take it for newer than PV0121.pud and stage it.
    const Case cases[] = {
        {{"english.lng", 1, "06.64", 1}, "Wellspring/KX-807/06.64/english.lng"},
        {{"PV0121.pud", 1, "0121", 3}, ""},
        {{"PV0122.pud", 1, "0122", 3}, "Wellspring/KX-807/PV0122.pud"},
        {{"pv0120.pud", 1, "0120", 3}, ""},  // compared without regard to case
        {{"UV0001.pud", 1, "0001", 11}, "Wellspring/UV-807/UV0001.pud"},
        {{"Param.dll", 3, "4.61", 5}, "Wellspring/KX-807/4.61/Revision 3 Param.dll"},
        {{"ws_version_mapping.txt", 1, "1", 7}, "ws_version_mapping.txt"},
        {{"drive.dll", 1, "", 9}, "ORRINDLLS/drive.dll"},
        {{"conv.dll", 1, "", 13}, "Converter/conv.dll"},
        {{"tool.ini", 1, "", 20}, "ToolConf/tool.ini"},
        {{"kx64.dll", 2, "1.2", 21}, "XMLDB/KX-64/1.2/Revision 2 kx64.dll"},
        {{"db.xml", 1, "", 23}, "XMLDB/KX-64/db.xml"},
        {{"rtv.xml", 1, "", 58}, "XMLDB/RTV600/rtv.xml"},
        {{"plx.xml", 1, "", 72}, "Wellspring/PLX804/plx.xml"},
        {{"KXV0001.pud", 1, "0001", 64}, "Wellspring/KX-408/KXV0001.pud"},
        {{Located + "XMLDB\\Foo\\a.xml", 1, "", 32}, "XMLDB/Foo/a.xml"},
        {{Located + "Wellspring\\ZZ-999\\ZZV0005.PUD", 1, "0005", 33}, "Wellspring/ZZ-999/ZZV0005.PUD"},
        {{Located + "Wellspring\\KX-807\\Any.dll", 1, "4.61", 34}, "Wellspring/KX-807/ParamDLL.dll"},
        {{"skipped.bin", 1, "", 25}, ""},
        {{"skipped.bin", 1, "", 0}, ""},
        {{"skipped.bin", 1, "", 73}, ""},
    };
    for (const Case& c : cases) {
        const std::set<std::string> before = files();
        // The second entry shows that the reader consumed exactly the bytes of the first, skipped
        // or not. A reader that left a skipped entry's data unread would find no valid after.txt.
        EXPECT_EQ(unpackPatch(m_config, package({c.entry, {"after.txt"}})), "filesfromcustomer");
        std::set<std::string> added;
        for (const std::string& f : files()) {
            if (!before.count(f)) added.insert(f);
        }
        std::set<std::string> expected{"after.txt"};  // the package goes on after a skip
        if (*c.target) expected.insert(c.target);
        EXPECT_EQ(added, expected) << c.entry.fileType << " " << c.entry.name;
        if (*c.target) {
            EXPECT_EQ(readText(m_work / c.target), "data");
            struct stat st {};
            ::stat((m_work / c.target).c_str(), &st);
            EXPECT_EQ(st.st_mode & 0111, 0u) << "staged files are data only";
            // The staged files are removed so that the next round starts level. An after.txt left
            // behind would already be in "before", would not count as added, and the next
            // comparison would fail.
            fs::remove(m_work / c.target);
        }
        fs::remove(m_work / "after.txt");
    }
}

TEST_F(Packages, UnsupportedTypesAreLogged) {
    const fs::path logFile = m_folder.path() / "patch.log";
    KV::Log::RollingOutputToFile::open(logFile.wstring());
    unpackPatch(m_config, package({{"skipped.bin", 1, "", 25}, {"kept.txt"}}));
    // Closed before the file is read, and the file is removed before files() runs, because it lies
    // in the test folder and would be listed there.
    KV::Log::RollingOutputToFile::close();
    const std::string log = readText(logFile);
    fs::remove(logFile);
    const std::size_t line = log.find("A PatchFile skipped.bin with an not-supported file type 25\r\n");
    ASSERT_NE(line, std::string::npos) << log;
    // Searches backwards from the message, so the level mark has to stand before it.
    EXPECT_NE(log.rfind("WAR", line), std::string::npos);
    EXPECT_EQ(files(), std::set<std::string>{"kept.txt"});
}

TEST_F(Packages, ParameterDllsAreStagedOnlyWhenNewer) {
    // The ProgID is put together from the last folder of the path without its hyphen and the
    // version without its dots: KX-807 and 4.61 give KX807 and 461.
    EXPECT_EQ(guessProgIDfromPath("4.61", "\\Program Files\\Korvane Drives\\Wellspring\\KX-807\\"),
              "ParameterDLL.KX807.461");
    // The last number of the file version "4, 61, 0, 12" is the revision that a packaged DLL has
    // to exceed.
    registerDll("ParameterDLL.KX807.461");  // installed revision 12
    registerDll("ParameterDLL.KX64.12");
    struct Case {
        Entry entry;
        const char* target;
    };
    // Revision 12 equals the installed one and is skipped; 13 is newer and is staged. Version 4.62
    // leads to a ProgID nobody registered, so there is nothing to compare with and revision 12 is
    // staged. Type 34 follows the same rule, with the series taken from the path in its name.
    const Case cases[] = {
        {{"P.dll", 12, "4.61", 5}, ""},
        {{"P.dll", 13, "4.61", 5}, "Wellspring/KX-807/4.61/Revision 13 P.dll"},
        {{"P.dll", 12, "4.6.1", 5}, ""},  // dots leave the ProgID
        {{"P.dll", 12, "4.62", 5}, "Wellspring/KX-807/4.62/Revision 12 P.dll"},
        {{"K.dll", 11, "1.2", 21}, ""},
        {{Located + "Wellspring\\KX-807\\Any.dll", 12, "4.61", 34}, ""},
        {{Located + "Wellspring\\KX-807\\Any.dll", 13, "4.61", 34}, "Wellspring/KX-807/ParamDLL.dll"},
    };
    for (const Case& c : cases) {
        const std::set<std::string> before = files();
        unpackPatch(m_config, package({c.entry}));
        std::set<std::string> added;
        for (const std::string& f : files()) {
            if (!before.count(f)) added.insert(f);
        }
        EXPECT_EQ(added, *c.target ? std::set<std::string>{c.target} : std::set<std::string>{})
            << c.entry.fileType << " " << c.entry.revision;
        if (*c.target) fs::remove(m_work / c.target);
    }
    // A registered file that is no library has no version: always staged.
    spit(m_folder.path() / "installed" / "ParameterDLL.KX807.461.dll", "not a library");
    // Revision 1 is below the 12 registered earlier, so it is staged only because the replaced
    // file no longer yields a version. The registry entries are unchanged.
    unpackPatch(m_config, package({{"P.dll", 1, "4.61", 5}}));
    EXPECT_TRUE(fs::exists(m_work / "Wellspring/KX-807/4.61/Revision 1 P.dll"));
}

TEST_F(Packages, StagingFolderWithoutSeparatorFailsTheFirstFile) {
    // m_work has no trailing separator, so its last component is not taken as part of the folder:
    // a.txt would land in the parent. The message asserted below names that path.
    m_config.tempDirectory = m_work.string();
    const fs::path beside = m_work.parent_path();
    try {
        unpackPatch(m_config, package({{"a.txt"}}));
        FAIL() << "no exception";
    } catch (const PatchFailed& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Trying to create file outside of the Tessel temp directory: " + beside.string() + "/a.txt");
    }
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(fs::exists(beside / "Wellspring"));  // nothing made beside the staging folder

    // No staging folder at all: its root would be the file system's.
    const bool hadWellspring = fs::exists("/Wellspring");
    const bool hadXmldb = fs::exists("/XMLDB");
    m_config.tempDirectory.clear();
    EXPECT_THROW(unpackPatch(m_config, package({{"a.txt"}})), PatchFailed);
    EXPECT_EQ(fs::exists("/Wellspring"), hadWellspring);
    EXPECT_EQ(fs::exists("/XMLDB"), hadXmldb);
    if (!hadWellspring) fs::remove("/Wellspring");
    if (!hadXmldb) fs::remove("/XMLDB");
}

TEST_F(Packages, NothingIsWrittenOutsideTheStagingFolder) {
    // The number of ".." is chosen to climb past the folder that the type adds. For type 1,
    // Wellspring/KX-807 is two levels deep, so three steps up end one level above the staging
    // folder. Both kinds of slash are tried, in names and in version texts, and an empty name
    // would stand for the staging folder itself.
    const Entry cases[] = {
        {"../evil.txt", 1, "", 7},
        {"..\\..\\evil.txt", 1, "", 8},
        {"", 1, "", 7},
        {"x.lng", 1, "..\\..\\..", 1},
        {"x.dll", 1, "../../..", 5},
        {"x.dll", 1, "../../../..", 21},
        {"..\\..\\..\\..\\evil.txt", 1, "", 9},
        {"C:\\Korvane Drives\\..\\..\\..\\evil.txt", 1, "", 32},
        {"C:\\Korvane Drives\\Wellspring\\..\\..\\..\\..\\..\\EV0001.pud", 1, "0001", 33},
    };
    for (const Entry& bad : cases) {
        try {
            // good.txt comes first, so each package fails after a file has already been staged.
            unpackPatch(m_config, package({{"good.txt"}, bad}));
            ADD_FAILURE() << "no exception for " << bad.name << " " << bad.versionText;
        } catch (const PatchFailed& e) {
            // rfind with position 0 tests for the prefix only, because the path that follows
            // differs from case to case.
            EXPECT_EQ(std::string(e.what()).rfind("Trying to create file outside of the Tessel temp directory: ", 0),
                      0u)
                << e.what();
        }
        EXPECT_TRUE(leftOnceDropped().empty()) << bad.name << " " << bad.versionText;
    }
    // ".." that stays inside is only a path.
    unpackPatch(m_config, package({{"sub\\..\\inside.txt", 1, "", 7}}));
    EXPECT_EQ(files(), std::set<std::string>{"inside.txt"});
}

TEST_F(Packages, MalformedEntriesFailAsPatchFailed) {
    struct Case {
        Entry entry;
        std::string what;
    };
    const std::string noCompany = "Assumption failed: (pathFragment != thePath.end())";
    // The first four names lack the "Korvane Drives" folder or, in the fourth, the "Wellspring"
    // folder below it; both end in the same failed assumption. The last two differ from accepted
    // names in having one letter before the number, P0001 where PV0001 has two.
    const Case cases[] = {
        {{"C:\\Drives\\Wellspring\\KX-807\\PV0001.pud", 1, "0001", 33}, noCompany},
        {{"PV0001.pud", 1, "0001", 33}, noCompany},
        {{"C:\\Drives\\Wellspring\\KX-807\\Any.dll", 1, "4.61", 34}, noCompany},
        {{"C:\\Korvane Drives\\Any.dll", 1, "4.61", 34}, noCompany},
        {{"C:\\Korvane Drives\\Wellspring\\KX-807\\P0001.pud", 1, "0001", 33},
         "Failed to create C:\\Korvane Drives\\Wellspring\\KX-807\\P0001.pud"},
        {{"P0001.pud", 1, "0001", 3}, "Failed to create P0001.pud"},
    };
    for (const Case& c : cases) {
        // Stays as it is when nothing is thrown, so a package that wrongly succeeds shows up as a
        // mismatch in the comparison below.
        std::string what = "no exception";
        try {
            unpackPatch(m_config, package({{"good.txt"}, c.entry}));
        } catch (const PatchFailed& e) {
            what = e.what();
        }
        EXPECT_EQ(what, c.what) << c.entry.name;
        EXPECT_TRUE(leftOnceDropped().empty()) << c.entry.name;
    }
    PatchFile plain;
    // A default-constructed PatchFile has no data to hand out; asking for it is an error of the
    // caller, hence logic_error and not PatchFailed.
    EXPECT_THROW(plain.blData(), std::logic_error);
}

TEST_F(Packages, PlantedLinksAreReplacedNeverFollowed) {
    const fs::path outside = m_folder.path() / "outside.ini";
    spit(outside, "keep");
    fs::create_directories(m_work / "ToolConf");
    // The link sits exactly where a type 20 entry is staged. Opening that name for writing would
    // follow it and overwrite outside.ini; the link itself has to give way to a regular file.
    fs::create_symlink(outside, m_work / "ToolConf" / "tool.ini");
    unpackPatch(m_config, package({{"tool.ini", 1, "", 20, "staged"}}));
    EXPECT_EQ(readText(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(m_work / "ToolConf" / "tool.ini"));
    EXPECT_EQ(readText(m_work / "ToolConf" / "tool.ini"), "staged");

    // A link among the folders leads outside the staging folder too.
    fs::create_directory(m_folder.path() / "elsewhere");
    fs::create_directory_symlink(m_folder.path() / "elsewhere", m_work / "Converter");
    // Here the link is a parent folder and not the target, so it cannot simply be replaced: the
    // package is refused, and the linked folder stays empty.
    EXPECT_THROW(unpackPatch(m_config, package({{"c.ini", 1, "", 13}})), PatchFailed);
    EXPECT_TRUE(fs::is_empty(m_folder.path() / "elsewhere"));
}

// A package that fails halfway, by its bytes or by a full disk, leaves
// nothing once its folder goes; another open's staged package beside it
// stays as it was.
TEST_F(Packages, AFailedPackageLeavesNothingAndNoOtherStagingIsTouched) {
    const std::unique_ptr<RunTempFolder> earlier = RunTempFolder::make();
    ASSERT_TRUE(earlier);
    Config earlierConfig = m_config;
    earlierConfig.tempDirectory = earlier->path();
    unpackPatch(earlierConfig, package({{"a.txt", 1, "", 7, "old a"}, {"b.txt", 1, "", 7, "old b"}}));
    const fs::path earlierFolder = earlier->path();
    // Holds just the two files of the earlier package, as m_staging is still empty. Their names
    // are relative to m_work, yet they stay the same when a new staging folder beside the old one
    // takes its place.
    const std::set<std::string> before = files();

    Bytes failing = package({{"a.txt", 1, "", 7, "new a"},
                             {"a.txt", 1, "", 7, "newer a"},
                             {"b.txt", 1, "", 7, "new b"},
                             {"c.txt", 1, "", 7, "new c"}});
    // Cuts one byte off "new c": its count says 5 and 4 bytes are left. By then a.txt has been
    // staged twice and b.txt once.
    failing.resize(failing.size() - 1);  // the last entry runs past the end
    EXPECT_THROW(unpackPatch(m_config, failing), ReadPastTheEnd);
    EXPECT_EQ(leftOnceDropped(), before);
    {
        // The second write fails as on a full disk. The first write stores a.txt, so the error has
        // to name b.txt.
        platform::FailingFileSystem failWrite(platform::FailingFileSystem::Op::Write, 2, ENOSPC);
        platform::ScopedFileSystem scope(failWrite);
        try {
            unpackPatch(m_config, package({{"a.txt", 1, "", 7, "new a"}, {"b.txt", 1, "", 7, "new b"}}));
            ADD_FAILURE() << "no exception";
        } catch (const PatchFailed& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to write " + (m_work / "b.txt").string());
        }
        EXPECT_TRUE(failWrite.fired());
    }
    EXPECT_EQ(leftOnceDropped(), before);
    EXPECT_EQ(readText(earlierFolder / "a.txt"), "old a");
    EXPECT_EQ(readText(earlierFolder / "b.txt"), "old b");

    // A name staged twice holds the later file.
    unpackPatch(m_config, package({{"a.txt", 1, "", 7, "new a"}, {"a.txt", 1, "", 7, "newer a"}}));
    // Entries are staged in package order, and a later one replaces the file of an earlier one
    // instead of failing or appending to it.
    EXPECT_EQ(readText(m_work / "a.txt"), "newer a");
}

// The package is expanded in memory: the staged files are all it writes.
TEST_F(Packages, AppliesCompressedPackages) {
    const Bytes plain = package({{"a.txt", 1, "", 7, "alpha"}, {"b.dll", 1, "", 9, "beta"}}, "filesfromcustomer");
    Bytes packed;
    // Compressing here gives a package whose plain bytes are known, so expandPackage() can be
    // checked for an exact round trip before applyPatch() runs both steps.
    ASSERT_TRUE(seven_zip::compress(plain, packed));
    EXPECT_EQ(expandPackage(packed), plain);

    EXPECT_EQ(applyPatch(m_config, packed), "filesfromcustomer");
    // The exact set also shows that no expanded copy of the package was left on disk.
    EXPECT_EQ(files(), (std::set<std::string>{"a.txt", "ORRINDLLS/b.dll"}));
    EXPECT_EQ(readText(m_work / "a.txt"), "alpha");
    EXPECT_EQ(readText(m_work / "ORRINDLLS" / "b.dll"), "beta");

    const std::string notCompressed = "not compressed";
    // One input was never compressed, the other is a real package cut to about half its length.
    // Both must fail while expanding, with the same message, and not be unpacked in part.
    for (const Bytes& bad : {Bytes(notCompressed.begin(), notCompressed.end()),
                             Bytes(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(packed.size() / 2))}) {
        try {
            applyPatch(m_config, bad);
            ADD_FAILURE() << "no exception";
        } catch (const PatchFailed& e) {
            EXPECT_EQ(std::string(e.what()), "Assumption failed: seven_zip::uncompress(compressed, plain)");
        }
    }
}

namespace {

// Counts the flushes to disk.
class CountingSyncs : public platform::FileSystem {
public:
    // Forwards the call after counting, so files are written as usual while the count is taken.
    int fsync(int fd) override {
        ++syncs;
        return FileSystem::fsync(fd);
    }
    int syncs = 0;
};

}  // namespace

// Staged files live only until the package is handed on: none is flushed.
TEST_F(Packages, StagedFilesAreNotFlushed) {
    // Declared outside the block because its count is read after the scope has ended.
    CountingSyncs counting;
    {
        platform::ScopedFileSystem scope(counting);
        unpackPatch(m_config, package({{"a.txt", 1, "", 7, "alpha"},
                                       {"b.dll", 1, "", 9, "beta"},
                                       {"tool.ini", 1, "", 20, "gamma"},
                                       {"a.txt", 1, "", 7, "newer alpha"}}));
    }
    // Checked before the count: no flushes would mean nothing if the files had not been staged.
    // One name occurs twice, so replacing a staged file is covered as well.
    EXPECT_EQ(files(), (std::set<std::string>{"a.txt", "ORRINDLLS/b.dll", "ToolConf/tool.ini"}));
    EXPECT_EQ(readText(m_work / "a.txt"), "newer alpha");
    EXPECT_EQ(counting.syncs, 0);
}

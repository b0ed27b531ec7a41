/*
 * Checks the product profile, the per-user options and the language choice against settings that
 * live in a temporary folder. The fixture's helpers write a profile file or open registry keys,
 * and the tests then call the reading functions and compare what comes back, including the
 * defaults for absent or unreadable values. The tests depend on the settings folder being looked
 * up again on calls made after KV_SETTINGS_DIR changes, since two of them redirect it halfway
 * through. The last test also captures stderr, because a refused profile must be explained there
 * as well as ignored.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/ProductProfile.h"
#include "common/Settings.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/tests/SettingsRefusals.h"
#include "testsupport/TestSupport.h"

namespace reg = platform::registry;

namespace {

constexpr const char* kOptionsPath = "software\\Korvane Drives\\Orrin Calibra\\Tessel Set-up Software\\Options";
constexpr const char* kTechnicalData = "is Technical Data to be Stored in Projects";

// GoogleTest builds a new fixture object for each test, so the settings member is constructed anew
// each time and a key or profile stored by one test is not carried over to the next by the
// fixture.
class Settings : public ::testing::Test {
protected:
    // Binary mode keeps the "\r\n" of the callers as two bytes. The stream is a temporary, so it
    // is closed and flushed at the end of the statement, before a test reads the profile.
    void writeProfile(const std::string& content) {
        std::ofstream(platform::profile::userProfileFile(), std::ios::binary) << content;
    }
    void writeLanguage(const std::string& language) {
        writeProfile("[Language]\r\nApplication Language=" + language + "\r\n");
    }
    testing_support::TempSettings settings;
    const reg::Key hkcu = reg::Key::root(reg::Root::CurrentUser);
};

}  // namespace

TEST_F(Settings, ProfileOfTheSetUpSoftware) {
    const ProductProfile& p = GetProductProfile();
    EXPECT_EQ(p.productName, "Tessel Set-up Software");
    EXPECT_EQ(p.projectFilePrefix, "tsl");
    EXPECT_EQ(p.shortName, "Tessel");
    EXPECT_EQ(p.settingsKey, "Software\\Korvane Drives\\Orrin Calibra\\Tessel Set-up Software\\Settings");
    EXPECT_EQ(p.sharedDatabaseFolder, "Wellspring");
    EXPECT_EQ(p.xmlDatabaseFolder, "XMLDB");
    EXPECT_EQ(p.versionMappingFile, "ws_version_mapping.txt");
    EXPECT_EQ(p.driveTableFile, "DriveTable.xml");
    EXPECT_EQ(p.companyFolder, "Korvane Drives");
    EXPECT_EQ(p.mutexName, "TesselMutex");
    EXPECT_EQ(p.installFolder, "Korvane Drives\\Orrin Calibra");
    EXPECT_EQ(p.patchesKey, "Software\\Korvane Drives\\Orrin Calibra\\Tessel Set-up Software\\Patches");
    EXPECT_EQ(p.displayShortName, "Tessel");
    EXPECT_EQ(GetInstallFolder(), "Korvane Drives\\Orrin Calibra");
    // The size alone is compared, so a failure message does not print the constant. The
    // replacement text used further down, the letters A to V, has the same 22 characters.
    EXPECT_EQ(p.fileAuthenticityConstant.size(), 22u);
}

TEST_F(Settings, MissingOptionReadsAsOneAndCreatesTheKeyPath) {
    reg::Key key;
    // The first open has to fail, otherwise the later one would not prove that it was
    // ReadTechnicalDataOption() that created the path.
    ASSERT_EQ(reg::openKey(hkcu, kOptionsPath, key), reg::Status::NotFound);
    EXPECT_EQ(ReadTechnicalDataOption(), 1);
    EXPECT_TRUE(isTechnicalDataStored());
    ASSERT_EQ(reg::openKey(hkcu, kOptionsPath, key), reg::Status::Ok);
    EXPECT_EQ(key.path(), kOptionsPath);
}

TEST_F(Settings, StoredOptionIsReadAsItIs) {
    // The number comes back as a signed int, so 0xFFFFFFFF reads as -1. The flag is true for
    // exactly 1, not for any non-zero value: 2 reads as 2 but gives false.
    const struct {
        std::uint32_t stored;
        int read;
        bool stored_flag;
    } cases[] = {{0, 0, false}, {1, 1, true}, {2, 2, false}, {0xFFFFFFFF, -1, false}};
    for (const auto& c : cases) {
        const auto options = OpenUserOptionsKey();
        ASSERT_TRUE(options);
        ASSERT_EQ(reg::setDWord(*options, kTechnicalData, c.stored), reg::Status::Ok);
        EXPECT_EQ(ReadTechnicalDataOption(), c.read);
        EXPECT_EQ(isTechnicalDataStored(), c.stored_flag);
    }
    // A value that does not fit into four bytes counts as unreadable.
    ASSERT_EQ(reg::setString(*OpenUserOptionsKey(), kTechnicalData, "zero"), reg::Status::Ok);
    // The last number stored was 0xFFFFFFFF, which reads as -1, so a 1 here is the default and not
    // a value left from the loop.
    EXPECT_EQ(ReadTechnicalDataOption(), 1);
}

TEST_F(Settings, OptionIsOneWhenTheKeyCannotBeMade) {
    // A file where the settings folder should be: nothing can be stored.
    testing_support::TempFolder folder;
    // The path then names an existing regular file, so no folder can be made under that name. As
    // env is declared after folder, it is destroyed first, while the folder still exists.
    std::ofstream(folder.path() / "file") << "x";
    testing_support::ScopedEnv env("KV_SETTINGS_DIR", (folder.path() / "file").string());
    EXPECT_FALSE(OpenUserSettingsKey());
    EXPECT_EQ(ReadTechnicalDataOption(), 1);
}

TEST_F(Settings, NoLanguageSectionMeansEnglish) {
    // The second profile has the right key under the wrong section, so it shows that the section
    // name matters and not just the key.
    for (const char* profile : {"", "[Other]\nApplication Language=Deutsch\n"}) {
        writeProfile(profile);
        EXPECT_EQ(GetApplicationLanguage(), "English");
        EXPECT_EQ(GetApplicationLanguageName(), "English");
        EXPECT_EQ(GetXmlLanguageKey(), "english");
    }
}

TEST_F(Settings, LanguageKeysAndDisplayForms) {
    // The shown form and the XML key are looked up separately. Differently cased spellings of
    // Espanol are shown with the accent, yet only the exact "Espanol" gives "spanish". A name the
    // key table lacks, such as "Nederlands", is shown unchanged and gives "english".
    const struct {
        const char* language;
        const char* shown;
        const char* xmlKey;
    } cases[] = {
        {"English", "English", "english"},
        {"Deutsch", "Deutsch", "german"},
        {"Italiano", "Italiano", "italian"},
        {"Espanol", "Espa\xC3\xB1ol", "spanish"},
        {"Dansk", "Dansk", "danish"},
        {"Francais", "Francais", "french"},
        {"ESPANOL", "Espa\xC3\xB1ol", "english"},  // the key table is case-sensitive
        {"eSpAnOl", "Espa\xC3\xB1ol", "english"},
        {"Espa\xC3\xB1ol", "Espa\xC3\xB1ol", "english"},
        {"Espa\xF1ol", "Espa\xC3\xB1ol", "english"},  // written in Windows-1252 by another program
        {"deutsch", "deutsch", "english"},
        {"Nederlands", "Nederlands", "english"},
    };
    for (const auto& c : cases) {
        writeLanguage(c.language);
        EXPECT_EQ(GetApplicationLanguageName(), c.shown) << c.language;
        EXPECT_EQ(GetXmlLanguageKey(), c.xmlKey) << c.language;
    }
}

TEST_F(Settings, LanguageIsCutTo1023Characters) {
    writeLanguage(std::string(2000, 'x'));
    EXPECT_EQ(ReadApplicationLanguage(), std::string(1023, 'x'));
}

TEST_F(Settings, FileAuthenticityConstantIsASetting) {
    // The default has to be read before OpenUserSettingsKey() is called, because that call creates
    // the key path whose absence is checked in between.
    EXPECT_EQ(GetFileAuthenticityConstant(), GetProductProfile().fileAuthenticityConstant);
    reg::Key key;
    EXPECT_EQ(reg::openKey(hkcu, "software", key), reg::Status::NotFound) << "reading creates nothing";

    const auto settingsKey = OpenUserSettingsKey();
    ASSERT_TRUE(settingsKey);
    ASSERT_EQ(reg::setString(*settingsKey, "File Authenticity Constant", "ABCDEFGHIJKLMNOPQRSTUV"), reg::Status::Ok);
    EXPECT_EQ(GetFileAuthenticityConstant(), "ABCDEFGHIJKLMNOPQRSTUV");
}

// A profile in a settings folder another user may write, or one others may
// write, is not used, as the registry files there are not: the default
// language, and two lines that say why and what mends it. One of the
// user's own group is used.
TEST_F(Settings, AProfileAnotherUserControlsIsNotUsed) {
    using namespace settings_refusals;
    int n = 0;
    for (const Row& row : rows()) {
        if (row.otherOwner && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        SCOPED_TRACE(row.name);
        // Each row gets a numbered folder of its own, so the owner and mode set for one row cannot
        // affect the next.
        const std::filesystem::path folder = settings.path() / std::to_string(++n);
        // The variable is set before the profile path is asked for, so that the path lies in this
        // row's folder.
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
        const std::filesystem::path file = platform::profile::userProfileFile();
        makeRow(row, folder, file, "[Language]\r\nApplication Language=Deutsch\r\n");
        FakeGroups groups(row.members);
        platform::ScopedGroupLookup lookup(groups);
        testing::internal::CaptureStderr();
        // An empty row.said marks a profile that is accepted: the language is then Deutsch, and
        // the comparison of the captured output below demands that nothing was printed.
        EXPECT_EQ(ReadApplicationLanguage(), row.said.empty() ? "Deutsch" : "English");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expanded(row.said, {{"{folder}", folder}, {"{file}", file}}));
        // Once it is the user's own again, it is used.
        mendRow(folder, file);
        EXPECT_EQ(ReadApplicationLanguage(), "Deutsch");
    }
}

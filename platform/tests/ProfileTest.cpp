/*
 * Writes small ini files and checks how values and key names are looked up in them. The fixture
 * makes a fresh file for each test, with repeated sections, repeated keys, quotes, mixed line ends
 * and a Windows-1252 letter. Results come back as UTF-8, and the default stands in for a key that
 * is not found. The last test goes through the user's profile instead, whose folder comes from an
 * environment variable, and also checks what is printed when a linked file is turned down.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Profile.h"
#include "platform/tests/SettingsRefusals.h"
#include "testsupport/TestSupport.h"

using platform::profile::keyNames;
using platform::profile::readString;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(file, std::ios::binary) << "top=before any section\n"
                                                 "[Language]\r\n"
                                                 "  Application Language =  \"Deutsch\"  \r\n"
                                                 "application language=Second\n"
                                                 "[other]\n"
                                                 "Extra=elsewhere\n"
                                                 " [ LANGUAGE ] \n"
                                                 "Extra = 'single quoted'\n"
                                                 "Unbalanced=\"x\n"
                                                 "Inner=a \"b\" c\n"
                                                 "Empty=\n"
                                                 "NoEquals\n"
                                                 "  ; a comment line\n"
                                                 "Legacy=Espa\xF1ol\n";
    }
    testing_support::TempFolder folder;
    // Must stay declared after folder, because members are initialised in that order and this one
    // uses the folder's path.
    const std::filesystem::path file = folder.path() / "test.ini";
};

}  // namespace

TEST_F(Profile, FollowsThePrivateProfileRules) {
    // An existing key without a value, or even without an equals sign, gives an empty text and not
    // the default. Lines before the first section belong to none, so an empty section name does
    // not find them.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Language", "Application Language", "Deutsch"},  // trimmed, quotes removed, first match wins
        {"language", "APPLICATION LANGUAGE", "Deutsch"},
        {"Language", "Extra", "single quoted"},  // a later section of the same name
        {"Language", "Unbalanced", "\"x"},
        {"Language", "Inner", "a \"b\" c"},
        {"Language", "Empty", ""},
        {"Language", "NoEquals", ""},
        {"Language", "Legacy", "Espa\xC3\xB1ol"},  // Windows-1252 file read as such
        {"Language", "Missing", "dflt"},
        {"Nowhere", "Extra", "dflt"},
        {"", "top", "dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readString(file, c.section, c.key, "dflt", 1024), c.expected) << c.section << "/" << c.key;
    }
    EXPECT_EQ(readString(folder.path() / "absent.ini", "Language", "Extra", "dflt", 1024), "dflt");
}

TEST_F(Profile, CutsToTheBufferLengthWithoutSplittingCharacters) {
    // The length includes room for a terminator, as in a C buffer: 4 leaves three characters.
    EXPECT_EQ(readString(file, "Language", "Application Language", "", 4), "Deu");
    // The limit counts characters, not UTF-8 bytes: 6 leaves five characters, which take six bytes
    // here because the last one needs two. With 5 that letter is dropped whole.
    EXPECT_EQ(readString(file, "Language", "Legacy", "", 6), "Espa\xC3\xB1");
    EXPECT_EQ(readString(file, "Language", "Legacy", "", 5), "Espa");
    // The default is cut by the same rule as a value from the file.
    EXPECT_EQ(readString(file, "Language", "Missing", "default", 4), "def");
    // Length 0 leaves no room even for the terminator, so the result is empty.
    EXPECT_EQ(readString(file, "Language", "Application Language", "x", 0), "");
}

TEST_F(Profile, ListsTheKeysOfASection) {
    // Both sections of this name are joined in file order. Repeated keys stay in the list with the
    // spelling of the file, though a lookup returns the first.
    EXPECT_EQ(keyNames(file, "language"),
              (std::vector<std::string>{"Application Language", "application language", "Extra", "Unbalanced", "Inner",
                                        "Empty", "NoEquals", "Legacy"}));
    EXPECT_TRUE(keyNames(file, "none").empty());

    // Opening for writing empties the file first, so the fixture's content is gone. The first line
    // holds an equals sign but is still a comment.
    std::ofstream(file, std::ios::binary) << "[comments]\n;only=notes\n; here\n[next]\nkey=1\n";
    EXPECT_TRUE(keyNames(file, "comments").empty());
}

// The user's profile linked in by a dotfile manager is read as the file the
// link leads to when that file and its folder are the user's alone;
// otherwise it reads as empty and two lines say why and what to do.
TEST_F(Profile, ALinkedProfileIsReadOnlyAsTheUsersOwn) {
    namespace fs = std::filesystem;
    // An empty said means that the link is followed. The names in braces are replaced by the row's
    // real folders before comparing.
    const struct {
        const char* name;
        fs::perms dotfiles;
        std::string said;
    } rows[] = {
        {"in a folder of the user's", fs::perms::owner_all, ""},
        {"in a folder others may write", fs::perms::all,
         "Settings {settings}/profile.ini not used: a link to {dotfiles}/profile.ini in folder {dotfiles}, writable "
         "by others.\nTo use it, run: chmod go-w {dotfiles}\n"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder of its own for each row keeps permissions and links of one row away from the
        // next.
        const fs::path base = folder.path() / std::to_string(++n);
        const fs::path settings = base / "settings";
        const fs::path dotfiles = base / "dotfiles";
        fs::create_directories(settings);
        fs::create_directories(dotfiles);
        // Permissions are set outright here and below, so the outcome does not depend on the umask
        // of whoever runs the test.
        fs::permissions(settings, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(dotfiles / "profile.ini", std::ios::binary) << "[Language]\nApplication Language=Dansk\n";
        fs::permissions(dotfiles / "profile.ini", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        fs::permissions(dotfiles, row.dotfiles, fs::perm_options::replace);
        // A relative link is resolved from the folder it lies in, so this leads from settings to
        // the dotfiles folder beside it.
        fs::create_symlink("../dotfiles/profile.ini", settings / "profile.ini");
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", settings.string());
        const std::string said =
            settings_refusals::expanded(row.said, {{"{settings}", settings}, {"{dotfiles}", dotfiles}});
        // Capturing starts just before the profile is read, and the text is fetched before the
        // checks, so it holds what the read printed.
        testing::internal::CaptureStderr();
        const std::string language =
            platform::profile::userProfile().readString("Language", "Application Language", "none", 100);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        // A refused profile reads as empty, so the caller's default comes back instead of Dansk.
        EXPECT_EQ(language, said.empty() ? "Dansk" : "none");
    }
}

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Profile.h"
#include "testsupport/TestSupport.h"

using platform::profile::keyNames;
using platform::profile::readString;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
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
    const std::filesystem::path file = folder.path() / "test.ini";
};

}  // namespace

TEST_F(Profile, FollowsThePrivateProfileRules) {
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
    EXPECT_EQ(readString(file, "Language", "Application Language", "", 4), "Deu");
    EXPECT_EQ(readString(file, "Language", "Legacy", "", 6), "Espa\xC3\xB1");
    EXPECT_EQ(readString(file, "Language", "Legacy", "", 5), "Espa");
    EXPECT_EQ(readString(file, "Language", "Missing", "default", 4), "def");
    EXPECT_EQ(readString(file, "Language", "Application Language", "x", 0), "");
}

TEST_F(Profile, ListsTheKeysOfASection) {
    EXPECT_EQ(keyNames(file, "language"),
              (std::vector<std::string>{"Application Language", "application language", "Extra", "Unbalanced", "Inner",
                                        "Empty", "NoEquals", "Legacy"}));
    EXPECT_TRUE(keyNames(file, "none").empty());

    std::ofstream(file, std::ios::binary) << "[comments]\n;only=notes\n; here\n[next]\nkey=1\n";
    EXPECT_TRUE(keyNames(file, "comments").empty());
}

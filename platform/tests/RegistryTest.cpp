#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "testsupport/TestSupport.h"

using namespace platform::registry;

namespace {

class Registry : public ::testing::Test {
protected:
    testing_support::TempSettings settings;
    const Key hkcu = Key::root(Root::CurrentUser);
};

}  // namespace

TEST_F(Registry, CreatesPathsAndOpensThemWithoutRegardToCase) {
    Key key;
    EXPECT_EQ(openKey(hkcu, "Software\\Acme", key), Status::NotFound);
    ASSERT_EQ(createKey(hkcu, "Software\\Acme\\Tool", key), Status::Ok);
    EXPECT_EQ(key.path(), "Software\\Acme\\Tool");

    Key again;
    ASSERT_EQ(openKey(hkcu, "SOFTWARE\\acme", again), Status::Ok);
    EXPECT_EQ(again.path(), "Software\\Acme");  // the stored spelling
    ASSERT_EQ(createKey(again, "TOOL\\Options", key), Status::Ok);
    EXPECT_EQ(key.path(), "Software\\Acme\\Tool\\Options");

    // The roots are separate stores.
    Key other;
    EXPECT_EQ(openKey(Key::root(Root::LocalMachine), "Software", other), Status::NotFound);
    EXPECT_EQ(openKey(Key(), "Software", other), Status::InvalidArgument);
    EXPECT_EQ(createKey(hkcu, "bad\nname", other), Status::InvalidArgument);
}

TEST_F(Registry, QueryReportsTypeSizeAndTooSmallBuffers) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "k", key), Status::Ok);
    ASSERT_EQ(setString(key, "Text", "abc"), Status::Ok);
    ASSERT_EQ(setDWord(key, "Number", 0x01020304u), Status::Ok);

    ValueType type{};
    std::uint32_t size = 0;
    ASSERT_EQ(queryValue(key, "TEXT", &type, nullptr, &size), Status::Ok);
    EXPECT_EQ(type, ValueType::String);
    EXPECT_EQ(size, 4u);  // with the terminating NUL

    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(queryValue(key, "text", nullptr, small, &size), Status::MoreData);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(small, 3), "xxx");

    char buf[8];
    size = sizeof buf;
    ASSERT_EQ(queryValue(key, "text", nullptr, buf, &size), Status::Ok);
    EXPECT_STREQ(buf, "abc");

    unsigned char dword[4];
    size = 4;
    ASSERT_EQ(queryValue(key, "number", &type, dword, &size), Status::Ok);
    EXPECT_EQ(type, ValueType::DWord);
    EXPECT_EQ(dword[0], 0x04);
    EXPECT_EQ(dword[3], 0x01);

    EXPECT_EQ(readDWord(key, "Number"), 0x01020304u);
    EXPECT_EQ(readDWord(key, "Text"), std::nullopt);
    EXPECT_EQ(readString(key, "Number"), std::nullopt);
    EXPECT_EQ(queryValue(key, "missing", &type, nullptr, &size), Status::NotFound);
    EXPECT_EQ(setValue(key, "Number", ValueType::DWord, dword, 2), Status::InvalidArgument);
}

TEST_F(Registry, ValuesSurviveInTheTextFileWithAwkwardCharacters) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Quote\"d]", key), Status::Ok);
    const std::string awkward = "C:\\Program Files\\\"x\"\nline2\x01 \xC3\xA9";
    ASSERT_EQ(setString(key, "na\"me\\", awkward), Status::Ok);
    ASSERT_EQ(setString(key, "", "default"), Status::Ok);
    ASSERT_EQ(setString(key, "NA\"ME\\", awkward + "!"), Status::Ok);  // replaces, same name

    Key reopened;
    ASSERT_EQ(openKey(hkcu, "software\\quote\"d]", reopened), Status::Ok);
    EXPECT_EQ(readString(reopened, "na\"me\\"), awkward + "!");
    EXPECT_EQ(readString(reopened, ""), "default");

    std::ifstream in(storeFile(Root::CurrentUser));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("[Software\\Quote\"d]]\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("na\"me"), std::string::npos) << "names are escaped";
}

TEST_F(Registry, ReadsAHandWrittenStore) {
    std::filesystem::create_directories(settings.path());
    std::ofstream(storeFile(Root::LocalMachine), std::ios::binary)
        << "; comment\r\n"
           "[Software\\Korvane Drives\\Settings]\r\n"
           "\"CommonFilesDir\"=\"/opt/common\\\\\"\r\n"
           "\"Count\"=dword:0000002a\r\n"
           "garbage line\r\n";
    Key key;
    ASSERT_EQ(openKey(Key::root(Root::LocalMachine), "software\\korvane drives\\settings", key), Status::Ok);
    EXPECT_EQ(readString(key, "commonfilesdir"), "/opt/common\\");
    EXPECT_EQ(readDWord(key, "COUNT"), 42u);
    Key parent;
    EXPECT_EQ(openKey(Key::root(Root::LocalMachine), "Software\\Korvane Drives", parent), Status::Ok);
}

// A settings folder or store another user may write, or that belongs to
// another user, is not used (it could name a library to load): every call
// on it fails, nothing is written there, and one line says why.
TEST_F(Registry, SettingsAnotherUserControlsAreRefused) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool otherOwner;
        std::string line;
    };
    int n = 0;
    for (const Row& row : {Row{"folder writable by all", 0777, 0600, false,
                               "Settings {folder} not used: writable by others.\n"},
                           Row{"folder writable by its group", 0770, 0600, false,
                               "Settings {folder} not used: writable by others.\n"},
                           Row{"store writable by all", 0700, 0666, false,
                               "Settings {folder}/classes-root.reg not used: writable by others.\n"},
                           Row{"another user's folder", 0755, 0644, true,
                               "Settings {folder} not used: owned by another user.\n"}}) {
        if (row.otherOwner && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        const std::string folder = (settings.path() / std::to_string(++n)).string();
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder);
        fs::create_directories(folder);
        const std::string file = storeFile(Root::ClassesRoot).string();
        std::string line = row.line;
        line.replace(line.find("{folder}"), 8, folder);
        const std::string text = "[Server\\CLSID]\n@=\"{1}\"\n";
        testing_support::writeText(file, text);
        ::chmod(file.c_str(), row.fileMode);
        ::chmod(folder.c_str(), row.folderMode);
        if (row.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        const Key classes = Key::root(Root::ClassesRoot);
        Key key;
        testing::internal::CaptureStderr();
        EXPECT_EQ(openKey(classes, "Server\\CLSID", key), Status::IoError) << row.name;
        EXPECT_EQ(createKey(classes, "Planted", key), Status::IoError) << row.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, line) << row.name;
        EXPECT_EQ(testing_support::readText(file), text) << row.name;
        // Once it is the user's own again, it is used.
        ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
        ::chmod(folder.c_str(), 0700);
        ::chmod(file.c_str(), 0600);
        EXPECT_EQ(openKey(classes, "Server\\CLSID", key), Status::Ok) << row.name;
    }
}

namespace {

// Runs the action once, just before the first open of a name that ends in
// the one watched: something another user does between a check and a use.
class ActingFileSystem : public platform::FileSystem {
public:
    ActingFileSystem(std::string watched, std::function<void()> action)
        : m_watched(std::move(watched)), m_action(std::move(action)) {}
    int open(const char* path, int flags, mode_t mode) override {
        act(path);
        return FileSystem::open(path, flags, mode);
    }
    int openat(int folderFd, const char* name, int flags, mode_t mode) override {
        act(name);
        return FileSystem::openat(folderFd, name, flags, mode);
    }
    bool fired = false;

private:
    void act(std::string_view name) {
        if (!fired && name.ends_with(m_watched)) {
            fired = true;
            m_action();
        }
    }
    std::string m_watched;
    std::function<void()> m_action;
};

}  // namespace

// The settings folder and file are checked on what is opened and read, and
// a save goes into the folder checked: a folder another user may write put
// at the settings folder's name after the check is never read nor written,
// nor one made where there was none.
TEST_F(Registry, AFolderPutInPlaceAfterTheCheckIsNotUsed) {
    namespace fs = std::filesystem;
    enum class When { BeforeTheRead, InPlaceOfNone, BeforeTheWrite };
    int n = 0;
    for (const When when : {When::BeforeTheRead, When::InPlaceOfNone, When::BeforeTheWrite}) {
        SCOPED_TRACE(static_cast<int>(when));
        const fs::path base = settings.path() / std::to_string(++n);
        const fs::path folder = base / "settings";
        const fs::path planted = base / "planted";
        fs::create_directories(planted);
        const std::string plantedText = "[Software\\Planted]\n";
        testing_support::writeText(planted / "current-user.reg", plantedText);
        ::chmod(planted.c_str(), 0777);
        const std::string mine = "[Software\\Mine]\n";
        if (when != When::InPlaceOfNone) {
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            testing_support::writeText(folder / "current-user.reg", mine);
        }
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
        const auto swap = [&] {
            std::rename(folder.c_str(), (base / "aside").c_str());
            std::rename(planted.c_str(), folder.c_str());
        };
        Key key;
        if (when == When::BeforeTheWrite) {
            ASSERT_EQ(openKey(hkcu, "Software\\Mine", key), Status::Ok);
            ActingFileSystem acting(folder.string(), swap);
            {
                platform::ScopedFileSystem scope(acting);
                EXPECT_EQ(setString(key, "v", "x"), Status::IoError);
            }
            EXPECT_TRUE(acting.fired);
            EXPECT_EQ(testing_support::readText(folder / "current-user.reg"), plantedText);
            EXPECT_EQ(testing_support::readText(base / "aside" / "current-user.reg"), mine);
            continue;
        }
        // The read is of what was checked: the user's own file, or none.
        ActingFileSystem acting("current-user.reg", swap);
        Status found = Status::Ok;
        {
            platform::ScopedFileSystem scope(acting);
            found = openKey(hkcu, "Software\\Planted", key);
        }
        EXPECT_EQ(found, Status::NotFound);
        EXPECT_EQ(acting.fired, when == When::BeforeTheRead);
    }
}

TEST_F(Registry, DeletesValuesAndKeysWithoutSubkeys) {
    Key key;
    ASSERT_EQ(createKey(hkcu, "a\\b", key), Status::Ok);
    ASSERT_EQ(setDWord(key, "v", 1), Status::Ok);
    EXPECT_EQ(deleteValue(key, "V"), Status::Ok);
    EXPECT_EQ(deleteValue(key, "v"), Status::NotFound);

    EXPECT_EQ(deleteKey(hkcu, "A"), Status::NotEmpty);
    EXPECT_EQ(deleteKey(hkcu, "A\\B"), Status::Ok);
    EXPECT_EQ(openKey(hkcu, "a\\b", key), Status::NotFound);
    EXPECT_EQ(setDWord(key, "v", 1), Status::NotFound);  // the handle's key is gone
    EXPECT_EQ(deleteKey(hkcu, "a"), Status::Ok);
    EXPECT_EQ(deleteKey(hkcu, "a"), Status::NotFound);
}

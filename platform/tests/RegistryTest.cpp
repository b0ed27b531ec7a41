#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/tests/SettingsRefusals.h"
#include "testsupport/ChildProcess.h"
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
// on it fails, nothing is written there, and two lines say why and what
// mends it. One the user's own group may write is used.
TEST_F(Registry, SettingsAnotherUserControlsAreRefused) {
    namespace fs = std::filesystem;
    using namespace settings_refusals;
    int n = 0;
    for (const Row& row : rows()) {
        if (row.otherOwner && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        SCOPED_TRACE(row.name);
        const fs::path folder = settings.path() / std::to_string(++n);
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
        const fs::path file = storeFile(Root::ClassesRoot);
        const std::string text = "[Server\\CLSID]\n@=\"{1}\"\n";
        makeRow(row, folder, file, text);
        FakeGroups groups(row.members);
        platform::ScopedGroupLookup lookup(groups);
        const Key classes = Key::root(Root::ClassesRoot);
        Key key;
        testing::internal::CaptureStderr();
        const Status opened = openKey(classes, "Server\\CLSID", key);
        const Status created = createKey(classes, "Planted", key);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expanded(row.said, {{"{folder}", folder}, {"{file}", file}}));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        if (row.said.empty()) {
            EXPECT_EQ(opened, Status::Ok);
            EXPECT_EQ(created, Status::Ok);
            EXPECT_EQ(st.st_mode & 07777, row.fileMode) << "kept as it was";
            continue;
        }
        EXPECT_EQ(opened, Status::IoError);
        EXPECT_EQ(created, Status::IoError);
        EXPECT_EQ(testing_support::readText(file), text);
        // Once it is the user's own again, it is used.
        mendRow(folder, file);
        EXPECT_EQ(openKey(classes, "Server\\CLSID", key), Status::Ok);
    }
}

// A refused settings folder is said once a run, however many files of it
// are asked for; the command that mends it is one a shell takes as it is.
TEST_F(Registry, ARefusedFolderIsSaidOnce) {
    const std::filesystem::path folder = settings.path() / "Ann's settings";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
    Key key;
    testing::internal::CaptureStderr();
    for (const Root root : {Root::CurrentUser, Root::LocalMachine, Root::ClassesRoot, Root::CurrentUser}) {
        EXPECT_EQ(openKey(Key::root(root), "Software", key), Status::IoError);
    }
    platform::profile::userProfile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Settings " + folder.string() + " not used: writable by others.\nTo use it, run: chmod go-w '" +
                  settings.path().string() + "/Ann'\\''s settings'\n");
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

    // Only the key's section goes; the rest of the file stays as it was.
    ASSERT_EQ(createKey(hkcu, "keep\\inner", key), Status::Ok);
    ASSERT_EQ(setDWord(key, "n", 7), Status::Ok);
    ASSERT_EQ(createKey(hkcu, "gone", key), Status::Ok);
    ASSERT_EQ(createKey(hkcu, "later", key), Status::Ok);
    ASSERT_EQ(setString(key, "t", "x"), Status::Ok);
    std::string before = testing_support::readText(storeFile(Root::CurrentUser));
    const std::size_t section = before.find("[gone]\n");
    ASSERT_NE(section, std::string::npos) << before;
    EXPECT_EQ(deleteKey(hkcu, "GONE"), Status::Ok);
    EXPECT_EQ(testing_support::readText(storeFile(Root::CurrentUser)), before.erase(section, 7));
}

namespace {

// The process's umask for the scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// What the registry makes for itself is the user's alone whatever the
// umask: the folder 0700 with the levels above it that it makes, the store
// 0600, and the next call uses them without a word.
TEST_F(Registry, WhatItMakesIsTheUsersAloneUnderEveryUmask) {
    namespace fs = std::filesystem;
    for (const mode_t mask : {0000, 0002, 0022, 0077}) {
        SCOPED_TRACE(mask);
        const fs::path config = settings.path() / ("umask" + std::to_string(mask)) / "config";
        const fs::path folder = config / "tessel-tools";
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
        Key key;
        {
            ScopedUmask umask(mask);
            ASSERT_EQ(createKey(hkcu, "Software\\Mine", key), Status::Ok);
            ASSERT_EQ(setString(key, "v", "kept"), Status::Ok);
        }
        EXPECT_EQ(modeOf(config), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(storeFile(Root::CurrentUser)), 0600u);
        EXPECT_EQ(modeOf(folder / "current-user.reg.lock"), 0600u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readString(key, "v"), "kept");
        ASSERT_EQ(setString(key, "v", "again"), Status::Ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(modeOf(storeFile(Root::CurrentUser)), 0600u);
    }
}

// A store a dotfile manager links in: a link of the user's, in the
// settings folder, to a file of the user's that nobody else may write, in
// a folder nobody else may write, is read and saved through, and stays a
// link. Any other link is refused with two lines, the link and what it
// names left as they were.
TEST_F(Registry, ALinkedStoreIsUsedOnlyAsTheUsersOwn) {
    namespace fs = std::filesystem;
    enum class Target { File, Link, Missing, Folder };
    struct Row {
        const char* name;
        std::string linkText;  // from the settings folder
        mode_t targetFolderMode;
        mode_t targetMode;
        Target target;
        bool othersLink;   // the link belongs to another user (root only)
        bool othersFile;   // the file does (root only)
        std::string said;  // {link}, {target} and {dir} stand for the paths
    };
    const std::string replace = "Replace the link with a file of your own, or remove it.\n";
    const std::string relative = "../dotfiles/tessel/current-user.reg";
    const Row rows[] = {
        {"a relative link", relative, 0700, 0600, Target::File, false, false, ""},
        {"an absolute link", "{base}/dotfiles/tessel/current-user.reg", 0755, 0644, Target::File, false, false, ""},
        {"a link to a file of the user's own group", relative, 0770, 0660, Target::File, false, false, ""},
        {"a link into a folder others may write", relative, 0777, 0600, Target::File, false, false,
         "Settings {link} not used: a link to {target} in folder {dir}, writable by others.\n"
         "To use it, run: chmod go-w {dir}\n"},
        {"a link to a file others may write", relative, 0700, 0602, Target::File, false, false,
         "Settings {link} not used: a link to {target}, writable by others.\n"
         "To use it, run: chmod go-w {target}\n"},
        {"a link to a link", relative, 0700, 0600, Target::Link, false, false,
         "Settings {link} not used: a link to {target}, which is no regular file.\n" + replace},
        {"a link to a folder", relative, 0700, 0700, Target::Folder, false, false,
         "Settings {link} not used: a link to {target}, which is no regular file.\n" + replace},
        {"a link to nothing", relative, 0700, 0600, Target::Missing, false, false,
         "Settings {link} not used: a link to {target}, which does not exist.\n" + replace},
        {"another user's link", relative, 0700, 0600, Target::File, true, false,
         "Settings {link} not used: a link owned by another user.\n" + replace},
        {"a link to another user's file", relative, 0700, 0600, Target::File, false, true,
         "Settings {link} not used: a link to {target}, owned by another user.\n" + replace},
    };
    settings_refusals::FakeGroups groups(settings_refusals::Members::OnlyTheUser);
    platform::ScopedGroupLookup lookup(groups);
    int n = 0;
    for (const Row& row : rows) {
        if ((row.othersLink || row.othersFile) && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        SCOPED_TRACE(row.name);
        const fs::path base = settings.path() / ("linked" + std::to_string(++n));
        const fs::path folder = base / "settings";
        const fs::path dir = base / "dotfiles" / "tessel";
        const fs::path target = dir / "current-user.reg";
        fs::create_directories(folder);
        fs::create_directories(dir);
        ::chmod(folder.c_str(), 0700);
        const std::string mine = "[Software\\Mine]\n\"v\"=\"old\"\n";
        if (row.target == Target::File) {
            testing_support::writeText(target, mine);
            ::chmod(target.c_str(), row.targetMode);
        } else if (row.target == Target::Link) {
            testing_support::writeText(dir / "elsewhere.reg", mine);
            fs::create_symlink("elsewhere.reg", target);
        } else if (row.target == Target::Folder) {
            fs::create_directory(target);
        }
        ::chmod(dir.c_str(), row.targetFolderMode);
        std::string text = row.linkText;
        if (const std::size_t at = text.find("{base}"); at != std::string::npos) {
            text.replace(at, 6, base.string());
        }
        const fs::path link = folder / "current-user.reg";
        fs::create_symlink(text, link);
        if (row.othersLink) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        if (row.othersFile) {
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
        testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());

        Key key;
        testing::internal::CaptureStderr();
        const Status opened = openKey(hkcu, "Software\\Mine", key);
        const Status saved = setString(key.isNull() ? hkcu : key, "v", "new");
        const std::string said =
            settings_refusals::expanded(row.said, {{"{link}", link}, {"{target}", target}, {"{dir}", dir}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        EXPECT_EQ(fs::read_symlink(link), text) << "the link stays";
        if (row.said.empty()) {
            EXPECT_EQ(opened, Status::Ok);
            EXPECT_EQ(saved, Status::Ok);
            EXPECT_EQ(readString(key, "v"), "new");
            EXPECT_NE(testing_support::readText(target).find("\"v\"=\"new\""), std::string::npos);
            EXPECT_EQ(modeOf(target), row.targetMode) << "kept as it was";
            continue;
        }
        EXPECT_EQ(opened, Status::IoError);
        EXPECT_EQ(saved, Status::IoError);
        if (row.target == Target::File) {
            EXPECT_EQ(testing_support::readText(target), mine);
        }
        EXPECT_EQ(fs::symlink_status(target).type(), row.target == Target::Missing  ? fs::file_type::not_found
                                                     : row.target == Target::Link   ? fs::file_type::symlink
                                                     : row.target == Target::Folder ? fs::file_type::directory
                                                                                    : fs::file_type::regular);
    }
}

// Texts holding line breaks are written one line per value and read back
// equal by another process.
TEST_F(Registry, TextsWithLineBreaksReadBackInAnotherProcess) {
    const std::string texts[] = {"a\nb", "a\rb", "a\r\nb", "\r", "ends\n", "\n\n", "\r\n[Planted]"};
    Key key;
    ASSERT_EQ(createKey(hkcu, "Software\\Breaks", key), Status::Ok);
    testing_support::ForkedChild writer([&](const testing_support::ForkedChild::Report& report) {
        bool ok = true;
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            ok = setString(key, "v" + std::to_string(i), texts[i]) == Status::Ok && ok;
        }
        report(ok ? "set" : "not set");
    });
    ASSERT_EQ(writer.finish(), "set");
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(readString(key, "v" + std::to_string(i)), texts[i]) << i;
    }
    Key planted;
    EXPECT_EQ(openKey(hkcu, "Planted", planted), Status::NotFound);
    const std::string file = testing_support::readText(storeFile(Root::CurrentUser));
    EXPECT_EQ(file.find('\r'), std::string::npos) << file;
    // The comment, the section and a line per value.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 + static_cast<long>(std::size(texts))) << file;
}

// A store root owns, in the user's own folder, is read by the user (an
// installation's settings put in place by root).
TEST_F(Registry, AStoreRootOwnsIsReadByTheUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const std::filesystem::path folder = settings.path() / "users";
    std::filesystem::create_directories(folder);
    ::chmod(settings.path().c_str(), 0711);  // the way to it
    testing_support::writeText(folder / "local-machine.reg", "[Software\\Setup]\n\"Dir\"=\"/opt/x\"\n");
    ::chmod((folder / "local-machine.reg").c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    testing_support::ScopedEnv env("KV_SETTINGS_DIR", folder.string());
    testing_support::ForkedChild user(
        [](const testing_support::ForkedChild::Report& report) {
            Key key;
            const Status opened = openKey(Key::root(Root::LocalMachine), "Software\\Setup", key);
            report(opened == Status::Ok ? readString(key, "Dir").value_or("no value") : "not opened");
        },
        testing_support::ForkedChild::As::OtherUser);
    EXPECT_EQ(user.finish(), "/opt/x");
}

/*
 * Tests saving to and loading from the old project file, a gzip-compressed compound file with a
 * Version stream, a Doc stream and a Tree Storage of nested folder storages. Each folder storage
 * holds an item stream with the folder's state text and an index stream with its place among its
 * siblings. The fixture saves its tree at a revision taken from the document and reads the file
 * into a second tree, or writes a file by hand to feed the loader damaged input. Further fixtures
 * load single folder storages below a drive, and exercise update packages that travel inside the
 * Version stream and are installed through a service.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "UpdFiles/PatchFile.h"
#include "common/DeviceError.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/ServiceClient.h"
#include "common/tests/HeldMailslot.h"
#include "platform/CompoundFile.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Lzma.h"
#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/DrivesExplorer/SmallFolders.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "testsupport/ChildProcess.h"

using namespace foldertest;
using platform::Storage;
using platform::Stream;

namespace {

namespace fs = std::filesystem;

// Structured storage requires exclusive sharing for elements opened inside another storage, so
// both modes carry that flag.
constexpr std::uint32_t WriteMode = platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t ReadMode = platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE;

// The document as the old file sees it.
class OldFormatContext : public TestContext {
public:
    bool isPasswordSet() const noexcept override { return passwordSet; }
    const std::string& getProjectPassword() const noexcept override { return password; }
    // An empty text switches the password off. The tests use this to clear the document before a
    // load, so that what they find afterwards came from the file.
    void setProjectPassword(const std::string& text) override {
        password = text;
        passwordSet = !text.empty();
    }
    bool storesTechnicalData() const noexcept override { return technicalData; }
    void saveDocStream(Storage& root) const override {
        std::shared_ptr<Stream> stream;
        // Leaves the function at once on failure, as there would be no stream to write to below.
        ASSERT_EQ(root.createStream("Doc", WriteMode, stream), platform::S_OK);
        const std::string text = "doc " + std::to_string(revision);
        std::uint32_t written = 0;
        stream->write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
    }
    void loadDocStream(int fileRevision, Storage& root) override {
        std::shared_ptr<Stream> stream;
        // Opening the stream is the whole test here and its content is not read. A file without it
        // fails the load through the exception.
        if (platform::failed(root.openStream("Doc", ReadMode, stream))) {
            throw std::runtime_error("no Doc");
        }
        loadedRevision = fileRevision;
    }

    bool passwordSet = false;
    std::string password;
    bool technicalData = false;
    // Stays at -1 until a Doc stream has been opened, so a test can tell the file's revision from
    // no load at all.
    int loadedRevision = -1;
};

// A drive folder as far as the old file asks it.
class OldDrive : public FakeDriveFolder {
public:
    // With the default of 0 the drive fits each revision the tests use; a higher minimum makes it
    // too new for earlier ones.
    bool isSupportedInRevision(int revision) const override { return revision >= minRevision; }
    void reportDeviceSkipped(int revision, int reason) const override { skipped.emplace_back(revision, reason); }
    bool hasPlx804Option() const override { return plx804; }
    bool hasPlx806Option() const override { return plx806; }
    // Restoring the state of a list folder calls this on the drive above it. A failure set by the
    // test is thrown from here, in the middle of that restore, so it looks like a state that
    // cannot be loaded.
    void takeNextPersonaGroup() override {
        ++groupSteps;
        if (failure) {
            failure();
        }
    }
    // Notes the type asked for and builds nothing, so a test sees the request without new folders
    // in the tree.
    void createAllParameters(int type, const std::string&) override { recreated.push_back(type); }

    int minRevision = 0;
    bool plx804 = false;
    bool plx806 = false;
    std::function<void()> failure;
    // Mutable because the folder interface reports a skipped device through a const method.
    mutable std::vector<std::pair<int, int>> skipped;
    std::vector<int> recreated;
};

// A password-protected folder with its own storage.
class SealedFolder : public TestFolder {
public:
    SealedFolder() : TestFolder(27) {
        std::shared_ptr<platform::LockBytes> bytes;
        platform::createStorageOnMemory(bytes, m_own);
    }
    std::shared_ptr<Storage> getOwnStorage() const override { return m_own; }

private:
    std::shared_ptr<Storage> m_own;
};

// A parameter folder with or without its group.
class GroupFolder : public TestFolder {
public:
    GroupFolder() : TestFolder(3) {}
};

std::string run(const std::string& command) { return testing_support::runCommand(command); }

// A missing stream gives a marker text instead of an empty one, so a comparison tells it apart
// from a stream without content.
std::string readStream(Storage& storage, const std::string& name) {
    std::shared_ptr<Stream> stream;
    if (platform::failed(storage.openStream(name, ReadMode, stream))) {
        return "<missing>";
    }
    std::string text(static_cast<std::size_t>(stream->size()), '\0');
    std::uint32_t read = 0;
    stream->read(text.data(), static_cast<std::uint32_t>(text.size()), &read);
    return text;
}

void writeStream(Storage& storage, const std::string& name, const std::string& text) {
    std::shared_ptr<Stream> stream;
    ASSERT_EQ(storage.createStream(name, WriteMode, stream), platform::S_OK);
    std::uint32_t written = 0;
    stream->write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
}

// Lays out one folder the way the loader expects it: the state text in item and the place among
// the siblings, as a decimal text, in index. It uses EXPECT because the fatal ASSERT macros cannot
// stand in a function that returns a value.
std::shared_ptr<Storage> addStorage(Storage& parent, const std::string& name, const std::string& item, int index) {
    std::shared_ptr<Storage> storage;
    EXPECT_EQ(parent.createStorage(name, WriteMode, storage), platform::S_OK);
    writeStream(*storage, "item", item);
    writeStream(*storage, "index", std::to_string(index));
    return storage;
}

// The state text is the class, the length of the name in bytes, the name and the flag, each closed
// by a tab. For "Group" that is CGenericFolder, 5, Group, 1.
std::string genericItem(const std::string& name, bool expanded = true) {
    return "CGenericFolder\t" + std::to_string(name.size()) + "\t" + name + "\t" + (expanded ? "1" : "0") + "\t";
}

std::vector<std::string> storageNames(Storage& storage, platform::ElementKind kind) {
    std::vector<platform::ElementInfo> elements;
    storage.enumElements(elements);
    std::vector<std::string> names;
    for (const auto& element : elements) {
        if (element.kind == kind) {
            names.push_back(element.name);
        }
    }
    return names;
}

// The names of the tree below a folder, one line per folder, indented.
void describe(const IFolder& folder, std::string& out, int depth = 0) {
    // Two blanks for each level, so a folder at depth 2 starts after four. The type in brackets
    // lets a comparison notice a folder that came back as another kind.
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + folder.getName() + " [" +
           std::to_string(folder.getType()) + "]\n";
    for (const IFolder* child : folder.getSubfolders()) {
        describe(*child, out, depth + 1);
    }
}

std::string describe(const IFolder& folder) {
    std::string out;
    describe(folder, out);
    return out;
}

class OldProjectFile : public ::testing::Test {
protected:
    OldProjectFile() {
        // Sends temporary files into the test's own folder; the destructor lifts this before that
        // folder is removed, as members go after the destructor body.
        platform::setTempDirectoryOverride(m_temp.path());
        m_context.tree = &m_tree;
        m_tree.getRootFolder()->setName("root");
        // The network comes first and the project second, the arrangement that the loading tests
        // expect at the root.
        m_network = addChild<CNetworkFolder>(*m_tree.getRootFolder(), "Network");
        m_project = addChild<CProjectFolder>(*m_tree.getRootFolder(), "Project");
    }
    ~OldProjectFile() override { platform::setTempDirectoryOverride(std::nullopt); }

    // Saves at the revision; the project folder's storage of the file.
    int save(int revision) {
        // The save takes no revision argument and uses the one the document reports, so it has to
        // be set first.
        m_context.revision = revision;
        return m_tree.saveOldFormatTo(path());
    }
    // Reads the saved file into a tree of its own, as an open does.
    void readBack(CFolderTree& back) {
        // The document has to name the tree being filled while folders are made and loaded. It is
        // pointed back at the fixture's tree at the end, so that later saves use that one.
        m_context.tree = &back;
        back.getRootFolder()->setName("root");
        addChild<CNetworkFolder>(*back.getRootFolder(), "Network");
        addChild<CProjectFolder>(*back.getRootFolder(), "Project");
        back.loadOldFormatFrom(path());
        m_context.tree = &m_tree;
    }
    std::shared_ptr<Storage> open() {
        std::shared_ptr<Storage> root;
        CFileHelper::openMemoryStorage(root, path());
        return root;
    }
    std::shared_ptr<Storage> projectStorage(Storage& root) {
        std::shared_ptr<Storage> tree;
        EXPECT_EQ(root.openStorage("Tree Storage", ReadMode, tree), platform::S_OK);
        auto entries = CFolderTree::listFolderStorages(*tree);
        // The project folder alone is written below Tree Storage. A second entry would mean that
        // the network folder had been saved too.
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? nullptr : entries.front().storage;
    }
    // Writes a file of the given root elements.
    void writeFile(const std::function<void(Storage&)>& fill) {
        std::shared_ptr<platform::LockBytes> bytes;
        std::shared_ptr<Storage> root;
        // The storage lives in memory on top of bytes; once fill has added the elements, those
        // bytes are what gets saved to the path.
        CFileHelper::createMemoryStorage(bytes, root);
        fill(*root);
        CFileHelper::saveMemoryStorage(path(), bytes);
    }
    // A file whose project folder holds the children that fill writes.
    void writeProjectFile(const std::string& version, const std::function<void(Storage&)>& fill) {
        // Writes the three root elements that a load needs. The state of the project folder gives
        // 7 as the length of "Project", and fill adds the children inside its storage.
        writeFile([&](Storage& root) {
            writeStream(root, "Version", version);
            writeStream(root, "Doc", "doc");
            std::shared_ptr<Storage> tree;
            ASSERT_EQ(root.createStorage("Tree Storage", WriteMode, tree), platform::S_OK);
            auto project = addStorage(*tree, "Folder0", "CProjectFolder\t7\tProject\t1\t", 0);
            fill(*project);
        });
    }
    std::string path() const { return m_temp / "project.tsp"; }
    // Reads the file; its status.
    int load() {
        // The exception is swallowed because the tree keeps the status and the error text, which
        // are what the callers compare.
        try {
            m_tree.loadOldFormatFrom(path());
        } catch (const std::exception&) {
        }
        return m_tree.getStatus();
    }

    // Members are destroyed from the last to the first: the tree goes while the document still
    // exists, and the temporary folder goes last.
    testing_support::TempFolder m_temp;
    OldFormatContext m_context;
    CFolderTree m_tree;
    IFolder* m_network = nullptr;
    IFolder* m_project = nullptr;
};

TEST_F(OldProjectFile, VersionTextTable) {
    struct Case {
        int revision;
        bool passwordSet;
        std::string password;
        std::vector<std::uint8_t> package;
        std::string text;
    };
    // Below 42 the text is the revision alone. From 42 a count and one field per password
    // character follow, and from 43 a count and one decimal field per package byte. The accented
    // password is five bytes of UTF-8 but three characters, so its count is 3 and each accented
    // letter becomes one Windows-1252 byte.
    const std::vector<Case> cases{
        {41, true, "secret", {}, "41\t"},
        {42, false, "ignored", {}, "42\t0\t"},
        {43, false, "", {}, "43\t0\t0\t"},
        {42, true, "a b", {}, "42\t3\ta\t \tb\t"},
        {75, true, "x", {0, 7, 255}, "75\t1\tx\t3\t0\t7\t255\t"},
        {42, true, "\xC3\xA9t\xC3\xA9", {}, "42\t3\t\xE9\tt\t\xE9\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFolderTree::makeVersionText(c.revision, c.passwordSet, c.password, c.package), c.text)
            << c.revision;
    }
}

TEST_F(OldProjectFile, PasswordTravelsFrom42AndIsDroppedBelow) {
    m_context.setProjectPassword("a b");
    ASSERT_EQ(save(42), 0) << m_tree.getErrorText();
    EXPECT_EQ(readStream(*open(), "Version"), "42\t3\ta\t \tb\t");
    // Empties the document's password, so the one found after the load must have come from the
    // file.
    m_context.setProjectPassword("");
    m_tree.loadOldFormatFrom(path());
    EXPECT_TRUE(m_context.passwordSet);
    EXPECT_EQ(m_context.password, "a b");
    EXPECT_EQ(m_context.loadedRevision, 42);

    m_context.setProjectPassword("\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(save(75), 0);
    m_context.setProjectPassword("");
    m_tree.loadOldFormatFrom(path());
    // The password comes back as UTF-8 although the file held it in Windows-1252.
    EXPECT_EQ(m_context.password, "\xC3\xA9t\xC3\xA9");

    ASSERT_EQ(save(41), 0);
    EXPECT_EQ(readStream(*open(), "Version"), "41\t");
    // The document still holds the password from the load before. Reading a file that has none
    // must clear it, not leave it standing.
    m_tree.loadOldFormatFrom(path());
    EXPECT_FALSE(m_context.passwordSet) << "revision 41 holds no password";
}

TEST_F(OldProjectFile, CountsTheVersionTextCannotHoldAreACorruptFile) {
    // In turn: 99999 package bytes announced and one given, 50 password characters announced and
    // one given, a package value of 300 that does not fit into a byte, and a revision that is no
    // number. Each must be refused by the parser.
    for (const std::string version : {"43\t0\t99999\t1\t", "42\t50\ta\t", "75\t0\t2\t1\t300\t", "x\t"}) {
        writeProjectFile(version, [](Storage&) {});
        EXPECT_EQ(load(), 2) << version;
        EXPECT_EQ(m_tree.getErrorText(), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    }
}

TEST_F(OldProjectFile, SaveReasonTable) {
    auto* drive = addChild(*m_project, "Drive", new OldDrive());
    auto* motion = addChild(*drive, "Motion", new TestFolder(5));
    // What counts is the first child: a parameter folder opening with the cascade controller is
    // held back below 41, while the one opening with an ordinary folder is saved at 40.
    auto* cascadeFirst = addChild(*m_project, "P", new GroupFolder());
    addChild<CCascadeControllerFolder>(*cascadeFirst, "Cascade Controller");
    auto* genericFirst = addChild(*m_project, "Q", new GroupFolder());
    addChild(*genericFirst, "G");
    auto* ruleflow = addChild<CRflptFolder>(*m_project, "Ruleflow");
    auto* dsu = addChild<DSUFolder>(*m_project, "Timed Actions");
    TestFolder vkn(31), note(32), safety(29), sealed(27);

    struct Case {
        const IFolder* folder;
        int revision;
        // The number passed on when the folder is left out; -1 means that the folder is saved.
        int reason;
    };
    // Most folders appear twice, on either side of the revision that first holds them. Type 31,
    // for example, is refused at 75 with reason 5 and accepted at 76.
    const std::vector<Case> cases{
        {&vkn, 75, 5},          {&vkn, 76, -1},         {&note, 75, 0},          {&note, 77, -1},
        {&safety, 76, 0},       {&safety, 77, -1},      {ruleflow, 35, 0},       {ruleflow, 36, -1},
        {cascadeFirst, 40, 0},  {cascadeFirst, 41, -1}, {genericFirst, 40, -1},  {dsu, 75, 0},
        {dsu, 76, -1},          {&sealed, 43, 0},       {&sealed, 44, -1},       {motion, 35, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFolderTree::getSaveReason(c.folder, c.revision), c.reason)
            << c.folder->getType() << " at " << c.revision;
    }
    // The motion folder was accepted at 35 in the table above. With this option set on the drive
    // over it, the same folder is refused there and accepted from 36.
    drive->plx806 = true;
    EXPECT_EQ(CFolderTree::getSaveReason(motion, 35), 0);
    EXPECT_EQ(CFolderTree::getSaveReason(motion, 36), -1);

    EXPECT_EQ(CFolderTree::getSaveReason(drive, 75), -1);
    // A drive that starts at 39 is refused at 38 with a reason of its own.
    drive->minRevision = 39;
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 38), 4) << "a drive the revision cannot hold";
    drive->minRevision = 0;
    // The lock holds the drive back at 75 but no longer at 84, so a locked drive is judged by
    // revision as well.
    drive->lockStatus().setExpandLock();
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 75), 6);
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 84), -1);
    // The lock is still set, so reason 9 in place of 6 shows which test comes first. This one
    // lasts longer than the lock's: the drive is refused at 87 and accepted at 88.
    drive->plx804 = true;
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 75), 9) << "the option is tested before the lock";
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 87), 9) << "as the drive refuses it itself";
    EXPECT_EQ(CFolderTree::getSaveReason(drive, 88), -1);
}

TEST_F(OldProjectFile, SaveWritesSkipsAndFlattens) {
    // Type 31 does not exist at revision 75. Its children are to be written one level higher, with
    // the folder's name and a slash put before their own.
    auto* vkn = addChild(*m_project, "VKN", new TestFolder(31));
    addChild(*vkn, "x");
    addChild(*vkn, "y");
    addChild(*m_project, "Note", new TestFolder(32));
    auto* drive = addChild(*m_project, "Locked", new OldDrive());
    drive->lockStatus().setExpandLock();

    // Skipped folders are announced on standard output, which is captured here so that the
    // announcements can be checked.
    testing::internal::CaptureStdout();
    ASSERT_EQ(save(75), 0) << m_tree.getErrorText();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(*): Feature skipped : 0 . "), std::string::npos) << out;
    EXPECT_NE(out.find("Skipping Folder"), std::string::npos) << out;
    // The drive itself is told the revision and the reason, here 6 for the lock.
    EXPECT_EQ(drive->skipped, (std::vector<std::pair<int, int>>{{75, 6}}));

    // The VKN folder's children stand in its place, indexed from 0, and the
    // live tree keeps their own names.
    auto root = open();
    auto project = projectStorage(*root);
    std::vector<std::pair<std::int32_t, std::string>> written;
    for (const auto& entry : CFolderTree::listFolderStorages(*project)) {
        written.emplace_back(entry.index, readStream(*entry.storage, "item"));
    }
    // The storages need not be listed in the order of their indexes; sorting the pairs orders them
    // by index first.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::pair<std::int32_t, std::string>>{{0, genericItem("VKN/x", false)},
                                                                           {1, genericItem("VKN/y", false)}}));
    // The prefix belongs to the file alone. If the save renamed the live folders, the next save
    // would prefix them again.
    EXPECT_EQ(namesOf(*vkn), (std::vector<std::string>{"x", "y"}));

    // Saved again, the prefixes do not stack.
    ASSERT_EQ(save(75), 0);
    project = projectStorage(*open());
    for (const auto& entry : CFolderTree::listFolderStorages(*project)) {
        EXPECT_EQ(readStream(*entry.storage, "item").find("VKN/VKN"), std::string::npos);
    }
}

// The real VKN and scope note folders: the VKN folder is flattened below 76
// and stored whole from 76, the note is skipped below 77.
TEST_F(OldProjectFile, RealVknAndScopeNoteFoldersByRevision) {
    auto* vkn = addChild<CVKNFolder>(*m_project, "VKN");
    addChild(*vkn, "x");
    addChild(*vkn, "y");
    addChild<CScopeNoteFolder>(*m_project, "Note");
    // Opens the file afresh on each call, so it shows the latest save. Sorting makes the result
    // independent of the order in which the storages are listed.
    auto items = [&] {
        std::vector<std::string> written;
        for (const auto& entry : CFolderTree::listFolderStorages(*projectStorage(*open()))) {
            written.push_back(readStream(*entry.storage, "item"));
        }
        std::sort(written.begin(), written.end());
        return written;
    };

    ASSERT_EQ(save(75), 0) << m_tree.getErrorText();
    // The flag is 0 because a new folder is not expanded, unlike the default of genericItem.
    EXPECT_EQ(items(), (std::vector<std::string>{genericItem("VKN/x", false), genericItem("VKN/y", false)}));
    EXPECT_EQ(namesOf(*vkn), (std::vector<std::string>{"x", "y"}));

    ASSERT_EQ(save(76), 0) << m_tree.getErrorText();
    EXPECT_EQ(items(), (std::vector<std::string>{"CVKNFolder\t3\tVKN\t0\t"})) << "the note waits for 77";
    CFolderTree back;
    readBack(back);
    EXPECT_EQ(describe(*back.findProjectFolder()),
              "Project [10]\n"
              "  VKN [31]\n"
              "    x [0]\n"
              "    y [0]\n");

    ASSERT_EQ(save(77), 0) << m_tree.getErrorText();
    EXPECT_EQ(items().size(), 2u) << "the note has its storage from 77";
}

// The real sealed folder: its own storage travels beside item and index, and
// a folder read from a file carries no stale item, index or folder storage
// into the next save.
TEST_F(OldProjectFile, RealSealedFolderReadAt44SavedAt66) {
    auto* sealed = addChild<CPasswordProtectedFolder>(*m_project, "Sealed");
    sealed->setPersona(drivetest::fakePersona(drivetest::xmlDescriptor()));
    sealed->setText(0, "first");
    // A stream that the folder knows nothing about, to show that the content of its own storage is
    // copied as it is.
    writeStream(*sealed->getOwnStorage(), "secret", "s3");
    ASSERT_EQ(save(44), 0) << m_tree.getErrorText();
    {
        const auto entries = CFolderTree::listFolderStorages(*projectStorage(*open()));
        ASSERT_EQ(entries.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The rest of the state is left unchecked.
        EXPECT_EQ(readStream(*entries.front().storage, "item").rfind("CPasswordProtectedFolder\t", 0), 0u);
        EXPECT_EQ(readStream(*entries.front().storage, "index"), "0");
        EXPECT_EQ(readStream(*entries.front().storage, "secret"), "s3");
    }

    // Hides the fixture's method of the same name. It leaves the document pointing at the tree
    // just read, because the next save is made from that tree, and it gives null unless the
    // project holds exactly one sealed folder.
    auto readBack = [&](CFolderTree& back) -> CPasswordProtectedFolder* {
        back.getRootFolder()->setName("root");
        addChild<CNetworkFolder>(*back.getRootFolder(), "Network");
        addChild<CProjectFolder>(*back.getRootFolder(), "Project");
        m_context.tree = &back;
        back.loadOldFormatFrom(path());
        const auto children = back.findProjectFolder()->getSubfolders();
        return children.size() == 1 ? dynamic_cast<CPasswordProtectedFolder*>(children.front()) : nullptr;
    };
    CFolderTree first;
    auto* read = readBack(first);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getText(0), "first");
    const auto own = read->getOwnStorage();
    EXPECT_EQ(readStream(*own, "secret"), "s3");
    // item and index describe the folder's place in the file it came from. Kept in its own
    // storage, they would be carried into the next save beside the newly written ones.
    EXPECT_EQ(readStream(*own, "item"), "<missing>");
    EXPECT_EQ(readStream(*own, "index"), "<missing>");

    read->setPersona(drivetest::fakePersona(drivetest::xmlDescriptor()));
    m_context.revision = 66;
    // Saves over the file that this tree was loaded from, so the sealed content has to be held
    // apart from that file.
    ASSERT_EQ(first.saveOldFormatTo(path()), 0) << first.getErrorText();
    CFolderTree second;
    auto* again = readBack(second);
    // Points the document back at the fixture's tree, as the local readBack does not do so.
    m_context.tree = &m_tree;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getName(), "Sealed");
    EXPECT_EQ(readStream(*again->getOwnStorage(), "secret"), "s3");
    const auto entries = CFolderTree::listFolderStorages(*projectStorage(*open()));
    ASSERT_EQ(entries.size(), 1u);
    const std::string item = readStream(*entries.front().storage, "item");
    EXPECT_EQ(item.rfind("CPasswordProtectedFolder\t6\tSealed\t", 0), 0u) << item;
    EXPECT_TRUE(CFolderTree::listFolderStorages(*entries.front().storage).empty()) << "no stale folder storage";
}

// A parameter folder that opens with the cascade controller's folder is left
// out until the revision knows that folder.
TEST_F(OldProjectFile, ParameterFolderOpeningWithTheCascadeControllerFrom41) {
    auto* list = addChild<CProjectParameterFolder>(*m_project, "Cascade");
    addChild<CCascadeControllerFolder>(*list, "Cascade Controller");
    testing::internal::CaptureStdout();
    ASSERT_EQ(save(40), 0) << m_tree.getErrorText();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(*): Feature skipped : 0 . "), std::string::npos) << out;
    // The parameter folder was the project's only child, so leaving it out together with its
    // content empties the project's storage.
    EXPECT_TRUE(CFolderTree::listFolderStorages(*projectStorage(*open())).empty());

    ASSERT_EQ(save(41), 0) << m_tree.getErrorText();
    const auto entries = CFolderTree::listFolderStorages(*projectStorage(*open()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(readStream(*entries.front().storage, "item").rfind("CProjectParameterFolder\t", 0), 0u);
    // From 41 the nesting is kept: the controller's folder lies inside the parameter folder's
    // storage.
    const auto below = CFolderTree::listFolderStorages(*entries.front().storage);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(readStream(*below.front().storage, "item").rfind("CCascadeControllerFolder\t", 0), 0u);
}

TEST_F(OldProjectFile, SealedFolderCarriesItsOwnStorageFrom44) {
    auto* sealed = addChild(*m_project, "Sealed", new SealedFolder());
    addChild(*sealed, "child");
    auto own = sealed->getOwnStorage();
    writeStream(*own, "secret", "s3");
    std::shared_ptr<Storage> inner;
    // A storage next to the stream, so the copy has to take nested storages along as well as
    // streams.
    ASSERT_EQ(own->createStorage("Inner", WriteMode, inner), platform::S_OK);

    ASSERT_EQ(save(43), 0);
    // At 43 the sealed folder goes as a whole; its child is not moved up to the project, unlike
    // the children of the VKN folder.
    EXPECT_TRUE(CFolderTree::listFolderStorages(*projectStorage(*open())).empty());

    ASSERT_EQ(save(44), 0);
    auto entries = CFolderTree::listFolderStorages(*projectStorage(*open()));
    ASSERT_EQ(entries.size(), 1u);
    auto& storage = *entries.front().storage;
    EXPECT_EQ(readStream(storage, "secret"), "s3");
    EXPECT_EQ(readStream(storage, "index"), "0");
    // The test class does not override how the state is written, so the text names its base class.
    EXPECT_EQ(readStream(storage, "item").rfind("CGenericFolder\t", 0), 0u);
    const auto storages = storageNames(storage, platform::ElementKind::Storage);
    EXPECT_EQ(storages.size(), 2u) << "Inner and the child's folder storage";
    EXPECT_NE(std::find(storages.begin(), storages.end(), "Inner"), storages.end());
}

TEST_F(OldProjectFile, LayoutOfTheFile) {
    auto* group = addChild(*m_project, "Group");
    addChild(*group, "Inner");
    ASSERT_EQ(save(75), 0) << m_tree.getErrorText();

    // gzip prints nothing for an intact file, so an empty output means the outer wrapping is
    // sound.
    EXPECT_EQ(run("gzip -t '" + path() + "' 2>&1"), "");
    const std::string head = run("gzip -dc '" + path() + "' | head -c 8 | od -An -tx1");
    // These are the eight bytes with which a compound file starts; they show what lies inside the
    // compression.
    EXPECT_EQ(head, " d0 cf 11 e0 a1 b1 1a e1\n");

    // Lists the streams with a separate reader of compound files, so the layout is not judged by
    // the code that wrote it. Sorting puts Doc first and Version last.
    const std::string script =
        "import gzip, io, sys, olefile\n"
        "ole = olefile.OleFileIO(io.BytesIO(gzip.open(sys.argv[1]).read()))\n"
        "for entry in sorted(ole.listdir(streams=True, storages=False)):\n"
        "    print('/'.join(entry))\n";
    testing_support::writeText(m_temp / "list.py", script);
    const std::string listed = run("/usr/bin/python3 '" + (m_temp / "list.py") + "' '" + path() + "' 2>&1");
    std::vector<std::string> lines;
    std::istringstream in(listed);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Three folders, the project, Group and Inner, with two streams each, plus Doc and Version: 3
    // x 2 + 2 = 8.
    ASSERT_EQ(lines.size(), 8u) << listed;
    EXPECT_EQ(lines[0], "Doc");
    EXPECT_EQ(lines[7], "Version");
    // Tree Storage/FolderA/{index,item}, FolderA/FolderB/{...}, FolderB/FolderC/{...}.
    std::set<std::string> folders;
    for (std::size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(lines[i].rfind("Tree Storage/Folder", 0), 0u) << lines[i];
        const auto last = lines[i].substr(lines[i].rfind('/') + 1);
        EXPECT_TRUE(last == "item" || last == "index") << lines[i];
        // Cuts off the stream name, so the two streams of a folder fall together and the set
        // counts folders.
        folders.insert(lines[i].substr(0, lines[i].rfind('/')));
    }
    EXPECT_EQ(folders.size(), 3u);

    // Another save in the same process names its storages afresh.
    const std::string first = *folders.begin();
    ASSERT_EQ(save(75), 0);
    const std::string again = run("/usr/bin/python3 '" + (m_temp / "list.py") + "' '" + path() + "' 2>&1");
    // The first path in the set is the project folder's, as the other two extend it. The added
    // slash keeps a name such as Folder1 from matching Folder10.
    EXPECT_EQ(again.find(first + "/"), std::string::npos) << again;
}

TEST_F(OldProjectFile, SiblingsAreReadInIndexOrderAndProjectChildrenByName) {
    writeProjectFile("75\t0\t0\t", [](Storage& project) {
        auto group = addStorage(project, "Folder1", genericItem("Group"), 0);
        // Enumerated Folder9 before Folder10; their indexes say otherwise.
        addStorage(*group, "Folder9", genericItem("b-second"), 1);
        addStorage(*group, "Folder10", genericItem("c-first"), 0);
        // Leading numbers are compared by value, so 9 comes before 10 although the text "10" sorts
        // first and the index says otherwise.
        addStorage(project, "Folder2", genericItem("10;ten"), 1);
        addStorage(project, "Folder3", genericItem("9;nine"), 2);
    });
    m_tree.loadOldFormatFrom(path());
    // Group has index 0 but comes last, since the project's children are ordered by name. One
    // level down the index decides, so c-first with index 0 precedes b-second.
    EXPECT_EQ(describe(*m_tree.getRootFolder()),
              "root [0]\n"
              "  Network [11]\n"
              "  Project [10]\n"
              "    9;nine [0]\n"
              "    10;ten [0]\n"
              "    Group [0]\n"
              "      c-first [0]\n"
              "      b-second [0]\n");
}

TEST_F(OldProjectFile, TopFolderIsReplacedInPlace) {
    // A third root folder behind the project shows whether the loaded project takes the old one's
    // place or is appended at the end.
    m_tree.getRootFolder()->addSubfolder(new CGenericFolder(), nullptr);
    m_tree.getRootFolder()->getSubfolders().back()->setName("Third");
    writeProjectFile("70\t0\t0\t", [](Storage&) {});
    m_tree.loadOldFormatFrom(path());
    EXPECT_EQ(namesOf(*m_tree.getRootFolder()), (std::vector<std::string>{"Network", "Project", "Third"}));
    EXPECT_EQ(m_tree.getRootFolder()->getSubfolders()[1]->getType(), 10);
}

TEST_F(OldProjectFile, RoundTripOfTheFoldersEachRevisionHolds) {
    auto* group = addChild(*m_project, "A Group");
    addChild(*group, "Inner");
    addChild<CRflptFolder>(*group, "Ruleflow");
    addChild<CCascadeControllerFolder>(*group, "Cascade Controller");
    auto* clock = addChild<CCFFolder>(*m_project, "Clock Functions");
    addChild<CDTFolder>(*clock, "Date and Time");
    addChild<CWDFolder>(*clock, "Working days");
    addChild<CListFolder>(*m_project, "List");
    addChild<DSUFolder>(*m_project, "Timed Actions");
    addChild<CSafeFolder>(*m_project, "IDS_SAFETY_MODULE_NAME");
    m_project->setExpanded(true);

    // 39 lies between the two limits tested below: the Ruleflow folder is held from 36 on and the
    // cascade controller from 41 on.
    for (int revision : {75, 70, 55, 44, 39}) {
        ASSERT_EQ(save(revision), 0) << revision << " " << m_tree.getErrorText();
        CFolderTree back;
        readBack(back);

        std::string expected =
            "root [0]\n"
            "  Network [11]\n"
            "  Project [10]\n"
            "    A Group [0]\n"
            "      Inner [0]\n";
        if (revision > 35) {
            expected += "      Ruleflow [18]\n";
        }
        if (revision >= 41) {
            expected += "      Cascade Controller [26]\n";
        }
        // Timed Actions and the safety folder are missing from the expected text on purpose: they
        // need 76 and 77, and 75 is the highest revision tried.
        expected +=
            "    Clock Functions [19]\n"
            "      Date and Time [20]\n"
            "      Working days [23]\n"
            "    List [24]\n";
        EXPECT_EQ(describe(*back.getRootFolder()), expected) << revision;
        EXPECT_TRUE(back.findProjectFolder()->isExpanded());
    }
}

// The old state keeps no name for the caption folders and the sensorless
// folder: a save names each whose own name it loses and what it comes back
// as, in place of a Windows-1252 change it never writes; the reopen takes
// them under those names and says nothing, also of a folder the revision
// could not hold at all (a state of nothing).
TEST_F(OldProjectFile, AFolderWhoseNameTheStateDoesNotKeepIsNamedWithWhatComesBack) {
    // These characters do not exist in Windows-1252. Because the state of this folder holds no
    // name, the save must report the lost name and not a change of characters.
    addChild<CRflptFolder>(*m_project, "\u8a66\u9a13");
    addChild<CCFFolder>(*m_project, "Clock Functions");
    addChild<CDTFolder>(*m_project, "DT");
    addChild<CSensorlessFolder>(*m_project, "Pump data");
    addChild<CCascadeControllerFolder>(*m_project, "Cascade");
    // A name the code page writes as the caption folder's would be: only
    // this one is written so.
    addChild(*m_project, "\u6e2c\u5b9a");
    struct Case {
        int revision;
        std::vector<std::pair<std::string, std::string>> renamed;  // own name, name read back
    };
    const std::vector<std::pair<std::string, std::string>> captions{
        {"\u8a66\u9a13", "Ruleflow"}, {"DT", "Date and Time"}, {"Pump data", "Sensorless"}, {"Cascade", "Cascade Controller"}};
    // Each list names the folders that the revision writes under another name. Pump data is
    // expected at 75 alone, and the cascade controller is missing at 40 because that revision
    // leaves it out.
    for (const Case& c : {Case{75, captions}, Case{70, {captions[0], captions[1], captions[3]}},
                          Case{40, {captions[0], captions[1]}}}) {
        SCOPED_TRACE(c.revision);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        ASSERT_EQ(save(c.revision), 0) << m_tree.getErrorText();
        // Ends the capture and drops the text; the skipped folders announced there are not what
        // this test compares.
        testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        // The names that come back are not in the order the tree has.
        std::string expected = "Revision " + std::to_string(c.revision) +
                               " keeps no order for the folders of \"\\root\\Project\": they come back in name "
                               "order.\n";
        // One line for each folder, in tree order: the path with the folder's own name, then the
        // name it comes back under.
        for (const auto& [own, back] : c.renamed) {
            expected += "Revision " + std::to_string(c.revision) + " keeps no name for folder \"\\root\\Project\\" +
                        own + "\": it comes back as \"" + back + "\".\n";
        }
        expected += "Revision " + std::to_string(c.revision) +
                    " holds Windows-1252 text only: the name of folder \"\\root\\Project\\\u6e2c\u5b9a\" is "
                    "written as \"??\".\n";
        EXPECT_EQ(said, expected);

        CFolderTree back;
        testing::internal::CaptureStderr();
        readBack(back);
        // The save has already said what is lost, so opening the file must not say it again.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::vector<std::string> names;
        for (const auto& [own, name] : c.renamed) {
            names.push_back(name);
        }
        // The position does not matter, as the list is sorted before the comparison. This folder
        // had the name that it comes back with, so the save did not mention it.
        names.insert(names.begin() + 1, "Clock Functions");
        names.push_back("??");
        std::sort(names.begin(), names.end());
        std::vector<std::string> read = namesOf(*back.findProjectFolder());
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, names);
    }
}

// The reader puts the project folder's children in name order, taking the
// names they come back under: a save of a tree in another order says so
// once; one already in that order, and the order below the project folder,
// which the file keeps, say nothing.
TEST_F(OldProjectFile, AProjectFolderNotInNameOrderIsSaidToComeBackReordered) {
    const std::string reordered =
        "Revision 75 keeps no order for the folders of \"\\root\\Project\": they come back in name order.\n";
    struct Case {
        std::vector<std::string> names;  // children of the project folder, in their order
        bool reorders;
    };
    // Case is ignored, so fan comes before Pump 10. Digits after text are compared as characters,
    // which puts Pump 10 before pump 2, whereas numbers at the start go by value, with 2 before
    // 10.
    for (const Case& c : {Case{{"Pump 10", "pump 2", "Fan"}, true}, Case{{"fan", "Pump 10", "pump 2"}, false},
                          Case{{"2.0.0.0", "10.0.0.0"}, false}, Case{{"10;b", "9;a"}, true}}) {
        SCOPED_TRACE(c.names.front());
        for (IFolder* child : m_project->getSubfolders()) {
            // A removed folder passes back to the caller, who has to delete it; destroySubfolder
            // would do both.
            m_project->removeSubfolder(child);
            delete child;
        }
        for (const std::string& name : c.names) {
            addChild(*m_project, name);
        }
        // The order below a folder other than the project folder is kept.
        addChild(*addChild(*m_project, "Zone"), "b");
        // Zone sorts behind the names of each case, so it does not change whether the project is
        // reordered. Its own children stand as b, a, and must come back that way.
        addChild(*m_project->getSubfolders().back(), "a");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        ASSERT_EQ(save(75), 0) << m_tree.getErrorText();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reorders ? reordered : "");

        CFolderTree back;
        readBack(back);
        const bool sameOrder = namesOf(*back.findProjectFolder()) == namesOf(*m_project);
        // Compares the real outcome of a reload with the warning, so the message and the reader's
        // ordering cannot drift apart.
        EXPECT_EQ(sameOrder, !c.reorders);
        EXPECT_EQ(namesOf(*back.findProjectFolder()->getSubfolders().back()), (std::vector<std::string>{"b", "a"}));
    }
}

TEST_F(OldProjectFile, RevisionCheckTable) {
    // The accepted numbers are not one range: 33 and 35 pass while 34 does not, and 70 passes
    // while 69 does not.
    for (int revision : {10, 33, 35, 70, 74, 75, 78, 88}) {
        EXPECT_TRUE(m_tree.checkRevision(revision)) << revision;
    }
    for (int revision : {34, 50, 69}) {
        EXPECT_FALSE(m_tree.checkRevision(revision)) << revision;
        EXPECT_EQ(m_tree.getStatus(), 1);
        EXPECT_EQ(m_tree.getErrorText(), "Test-build project");
    }
    // One above the highest accepted revision; the refused number is added to the message.
    EXPECT_FALSE(m_tree.checkRevision(89));
    EXPECT_EQ(m_tree.getErrorText(), "IDS_INCOMPATIBLE_DOCUMENT_VERSION 89");

    writeProjectFile("50\t0\t0\t", [](Storage&) {});
    // The same check stops a load: the revision is read from the file's Version stream and refused
    // with an exception.
    EXPECT_THROW(m_tree.loadOldFormatFrom(path()), std::logic_error);

    const std::string missing = CFileHelper::getStorageErrorKey(platform::STG_E_FILENOTFOUND);
    // A file without the Version stream and then one without the tree both end with status 1 and
    // the text for a missing element.
    writeFile([](Storage& root) { writeStream(root, "Doc", "doc"); });
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(m_tree.getErrorText(), missing);
    writeFile([](Storage& root) {
        writeStream(root, "Version", "70\t0\t0\t");
        writeStream(root, "Doc", "doc");
    });
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(m_tree.getErrorText(), missing);

    // Plain text is neither compressed nor a compound file. This gives status 2, and the exception
    // carries the same text that the tree keeps.
    testing_support::writeText(path(), "no compound file");
    try {
        m_tree.loadOldFormatFrom(path());
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(m_tree.getStatus(), 2);
        EXPECT_STREQ(e.what(), m_tree.getErrorText().c_str());
    }
}

// Reads the children of the storage below a drive folder of the test.
class DroppedItems : public OldProjectFile {
protected:
    // Writes one storage for the drive and inside it one for each item, with names counted from
    // Folder1 and indexes from 0 in the order given.
    void fill(const std::vector<std::string>& items) {
        std::shared_ptr<platform::LockBytes> bytes;
        platform::createStorageOnMemory(bytes, m_storage);
        auto drive = addStorage(*m_storage, "Folder0", "CGenericFolder\t5\tDrive\t1\t", 0);
        int index = 0;
        for (const auto& item : items) {
            addStorage(*drive, "Folder" + std::to_string(index + 1), item, index);
            ++index;
        }
    }
    // Reads the drive storage's children into the test drive.
    void read() {
        auto entries = CFolderTree::listFolderStorages(*m_storage);
        // Hands each child straight to loadFolderItem and so passes by the file's Version and Doc
        // streams. An exception that leaves that call ends the loop, and the later siblings are
        // then not read.
        for (const auto& entry : CFolderTree::listFolderStorages(*entries.front().storage)) {
            m_tree.loadFolderItem(entry.storage, m_drive, 75);
        }
    }

    std::shared_ptr<Storage> m_storage;
    // The base class constructor has finished when this runs, so the project folder already
    // exists.
    OldDrive* m_drive = addChild(*m_project, "Drive", new OldDrive());
};

// Restoring a list folder's state steps the drive's group and so runs into the drive's failure.
// The items from genericItem do not take that step and load normally.
std::string listItem(const std::string& name) {
    return "CListFolder\t" + std::to_string(name.size()) + "\t" + name + "\t0\t";
}

TEST_F(DroppedItems, AFolderWhoseStateFailsIsDroppedAndItsSiblingsRead) {
    // Two different failures stand between two good folders: Faulty fails while its state is
    // restored, the unknown class before a folder exists.
    fill({genericItem("before"), listItem("Faulty"), "CNoSuchFolder\t", genericItem("after")});
    m_drive->failure = [] { throw std::runtime_error("state failed"); };
    read();
    EXPECT_EQ(namesOf(*m_drive), (std::vector<std::string>{"before", "after"}));
}

TEST_F(DroppedItems, FailedQuickMenusAreRebuiltFromThePersona) {
    fill({listItem("Quick Menus"), genericItem("after")});
    m_drive->failure = [] { throw std::logic_error("no group"); };
    read();
    EXPECT_EQ(namesOf(*m_drive), (std::vector<std::string>{"after"}));
    // For a list of this name the drive is asked to create its parameters of type 3 again. The
    // test drive just notes the request, so the folder is missing from the names above.
    EXPECT_EQ(m_drive->recreated, (std::vector<int>{3}));
}

TEST_F(DroppedItems, DeviceErrorOfCode7EndsTheRead) {
    fill({listItem("First"), genericItem("after")});
    // Code 5 is treated like other failures: the folder is dropped and the read goes on to its
    // sibling.
    m_drive->failure = [] { throw device::Error("other", 5, "x", ""); };
    read();
    EXPECT_EQ(namesOf(*m_drive), (std::vector<std::string>{"after"}));

    m_drive->destroyAllSubfolders();
    m_drive->failure = [] { throw device::Error("fatal", 7, "x", ""); };
    // Code 7 passes through loadFolderItem and ends the read at the first item, so the sibling is
    // not reached either.
    EXPECT_THROW(read(), device::Error);
    EXPECT_TRUE(namesOf(*m_drive).empty());
}

// Every folder the read leaves out is said on standard error with its place
// and why, not in the log alone: by its path once it has a name, else by its
// class (or the lack of a state) below its parent.
TEST_F(DroppedItems, EachFolderLeftOutIsSaidWithItsPlaceAndWhy) {
    // Three ways to be left out: a state that fails after the name is known, a class that cannot
    // be built, and an empty state.
    fill({listItem("Faulty"), "CNoSuchFolder\t", "", genericItem("after")});
    m_drive->failure = [] { throw std::runtime_error("state failed"); };
    testing::internal::CaptureStderr();
    read();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(namesOf(*m_drive), (std::vector<std::string>{"after"}));
    const std::string drive = m_drive->getPath();
    EXPECT_NE(err.find("Folder \"" + drive + "\\Faulty\" is not loaded: state failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("A folder of class \"CNoSuchFolder\" below \"" + drive + "\" is not loaded: "),
              std::string::npos)
        << err;
    // A state of nothing is how a save writes a folder its revision cannot
    // hold, which that save said: no damage to speak of.
    EXPECT_EQ(err.find("without a state"), std::string::npos) << err;
    // Two lines for three missing folders, because the empty state is passed over in silence.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(OldProjectFile, MissingItemOfAChildEndsTheWholeRead) {
    writeProjectFile("75\t0\t0\t", [](Storage& project) {
        // This storage has an index but no item. Unlike a faulty state, which costs one folder, a
        // missing stream ends the load of the whole file.
        std::shared_ptr<Storage> broken;
        ASSERT_EQ(project.createStorage("Folder5", WriteMode, broken), platform::S_OK);
        writeStream(*broken, "index", "0");
    });
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(m_tree.getErrorText(), CFileHelper::getStorageErrorKey(platform::STG_E_FILENOTFOUND));
}

// Every revision of the old format saves, also those without a program
// version (before the first release and of test builds): a folder the
// revision cannot hold is left out, its line names it with the version, or
// with none.
TEST_F(OldProjectFile, EveryOldRevisionSavesAndNamesTheFoldersItLeavesOut) {
    addChild<CScopeNoteFolder>(*m_project, "Note");
    addChild(*m_project, "Kept");
    // An empty text means that the line ends without a version. For revisions that are not listed,
    // the loop checks just the part before the version.
    const std::map<int, std::string> versions{{10, ""}, {32, ""}, {33, "Build 246"}, {34, ""},
                                              {50, ""}, {69, ""},  {70, "3.02"},      {75, "3.14"}};
    for (int revision = 10; revision <= 75; ++revision) {
        SCOPED_TRACE(revision);
        testing::internal::CaptureStdout();
        const int result = save(revision);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << m_tree.getErrorText() << out;
        const std::string line = "(#): Log Info : Skipping Folder :  : 0 : 0 : 0 : Note : ";
        ASSERT_NE(out.find(line), std::string::npos) << out;
        // The closing part of the line follows directly after the version, so an unexpected
        // version after an empty one would be noticed.
        if (const auto version = versions.find(revision); version != versions.end()) {
            EXPECT_NE(out.find(line + version->second + " . \n"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Unknown exception"), std::string::npos);
    }
}

// A folder whose state cannot be written ends the save, which says why.
TEST_F(OldProjectFile, AFolderThatCannotBeWrittenEndsTheSaveWithItsReason) {
    class Unwritable : public TestFolder {
    public:
        // Stands for a folder whose state does not fit the format. Its exception has to leave the
        // save instead of costing one folder, as it would in a load.
        void getState(CState&, std::locale, int, const CParameter*) const override {
            throw std::runtime_error("No room for the state");
        }
    };
    addChild(*m_project, "Broken", new Unwritable());
    EXPECT_EQ(save(75), -1);
    EXPECT_EQ(m_tree.getStatus(), 2);
    EXPECT_EQ(m_tree.getErrorText(), "No room for the state");
    // The failed save must not leave a partly written file behind.
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(OldProjectFile, RootWithoutProjectFolderIsNotSaved) {
    // Removes the project folder along with the network, so the save finds nothing to write and
    // fails before a file exists.
    m_tree.getRootFolder()->destroyAllSubfolders();
    EXPECT_EQ(save(75), -1);
    EXPECT_EQ(m_tree.getStatus(), 2);
    EXPECT_EQ(m_tree.getErrorText(), "IDS_ERROR_WHILE_SAVING_PROJECT");
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_THROW(m_tree.saveToStructuredStorage(nullptr, m_project, 0), std::logic_error);
}

// ------------------------------------------------------------ technical files

TEST(TechnicalFileType, Table) {
    struct Case {
        const char* series;
        const char* extension;
        std::uint32_t code;
    };
    // The extension is compared without regard to case, the series with it: .Dll is known for
    // KX-807, but kx-807 is not. An unknown series or extension gives 0.
    const std::vector<Case> cases{
        {"KX-807", ".LNG", 1},   {"KX-807", ".pud", 3},   {"KX-807", ".Dll", 5},  {"DazodAvavuRivod", ".PUD", 33},
        {"KX-408", ".DLL", 65},  {"kx-807", ".LNG", 0},   {"KX-807", ".TXT", 0},  {"XX-000", ".DLL", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getTechnicalFileType(c.series, c.extension), c.code) << c.series << c.extension;
    }
}

// The service stand-in of these tests listens on a mailslot of their own and
// copies what a carried package staged into a private installation.
class TechnicalFiles : public OldProjectFile {
protected:
    TechnicalFiles() {
        ServiceClientSettings client = serviceClientSettings();
        // The process id in the name keeps test programs that run at the same time from answering
        // each other's requests.
        client.mailslotName = "kv-oldfile-test-" + std::to_string(::getpid());
        setServiceClientSettings(client);
    }
    // Returns to the default settings, since they are process-wide and would otherwise reach the
    // tests that follow.
    ~TechnicalFiles() override { setServiceClientSettings({}); }

    testing_support::TempSettings m_settings;
    testing_support::TempFolder m_common;
    // Redirects the common-files folder into a temporary one, so installing touches nothing
    // outside the test. It uses the path of the member above and so has to be declared after it.
    testing_support::ScopedEnv m_commonFiles{"CommonProgramFiles", m_common.path().string()};

    std::string work() const { return GetWorkDirectory(); }
    // What the run's folder holds but the service stand-in's channel, which
    // lives there as long as the stand-in.
    static std::vector<std::string> leftInRunFolder() {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(GetRunDirectory())) {
            if (!entry.is_socket()) {
                left.push_back(entry.path().filename().string());
            }
        }
        return left;
    }
    // The compressed package of one file for the company folder, as the
    // save stores it.
    std::vector<std::uint8_t> packageOf(const std::string& name, const std::string& bytes) {
        // Built uncompressed first and then packed as one block: the target folder's name, the
        // file's name, and then the values and bytes that belong to it.
        std::vector<std::uint8_t> plain;
        writeUpdString(plain, "filesfromcustomer");
        writeUpdString(plain, name);
        writeUpdUnsigned32(plain, 1);
        writeUpdString(plain, "1");
        writeUpdUnsigned32(plain, 7);
        writeUpdBytes(plain, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        std::vector<std::uint8_t> packed;
        EXPECT_TRUE(seven_zip::compress(plain, packed));
        return packed;
    }
    // The files below the common-files folder, relative to the company
    // folder, with their bytes.
    std::map<std::string, std::string> installed() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_common.path())) {
            if (!entry.is_directory()) {
                // Paths are taken relative to the company folder, so a file installed beside that
                // folder would still be listed, with dots leading out of it.
                files[entry.path().lexically_relative(GetCompanyCommonFilesDirectory()).string()] =
                    testing_support::readText(entry.path());
            }
        }
        return files;
    }
    std::vector<std::uint8_t> expand(const std::string& compressed) {
        const std::string out = m_temp / "expanded";
        // Uses a separate program to expand the data, so the compression is not checked by its own
        // counterpart.
        EXPECT_EQ(run("lzma_alone d '" + compressed + "' '" + out + "' >/dev/null 2>&1"), "");
        return testing_support::readBytes(out);
    }
};

TEST_F(TechnicalFiles, WithoutWellspringDrivesThePackageIsTheHeaderAlone) {
    m_context.technicalData = true;
    m_context.revision = 75;
    std::vector<std::uint8_t> packed;
    ASSERT_TRUE(m_tree.storeTechnicalFiles(packed));
    const std::string package = m_temp / "filesfromcustomer.upd";
    testing_support::writeBytes(package, packed);
    // A text is stored after its length as a 32-bit number with the low byte first;
    // "filesfromcustomer" has 17 characters.
    std::vector<std::uint8_t> header{17, 0, 0, 0};
    const std::string text = "filesfromcustomer";
    header.insert(header.end(), text.begin(), text.end());
    EXPECT_EQ(expand(package), header);
    EXPECT_FALSE(fs::exists(work() + "ws_version_mapping.txt"));
    EXPECT_TRUE(fs::is_empty(GetRunDirectory())) << "its files go with their folder";

    // Carried by the save, which leaves no file behind.
    ASSERT_EQ(save(75), 0);
    const std::string version = readStream(*open(), "Version");
    EXPECT_EQ(version.rfind("75\t0\t", 0), 0u);
    // The revision, the password count and their tabs take five characters, so the package's byte
    // count starts at position 5. A 0 there would mean that no package is carried.
    EXPECT_NE(version.substr(5, 2), "0\t") << version;
    EXPECT_FALSE(fs::exists(work() + "filesfromcustomer.upd"));
    EXPECT_TRUE(fs::is_empty(GetRunDirectory()));
}

TEST_F(TechnicalFiles, OffMeansNoFileAndNoUpdatePart) {
    m_context.technicalData = false;
    m_context.revision = 75;
    // Starts with a byte in it to show that the call empties the buffer even when it stores
    // nothing.
    std::vector<std::uint8_t> packed{1};
    EXPECT_FALSE(m_tree.storeTechnicalFiles(packed));
    EXPECT_TRUE(packed.empty());
    ASSERT_EQ(save(43), 0);
    // The field for the package exists from 43 on even without one, and then holds a count of 0.
    EXPECT_EQ(readStream(*open(), "Version"), "43\t0\t0\t");
}

TEST_F(TechnicalFiles, ACarriedPackageIsInstalledThroughTheService) {
    // Puts the package into the version text of an otherwise empty project, which is where a load
    // looks for it.
    writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf("carried.txt", "ok")), [](Storage&) {});
    // What else lies in the work folder and in the run's folder (a document
    // of a project) is no file of the package.
    testing_support::writeText(work() + "stray.txt", "not carried");
    testing_support::writeText(GetRunDirectory() + "0___Wiring.csv", "a document");
    m_tree.loadOldFormatFrom(path());
    EXPECT_TRUE(m_tree.carriesUpdate());
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{{"carried.txt", "ok"}}))
        << "the package's own files alone";
    // Staged in folders of the open's own, which went with it.
    EXPECT_FALSE(fs::exists(work() + "carried.txt"));
    EXPECT_FALSE(fs::exists(work() + "temppatch.upd"));
    // The document was placed there by the test, so it is removed before checking that the load
    // left nothing of its own.
    fs::remove(GetRunDirectory() + "0___Wiring.csv");
    EXPECT_EQ(leftInRunFolder(), std::vector<std::string>{});
}

// A package of a file that then fails to load (here: it has no folder
// tree) installs nothing: it is staged during the read and installed only
// once the open has succeeded.
TEST_F(TechnicalFiles, AFileThatFailsToLoadInstallsNothing) {
    const std::string package = CFolderTree::makeVersionText(43, false, "", packageOf("carried.txt", "ok"));
    writeFile([&](Storage& root) {
        // The file has a valid package and a Doc stream but no tree, so the load fails after the
        // package has been read.
        writeStream(root, "Version", package);
        writeStream(root, "Doc", "doc");
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(leftInRunFolder(), std::vector<std::string>{});
}

// A package's version-mapping file never replaces the installed one, where
// the lines of the installed drives are: its lines are appended, those of
// a software the installed file maps already left out.
TEST_F(TechnicalFiles, APackagesMappingLinesAreAppended) {
    const std::string mapping = "Wellspring/ws_version_mapping.txt";
    const std::string before = "Series=KX-407,ZPC=01.20,Database=02.10\r\n";
    fs::create_directories(GetCompanyCommonFilesDirectory() + "/Wellspring");
    testing_support::writeText(GetCompanyCommonFilesDirectory() + "/" + mapping, before);
    // The first line maps a software that is installed already and is left out, although its
    // quotes and database differ. The second is no mapping at all. The third is new and is
    // appended in quoted form with a full line ending.
    const std::string carried = "Series=\"KX-407\",ZPC=\"01.20\",Database=\"99.99\"\r\n"
                                "no record\r\n"
                                "Series=KX-407,ZPC=01.30,Database=02.10\n";
    writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf(mapping, carried)), [](Storage&) {});
    testing::internal::CaptureStderr();
    m_tree.loadOldFormatFrom(path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(installed(),
              (std::map<std::string, std::string>{
                  {mapping, before + "Series=\"KX-407\",ZPC=\"01.30\",Database=\"02.10\"\r\n"}}));
    // Read again: nothing more to add.
    m_tree.loadOldFormatFrom(path());
    EXPECT_EQ(installed().at(mapping), before + "Series=\"KX-407\",ZPC=\"01.30\",Database=\"02.10\"\r\n");
}

// A package kept out because the run's service cannot start (every
// channel name it could take in the run's folder is taken) is said in one
// line, with why; the open goes on.
TEST_F(TechnicalFiles, AServiceThatCannotStartIsSaidOnce) {
    writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf("carried.txt", "ok")), [](Storage&) {});
    // A stand-in of its own, not one an earlier test left listening.
    ServiceClientSettings client = serviceClientSettings();
    // A name not used before forces the client to start a service, which the failing bind below
    // then prevents.
    client.mailslotName += "-unheard";
    setServiceClientSettings(client);
    const std::string run = GetRunDirectory();
    // Every channel name the stand-in could take is taken.
    platform::FailingFileSystem taken(platform::FailingFileSystem::Op::Bind, platform::FailingFileSystem::EveryCall,
                                      EADDRINUSE);
    const platform::ScopedFileSystem scoped(taken);
    testing::internal::CaptureStderr();
    m_tree.loadOldFormatFrom(path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Update package not installed: No installation service: cannot listen in " + run + "\n");
    // Says that the file held a package, not that it was installed, so it stays true when the
    // service fails.
    EXPECT_TRUE(m_tree.carriesUpdate());
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{}));
}

// The save's and the open's files of fixed names lie in folders of the
// run's own: the work folder's names are not their files, whatever stands
// there.
TEST_F(TechnicalFiles, LinksAtTheFixedNamesAreNeverWrittenThrough) {
    const std::string victim = m_temp / "victim.txt";
    testing_support::writeText(victim, "keep");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const char* const names[] = {"filesfromcustomer.upd", "temppatch.upd", "temppatch.tmp", "ws_version_mapping.txt"};
    for (const char* name : names) {
        // Places a link to the victim at each fixed name in the work folder; a save or load that
        // wrote to one of these names would change the victim.
        fs::create_symlink(victim, work() + name);
    }
    m_context.technicalData = true;
    ASSERT_EQ(save(75), 0);
    m_tree.loadOldFormatFrom(path());
    EXPECT_TRUE(m_tree.carriesUpdate());
    EXPECT_EQ(testing_support::readText(victim), "keep");
    // The permissions are compared as well, because a change of mode through a link would leave
    // the text as it was.
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const char* name : names) {
        // The links must still be links: deleting or replacing one would also mean that the name
        // had been used.
        EXPECT_TRUE(fs::is_symlink(work() + name)) << name;
    }
    EXPECT_EQ(leftInRunFolder(), std::vector<std::string>{});
}

// Two processes of the user open files that carry packages at the same
// moment: each stages its own package and installs it.
TEST_F(TechnicalFiles, OpensAtOnceInTwoProcessesEachInstallTheirOwnPackage) {
    const std::map<std::string, std::string> contents{{"one.txt", "one"}, {"two.txt", "two"}};
    std::vector<std::string> files;
    for (const auto& [name, bytes] : contents) {
        writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf(name, bytes)), [](Storage&) {});
        files.push_back(m_temp / (name + ".tsp"));
        // writeProjectFile writes to one fixed path, so each file is moved aside before the next
        // is written.
        fs::rename(path(), files.back());
    }
    // One service serves both children, as where the service runs: this
    // process's stand-in, started by an open here, which also makes the
    // run's folder both children share. A stand-in a child started would
    // end with that child, maybe before it took the other child's request.
    m_tree.loadOldFormatFrom(files.front());
    ASSERT_TRUE(m_tree.carriesUpdate());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Clears what the last round, or the open above, installed, so the comparison below shows
        // this round's work.
        fs::remove_all(GetCompanyCommonFilesDirectory());
        const auto children =
            testing_support::forkAtOnce(static_cast<int>(files.size()), [&](int index, const auto& report) {
                try {
                    m_tree.loadOldFormatFrom(files[static_cast<std::size_t>(index)]);
                    report(m_tree.carriesUpdate() ? "carries its package" : "carries no package");
                } catch (...) {
                    report("failed to open");
                }
            });
        for (const testing_support::ForkedEnd& child : children) {
            EXPECT_EQ(child.report, "carries its package");
            EXPECT_EQ(child.exitCode, 0) << "ended by signal " << child.signal;
        }
        // Holds whichever child was served first, and fails if one package replaced the other or
        // was installed twice in its place.
        EXPECT_EQ(installed(), contents);
    }
    EXPECT_EQ(leftInRunFolder(), std::vector<std::string>{});
}

TEST_F(TechnicalFiles, AnEmptyUpdatePartInstallsNothing) {
    // The last field is the package's byte count. With 0 there is no package, so neither a file
    // nor a request to the service follows.
    writeProjectFile("43\t0\t0\t", [](Storage&) {});
    m_tree.loadOldFormatFrom(path());
    EXPECT_FALSE(m_tree.carriesUpdate());
    EXPECT_FALSE(fs::exists(work() + "temppatch.upd"));
}

// A package kept out because no service answers (another request holds
// the run's mailslot) is said in one line, with why; the open goes on.
TEST_F(TechnicalFiles, AServiceNotReachedIsSaidOnce) {
    writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf("carried.txt", "ok")), [](Storage&) {});
    {
        // Holds the mailslot until the end of this block, so the load inside cannot reach the
        // service; the checks behind the block run with it free again.
        const HeldMailslot mailslot;
        ASSERT_TRUE(mailslot.held());
        testing::internal::CaptureStderr();
        m_tree.loadOldFormatFrom(path());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Update package not installed: Failed to communicate with service\n");
    }
    EXPECT_TRUE(m_tree.carriesUpdate());
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{}));
}

namespace {

// Records the file or folder each flush to disk is of.
class RecordingSyncs : public platform::FileSystem {
public:
    // The system call gets a descriptor alone, so the path is looked up through its link under
    // /proc at this moment. The lock keeps the list whole when flushes come from several threads,
    // and the real flush still takes place.
    int fsync(int fd) override {
        std::error_code ec;
        const auto synced = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        const std::lock_guard lock(m_mutex);
        m_synced.push_back(synced.string());
        return FileSystem::fsync(fd);
    }
    // How many were below the folder.
    int below(const std::string& folder) const {
        // Compares the start of the path as text. A folder given without a closing slash therefore
        // counts its own flush as well as those of its content.
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_synced.begin(), m_synced.end(),
                                              [&](const std::string& path) { return path.starts_with(folder); }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_synced;
};

}  // namespace

// The staged copy of a carried package goes once the service has answered:
// it is never flushed to disk; the installed copy is, file and folder.
TEST_F(TechnicalFiles, OnlyTheInstalledCopyOfAPackageIsFlushed) {
    writeProjectFile(CFolderTree::makeVersionText(43, false, "", packageOf("carried.txt", "ok")), [](Storage&) {});
    const std::string run = GetRunDirectory();
    // Declared outside the block so that it outlives its registration as the file system and can
    // be questioned afterwards.
    RecordingSyncs syncs;
    {
        const platform::ScopedFileSystem scope(syncs);
        m_tree.loadOldFormatFrom(path());
    }
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{{"carried.txt", "ok"}}));
    EXPECT_EQ(syncs.below(run), 0);
    // One flush for the installed file and one for the folder that holds it.
    EXPECT_EQ(syncs.below(GetCompanyCommonFilesDirectory()), 2);
}

}  // namespace

/*
 * Exercises the document singleton through each form it is stored in: tab-separated state text of
 * old revisions, the stream in a compound storage, and TLV records in a file. The fixture starts
 * each test with a fresh instance holding a new document; a typical test writes at a chosen
 * revision, then replaces or overwrites the values in memory and reads them back, so that the
 * result can only come from the stored form. Because the instance is shared, the cached pointer
 * must be fetched again after each reset. The folder name comparison is checked at the end without
 * a document.
 */
#include <gtest/gtest.h>

#include <map>

#include "TLV/TLV_Record.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/Settings.h"
#include "platform/CompoundFile.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorerDoc.h"
#include "testsupport/TestSupport.h"

using namespace projectfile;

namespace {

class Document : public ::testing::Test {
protected:
    // The reset comes first so that no state left by an earlier test reaches this one; newDocument
    // then supplies the two roots that the tests look up by name and by index.
    void SetUp() override {
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }
    void TearDown() override { CDrivesExplorerDoc::resetInstance(); }

    // Writing and loading both pass the classic locale, so a change of the global locale does not
    // alter what the tests ask for.
    std::string stateAt(int revision) const {
        CState state;
        doc->getState(state, std::locale::classic(), revision, nullptr);
        return state.str();
    }

    // Loads into the current document without resetting it, so values the text leaves out keep
    // what the test set before. Exceptions pass through to the caller.
    void loadState(const std::string& text, int revision) {
        CState state(text);
        doc->setState(state, std::locale::classic(), revision, nullptr);
    }

    // The document's records written at the revision, read back from a file.
    std::unique_ptr<Reader> roundTrip(int revision) {
        // Each call saves under the same file name, so the callers finish with one reader before
        // they ask for the next.
        Writer writer(static_cast<std::uint32_t>(revision), nullptr);
        doc->writeRecords(writer);
        const auto file = folder.path() / "doc.tsl";
        writer.save(file.wstring());
        return std::make_unique<Reader>(file.wstring(), nullptr);
    }

    // TearDown runs before the members are destroyed, so the document goes away while the settings
    // and the folder still exist.
    testing_support::TempSettings settings;
    testing_support::TempFolder folder;
    // Not owned by the fixture. It dangles after resetInstance, so a test that resets must assign
    // it again before use.
    CDrivesExplorerDoc* doc = nullptr;
};

std::vector<std::string> childNames(const IFolder* folder) {
    std::vector<std::string> names;
    for (const IFolder* child : folder->getSubfolders()) {
        names.push_back(child->getName());
    }
    return names;
}

// A tab ends a field rather than separating two: "a\tb\t" gives two fields, "a\tb" gives only "a",
// and two tabs in a row give an empty field. Text after the last tab is dropped.
std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '\t') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

}  // namespace

// The order of the roots is part of the contract: the network folder, type 11, is at index 0 and
// the project folder, type 10, at index 1. Other tests reach the roots by these positions.
TEST_F(Document, ANewDocumentHasTheDefaultsAndTheTwoRoots) {
    EXPECT_EQ(doc->getRevision(), 88);
    EXPECT_EQ(doc->getSplitterPosition(), 300);
    EXPECT_FALSE(doc->isPasswordSet());
    EXPECT_EQ(doc->getProjectPassword(), "");
    EXPECT_FALSE(doc->isUnsignedAt76());
    CFolderTree& tree = doc->getProject()->folderTree;
    IFolder* root = CFolderTree::findFolder("\\root", tree.getRootFolder());
    EXPECT_EQ(root, tree.getRootFolder());
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"IDS_NETWORK", "Project"}));
    EXPECT_EQ(root->getSubfolders()[0]->getType(), 11);
    EXPECT_EQ(root->getSubfolders()[1]->getType(), 10);
    EXPECT_EQ(tree.findProjectFolder()->getPath(), "\\root\\Project");
}

// Renaming the project folder directly or through the tree must both update the project caption. A
// new document puts the two root names back but leaves the folders below the project folder alone.
TEST_F(Document, NewDocumentKeepsTheFoldersAndRenamesTheRoots) {
    CFolderTree& tree = doc->getProject()->folderTree;
    tree.createFolder("\\root\\Project", 0, "Line 1");
    tree.findProjectFolder()->setName("Mill");
    EXPECT_EQ(doc->getProject()->projectCaption, "Mill");
    tree.renameFolder("\\root\\Mill", "Plant");
    EXPECT_EQ(doc->getProject()->projectCaption, "Plant");
    // The roots exist already here. The check for exactly two children further down shows that
    // asking for them again adds no duplicates.
    doc->createDefaultRoots();
    tree.getRootFolder()->getSubfolders()[0]->setName("net");
    EXPECT_EQ(doc->newDocument(), 1);
    EXPECT_EQ(childNames(tree.getRootFolder()), (std::vector<std::string>{"IDS_NETWORK", "Project"}));
    EXPECT_EQ(childNames(tree.findProjectFolder()), (std::vector<std::string>{"Line 1"}));
}

TEST_F(Document, OldStateTextsByRevision) {
    // Revision 20 gives 10 fields and revision 21 gives 11, so one field is added between them.
    EXPECT_EQ(fields(stateAt(20)).size(), 4u + 6u);
    EXPECT_EQ(fields(stateAt(20))[0], "IDS_NETWORK");
    EXPECT_EQ(fields(stateAt(21)).size(), 5u + 6u);
    // By revision 70 a number precedes each root's name. The network root keeps its type 11, while
    // the project root is written with 7 although its type in memory is 10.
    const auto at70 = fields(stateAt(70));
    EXPECT_EQ(at70[0], "11");
    EXPECT_EQ(at70[1], "IDS_NETWORK");
    EXPECT_EQ(at70[2], "7");
    EXPECT_EQ(at70[3], "Project");

    doc->getProject()->ignoreLevelForRead = 2;
    doc->getProject()->ignoreLevelForWrite = 1;
    doc->getProject()->writeOption = 7;
    doc->getProject()->readAllSetups = false;
    doc->motiqAskRead = 2;
    doc->motiqResetCard = true;
    doc->setSplitterPosition(420);
    // All texts are taken from this one modified document before the loop below resets it for the
    // first time.
    std::map<int, std::string> texts;
    for (int revision : {20, 30, 45, 60, 75}) {
        texts[revision] = stateAt(revision);
    }
    for (const auto& [revision, text] : texts) {
        // A fresh document for each revision makes sure that the values checked come from the text
        // and not from the pass before.
        CDrivesExplorerDoc::resetInstance();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
        loadState(text, revision);
        EXPECT_EQ(stateAt(revision), text) << revision;
        EXPECT_EQ(doc->getProject()->ignoreLevelForRead, 2) << revision;
        EXPECT_EQ(doc->getProject()->ignoreLevelForWrite, 1) << revision;
        EXPECT_EQ(doc->getProject()->writeOption, 7u) << revision;
    }
    // The map is ordered by revision, so the document left after the loop is the one that read
    // revision 75. These three values are therefore checked for that revision only.
    EXPECT_EQ(doc->getSplitterPosition(), 420);
    EXPECT_EQ(doc->motiqAskRead, 2);
    EXPECT_TRUE(doc->motiqResetCard);
}

TEST_F(Document, TheAuthenticityEntryIsRequiredFrom46AndAZeroSplitterIsIgnored) {
    // The entry holds the installation's authenticity setting.
    const std::string constant = GetFileAuthenticityConstant();
    EXPECT_NE(stateAt(46).find("\t22\t" + constant + "\t"), std::string::npos);
    // Revision 45 loads its own text without the entry, which places the start of the requirement
    // at 46.
    const std::string at45 = stateAt(45);
    loadState(at45, 45);
    // The same text without its block, read as revision 46.
    doc->setDocumentPath("/p/plant.tsl");
    try {
        // Texts in the block follow their length: 6 for SPLPOS, 3 for 500. The block carries a
        // splitter position but no authenticity entry, so revision 46 must refuse it, with the
        // document's path in the message.
        loadState(at45 + "1\t6\tSPLPOS\t3\t500\t\t", 46);
        FAIL() << "accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "IDS_FILE_WRONG_VERSION_OR_CORRUPT /p/plant.tsl");
    }
    std::string zero = stateAt(46);
    const auto at = zero.find("\t3\t300\t");
    ASSERT_NE(at, std::string::npos);
    // The length changes along with the value, from 3 for "300" to 1 for "0", so the text stays
    // well formed. The 7 characters replaced include the tabs around both fields.
    zero.replace(at, 7, "\t1\t0\t");
    // 310 differs from both the default 300 and the stored 0, so finding it after the load proves
    // that the zero was skipped and no default was put in its place.
    doc->setSplitterPosition(310);
    loadState(zero, 46);
    EXPECT_EQ(doc->getSplitterPosition(), 310);
}

TEST_F(Document, TheDocStreamOfAnOldFileRoundTrips) {
    std::shared_ptr<platform::LockBytes> bytes;
    std::shared_ptr<platform::Storage> root;
    ASSERT_EQ(platform::createStorageOnMemory(bytes, root), 0);
    // The storage is still empty, so there is no stream to load and the call must throw.
    EXPECT_THROW(doc->loadDocStream(60, *root), std::runtime_error);
    // saveDocStream takes no revision argument, so the revision is set on the document before
    // saving.
    doc->setRevision(60);
    doc->getProject()->oldText3 = "kept";
    doc->setSplitterPosition(512);
    doc->saveDocStream(*root);
    // A storage takes the stream once; saving into the same one again throws instead of
    // overwriting.
    EXPECT_THROW(doc->saveDocStream(*root), std::runtime_error);

    CDrivesExplorerDoc::resetInstance();
    doc = CDrivesExplorerDoc::getInstance();
    doc->newDocument();
    doc->loadDocStream(60, *root);
    // Loading also sets the revision: the new document started at 88.
    EXPECT_EQ(doc->getRevision(), 60);
    EXPECT_EQ(doc->getProject()->oldText3, "kept");
    EXPECT_EQ(doc->getSplitterPosition(), 512);
}

// Three neighbouring revisions pin down two changes. Revision 79 has the factory option and four
// separate flags, 80 replaces the flags with two levels, and 81 drops the factory option.
TEST_F(Document, TlvRecordsFollowTheRevisionGates) {
    struct Gate {
        int revision;
        bool factory;
        bool flags;
        bool levels;
    };
    for (const Gate& gate : {Gate{79, true, true, false}, Gate{80, true, false, true}, Gate{81, false, false, true}}) {
        auto reader = roundTrip(gate.revision);
        auto options = reader->getAppOptions();
        EXPECT_EQ(options->contains(READ_FACTORY_SETUP), gate.factory) << gate.revision;
        for (tlv::Tag flag : {IGNORE_ALL_ERRORS_FOR_READ, IGNORE_MAJOR_VERSION_ERRORS_FOR_READ,
                              IGNORE_ALL_ERRORS_FOR_WRITE, IGNORE_MAJOR_VERSION_ERRORS_FOR_WRITE}) {
            EXPECT_EQ(options->contains(flag), gate.flags) << gate.revision;
        }
        EXPECT_EQ(options->contains(IGNORE_LEVEL_FOR_READ), gate.levels) << gate.revision;
        EXPECT_EQ(options->contains(IGNORE_LEVEL_FOR_WRITE), gate.levels) << gate.revision;
        EXPECT_TRUE(options->contains(WRITE_ALL_SETUPS));
        EXPECT_EQ(reader->getUiSettings()->getSigned32(SPLITTER_POSITION), 300);
    }
}

TEST_F(Document, IgnoreLevelsRoundTripAndOutOfRangeLevelsReadAsZero) {
    for (int revision : {79, 88}) {
        for (int level : {0, 1, 2}) {
            doc->getProject()->ignoreLevelForRead = level;
            // The pairs are (0, 2), (1, 1) and (2, 0), so a mix-up of the read and write levels
            // would show. Revision 79 stores them as flags and 88 as levels, and both must give
            // the same numbers back.
            doc->getProject()->ignoreLevelForWrite = 2 - level;
            auto reader = roundTrip(revision);
            // -1 is not among the levels written, so a value that the read leaves untouched fails
            // the checks.
            doc->getProject()->ignoreLevelForRead = -1;
            doc->getProject()->ignoreLevelForWrite = -1;
            doc->readRecords(*reader, false, doc->getProject()->folderTree);
            EXPECT_EQ(doc->getProject()->ignoreLevelForRead, level) << revision;
            EXPECT_EQ(doc->getProject()->ignoreLevelForWrite, 2 - level) << revision;
        }
    }
    Writer writer(88, nullptr);
    doc->writeRecords(writer);
    // The options are copied into a new record so that one level can be changed while the others
    // stay as the document wrote them.
    auto options = std::make_shared<tlv::Record>(APP_OPTIONS_RECORD);
    for (const auto& child : writer.getDocument().getSubRecord(APP_OPTIONS_RECORD)->children()) {
        options->setTriplet(child);
    }
    options->setUnsigned32(IGNORE_LEVEL_FOR_READ, 5);
    writer.insert(options);
    const auto file = folder.path() / "five.tsl";
    writer.save(file.wstring());
    Reader reader(file.wstring(), nullptr);
    doc->readRecords(reader, false, doc->getProject()->folderTree);
    // The loops above end with a read level of 2, in memory and in the records just written, so
    // the 0 can only come from the stored 5 being out of range.
    EXPECT_EQ(doc->getProject()->ignoreLevelForRead, 0);
}

TEST_F(Document, ThePasswordIsWrittenOnlyWhenSet) {
    EXPECT_FALSE(roundTrip(88)->getProjectPassword().size());
    {
        Writer writer(88, nullptr);
        doc->writeRecords(writer);
        // The reader's empty password could also come from an empty record; this shows that no
        // record is written at all.
        EXPECT_FALSE(writer.getDocument().contains(PROJECT_PASSWORD));
    }
    doc->setProjectPassword("s3cret");
    auto reader = roundTrip(88);
    // Cleared after writing, so that both the password and the fact that one is set have to come
    // from the file.
    doc->setProjectPassword("");
    doc->readRecords(*reader, false, doc->getProject()->folderTree);
    EXPECT_TRUE(doc->isPasswordSet());
    EXPECT_EQ(doc->getProjectPassword(), "s3cret");
}

TEST(FolderNameOrder, NaturalOrderOfNames) {
    // Address parts compare as numbers: 2 comes before 10, although as text "10" would come first.
    EXPECT_LT(compareFolderNames("10.0.0.2", "10.0.0.10"), 0);
    EXPECT_LT(compareFolderNames("128.0.0.1", "1.0.0.1"), 0);
    EXPECT_LT(compareFolderNames("2;drive", "10;drive"), 0);
    // Case is ignored: by character code 'B' (66) would come before 'a' (97).
    EXPECT_LT(compareFolderNames("a;x", "B;x"), 0);
    EXPECT_EQ(compareFolderNames("abc", "ABC"), 0);
    EXPECT_GT(compareFolderNames("b", "A"), 0);
    // Numbers out of range in a name from a file are clamped, not undefined.
    EXPECT_EQ(compareFolderNames("99999999999.0.0.1", "1.0.0.1"), -compareFolderNames("1.0.0.1", "99999999999.0.0.1"));
    CGenericFolder a;
    a.setName("10.0.0.2");
    CGenericFolder b;
    b.setName("10.0.0.10");
    EXPECT_TRUE(lessFolderName(&a, &b));
    EXPECT_FALSE(lessFolderName(&b, &a));
    // A null folder is accepted and is not less than a real one.
    EXPECT_FALSE(lessFolderName(nullptr, &a));
}

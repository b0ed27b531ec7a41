/*
 * Saves the folder tree in the old file format and loads it again, checking that values kept by
 * the document travel with the folders and that text the old code page cannot hold is reported on
 * standard error. The fixture points the temporary folder, the service and the common files at
 * places of its own before it creates the document, and drops the document before undoing this.
 * Both tests remove the folders in memory between saving and loading, so what they find afterwards
 * comes from the file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/ServiceClient.h"
#include "platform/Folders.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorerDoc.h"
#include "testsupport/TestSupport.h"

namespace {

// The document's password, technical-data flag and "Doc" stream reach the
// old project file through the folders' document.
class OldProjectDocument : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so the folder's path is ready for the
    // override. The overrides are set before the document is created, so it never runs without
    // them.
    OldProjectDocument() {
        platform::setTempDirectoryOverride(folder.path());
        // A carried package goes to a service of the test's own and a
        // private installation.
        ServiceClientSettings client = serviceClientSettings();
        // The process id keeps test processes that run at the same time from sharing one service.
        client.mailslotName = "kv-olddoc-test-" + std::to_string(::getpid());
        setServiceClientSettings(client);
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }
    // The reverse of the constructor: the document goes first, while the overrides still hold. The
    // temporary folders are members and outlive this body.
    ~OldProjectDocument() override {
        CDrivesExplorerDoc::resetInstance();
        platform::setTempDirectoryOverride(std::nullopt);
        setServiceClientSettings({});
    }

    testing_support::TempSettings settings;
    testing_support::TempFolder common;
    // Must stay below the folder it takes its path from, since members are initialised in the
    // order of declaration. On destruction the variable is dealt with before that folder.
    testing_support::ScopedEnv commonFiles{"CommonProgramFiles", common.path().string()};
    testing_support::TempFolder folder;
    CDrivesExplorerDoc* doc = nullptr;
};

// The password holds a space, and the splitter position and revision differ from a new document's
// 300 and 88, so defaults cannot pass for values read back.
TEST_F(OldProjectDocument, SavedAndReadBackThroughTheDocument) {
    CFolderTree& tree = doc->getProject()->folderTree;
    IFolder* project = tree.findProjectFolder();
    project->createSubfolder(0, "Pumps");
    doc->setProjectPassword("a b");
    doc->setSplitterPosition(123);
    doc->setRevision(66);
    const std::string path = folder / "old.tsp";
    ASSERT_EQ(tree.saveOldFormatTo(path), 0) << tree.getErrorText();

    // Each value is overwritten after the save, so a value the load misses shows up as empty, 1 or
    // 88.
    doc->setProjectPassword("");
    doc->setSplitterPosition(1);
    doc->setRevision(88);
    tree.findProjectFolder()->destroyAllSubfolders();
    tree.loadOldFormatFrom(path);
    EXPECT_EQ(doc->getRevision(), 66);
    EXPECT_TRUE(doc->isPasswordSet());
    EXPECT_EQ(doc->getProjectPassword(), "a b");
    EXPECT_EQ(doc->getSplitterPosition(), 123);
    // Exactly two roots means that the load replaced the existing ones and did not add to them.
    // The project folder is looked up again, as a pointer from before the load may no longer be
    // valid.
    ASSERT_EQ(tree.getRootFolder()->getSubfolders().size(), 2u);
    IFolder* back = tree.getRootFolder()->getSubfolders()[1];
    EXPECT_EQ(back, tree.findProjectFolder());
    ASSERT_EQ(back->getSubfolders().size(), 1u);
    EXPECT_EQ(back->getSubfolders()[0]->getName(), "Pumps");
}

// The old revisions keep Windows-1252 bytes ('?' for a character the code
// page lacks); each text that changes is said once on standard error, and so
// are siblings that can no longer be told apart. An archive, which writes the
// tree twice, says each once as well.
TEST_F(OldProjectDocument, AnOldRevisionSaysEachTextItChanges) {
    CFolderTree& tree = doc->getProject()->folderTree;
    IFolder* project = tree.findProjectFolder();
    const std::string first = "\xE9\xA0\x85\xE7\x9B\xAE";   // 項目
    const std::string second = "\xE8\xA9\xA6\xE9\xA8\x93";  // 試験
    // The first character takes four bytes in UTF-8 but gives a single '?', so the name becomes "?
    // pump".
    const std::string rocket = "\xF0\x9F\x9A\x80 pump";
    IFolder* a = project->createSubfolder(0, first);
    IFolder* b = project->createSubfolder(0, second);
    IFolder* c = project->createSubfolder(0, rocket);
    // The code page has this accented letter, so the name survives and must cause no message.
    project->createSubfolder(0, "caf\xC3\xA9");
    const std::string prefix75 = "Revision 75 holds Windows-1252 text only: ";
    const std::vector<std::string> lines{
        prefix75 + "the name of folder \"" + a->getPath() + "\" is written as \"??\".",
        prefix75 + "the name of folder \"" + b->getPath() + "\" is written as \"??\".",
        prefix75 + "the name of folder \"" + c->getPath() + "\" is written as \"? pump\".",
    };
    const std::string alike = "folders \"" + a->getPath() + "\" and \"" + b->getPath() +
                              "\" are all written as \"??\" and can no longer be told apart.";
    // Counts each place where the line occurs. The search goes on one character after a match, so
    // overlapping matches would count too.
    const auto count = [](const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    };

    doc->setRevision(75);
    const std::string path = folder / "old.tsp";
    testing::internal::CaptureStderr();
    ASSERT_EQ(tree.saveOldFormatTo(path), 0) << tree.getErrorText();
    std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& line : lines) {
        // The added newline makes the message end where the expected text ends.
        EXPECT_EQ(count(err, line + "\n"), 1u) << line << "\n" << err;
    }
    EXPECT_EQ(count(err, prefix75 + alike + "\n"), 1u) << err;
    // "? pump" comes back before "??": the names are no longer in the tree's order.
    EXPECT_EQ(count(err, "Revision 75 keeps no order for the folders of \"" + project->getPath() +
                             "\": they come back in name order.\n"),
              1u)
        << err;
    // Five lines in all: three changed names, one pair that looks alike and one lost order. Any
    // further line would mean that the unchanged name was reported.
    EXPECT_EQ(count(err, "\n"), 5u) << "nothing of the text the code page holds\n" << err;

    testing::internal::CaptureStderr();
    // Success is 1 here, while saveOldFormatTo returns 0 for it.
    ASSERT_EQ(doc->archive(folder / "archive.tsp", 77), 1);
    err = testing::internal::GetCapturedStderr();
    const std::string prefix77 = "Revision 77 holds Windows-1252 text only: ";
    EXPECT_EQ(count(err, prefix77 + "the name of folder \"" + c->getPath() + "\" is written as \"? pump\".\n"), 1u)
        << err;
    EXPECT_EQ(count(err, prefix77 + alike + "\n"), 1u) << err;
    EXPECT_EQ(count(err, "An archive keeps no order for the folders of \"" + project->getPath() +
                             "\": they come back in name order.\n"),
              1u)
        << err;

    // The file holds what the code page holds.
    project->destroyAllSubfolders();
    // Reads the revision 75 file, not the archive. The folder pointers taken above are not used
    // from here on; the project folder is looked up afresh.
    tree.loadOldFormatFrom(path);
    std::multiset<std::string> names;
    for (const IFolder* child : tree.findProjectFolder()->getSubfolders()) {
        names.insert(child->getName());
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"??", "??", "? pump", "caf\xC3\xA9"}));
}

}  // namespace

#include <gtest/gtest.h>

#include <optional>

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
    OldProjectDocument() {
        platform::setTempDirectoryOverride(folder.path());
        // A carried package goes to a service of the test's own and a
        // private installation.
        ServiceClientSettings client = serviceClientSettings();
        client.mailslotName = "kv-olddoc-test-" + std::to_string(::getpid());
        setServiceClientSettings(client);
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }
    ~OldProjectDocument() override {
        CDrivesExplorerDoc::resetInstance();
        platform::setTempDirectoryOverride(std::nullopt);
        setServiceClientSettings({});
    }

    testing_support::TempSettings settings;
    testing_support::TempFolder common;
    testing_support::ScopedEnv commonFiles{"CommonProgramFiles", common.path().string()};
    testing_support::TempFolder folder;
    CDrivesExplorerDoc* doc = nullptr;
};

TEST_F(OldProjectDocument, SavedAndReadBackThroughTheDocument) {
    CFolderTree& tree = doc->getProject()->folderTree;
    IFolder* project = tree.findProjectFolder();
    project->createSubfolder(0, "Pumps");
    doc->setProjectPassword("a b");
    doc->setSplitterPosition(123);
    doc->setRevision(66);
    const std::string path = folder / "old.tsp";
    ASSERT_EQ(tree.saveOldFormatTo(path), 0) << tree.getErrorText();

    doc->setProjectPassword("");
    doc->setSplitterPosition(1);
    doc->setRevision(88);
    tree.findProjectFolder()->destroyAllSubfolders();
    tree.loadOldFormatFrom(path);
    EXPECT_EQ(doc->getRevision(), 66);
    EXPECT_TRUE(doc->isPasswordSet());
    EXPECT_EQ(doc->getProjectPassword(), "a b");
    EXPECT_EQ(doc->getSplitterPosition(), 123);
    ASSERT_EQ(tree.getRootFolder()->getSubfolders().size(), 2u);
    IFolder* back = tree.getRootFolder()->getSubfolders()[1];
    EXPECT_EQ(back, tree.findProjectFolder());
    ASSERT_EQ(back->getSubfolders().size(), 1u);
    EXPECT_EQ(back->getSubfolders()[0]->getName(), "Pumps");
}

}  // namespace

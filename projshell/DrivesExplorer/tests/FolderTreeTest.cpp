/*
 * Tests the folder tree as a whole: finding folders by path, renaming, creating, collecting drive
 * folders, and writing the project subtree and reading it back. ProjectTree builds the two root
 * folders that a load expects, network first and project second, and several tests rely on those
 * positions. A round trip goes from serialize through a saved file into a second tree, which may
 * be built only after the first is gone because the document is process-wide. Failure cases check
 * both the report to the handler and what is left in the tree.
 */
#include <gtest/gtest.h>

#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "projshell/Persona/Persona.h"

using namespace foldertest;
using namespace projectfile;

namespace {

// The tree a project builds: "root" with a network and a project root.
struct ProjectTree {
    // The document learns of the tree before the folders are created, so code that runs during
    // creation can already ask for it. The network ends up at position 0 and the project at
    // position 1.
    ProjectTree() {
        context.tree = &tree;
        tree.getRootFolder()->setName("root");
        tree.createFolder("\\root", 11, "IDS_NETWORK");
        tree.createFolder("\\root", 10, "Project");
    }
    // Declared ahead of the tree so that it is built first and destroyed last; the folders go
    // while the document is still registered.
    TestContext context;
    CFolderTree tree;
};

// The least that satisfies the interface. The test just has to put a persona into the table of
// loaded ones and see it disappear, and the descriptor throws so that unexpected use shows up.
class NoPersona : public IPersona {
public:
    explicit NoPersona(std::size_t id) : IPersona(id) {}
    int getDeviceFamily() const override { return 1; }
    const IPersonaDescriptor& getDescriptor() const override { throw std::logic_error("unused"); }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool) override {}
    std::pair<int, int> getSetupRange() const override { return {1, 1}; }
    bool areParametersLoaded() const override { return false; }
    std::set<std::string> getOptions() const override { return {}; }
    const std::string& getSeries() const override { return m_series; }
    std::string getBaseDriveName() const override { return {}; }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    bool isExactly(PersonaKind) const override { return false; }

private:
    std::string m_series;
    std::vector<std::shared_ptr<CParameter>> m_parameters;
};

}  // namespace

TEST(FolderTree, FindsFoldersByPathAsTheLookupRulesSay) {
    ProjectTree t;
    IFolder* root = t.tree.getRootFolder();
    IFolder* project = root->getSubfolders()[1];
    // Two siblings that differ in case alone: a lookup ignores case and takes the first, so the
    // second cannot be reached by path.
    auto* twin = addChild(*project, "Twin");
    addChild(*project, "twin");
    // Besides ignoring case, the lookup finds the project when the leading backslash is missing,
    // when the root's name is wrong, and when it is left out.
    const std::pair<const char*, IFolder*> found[] = {
        {"\\root", root},
        {"\\root\\Project", project},
        {"\\ROOT\\project", project},
        {"\\other\\Project", project},
        {"root\\Project", project},
        {"\\Project", project},
        {"\\root\\Project\\TWIN", twin},
    };
    for (const auto& [path, folder] : found) {
        EXPECT_EQ(CFolderTree::findFolder(path, root), folder) << path;
    }
    // A trailing backslash, an empty path, an unknown name and a step below a folder without
    // children each throw; a failed lookup gives no null pointer that a caller would have to test.
    for (const char* path : {"\\root\\Project\\", "", "\\root\\Nothing", "\\root\\Project\\Twin\\x"}) {
        try {
            CFolderTree::findFolder(path, root);
            FAIL() << path;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cannot find folder path specified.") << path;
        }
    }
    EXPECT_EQ(t.tree.findProjectFolder(), project);
    EXPECT_TRUE(t.tree.isInTree(twin));
}

TEST(FolderTree, RenamesAndCollectsDriveFolders) {
    ProjectTree t;
    t.tree.renameFolder("\\root\\Project", "Mill");
    // Renaming the project folder also hands the new name to the document as its caption.
    EXPECT_EQ(t.context.caption, "Mill");
    EXPECT_EQ(t.tree.findProjectFolder()->getName(), "Mill");
    // The old path no longer leads anywhere, so the lookup inside the rename throws.
    EXPECT_THROW(t.tree.renameFolder("\\root\\Project", "x"), std::logic_error);

    IFolder* project = t.tree.findProjectFolder();
    auto* first = addChild(*project, "d1", new FakeDriveFolder());
    auto* inner = addChild(*first, "d2", new FakeDriveFolder());
    auto* second = addChild(*project, "d3", new FakeDriveFolder());
    std::list<IFolder*> drives;
    t.tree.collectDriveFolders(drives);
    // A drive comes before the drives below it and those before its next sibling, hence d1, its
    // child d2, then d3.
    EXPECT_EQ(drives, (std::list<IFolder*>{first, inner, second}));
    // Takes the inner drive along. The list still holds pointers to both, so it is cleared before
    // it is filled again.
    t.tree.destroyFolder(first);
    drives.clear();
    t.tree.collectDriveFolders(drives);
    EXPECT_EQ(drives, (std::list<IFolder*>{second}));
}

// Every parameter-folder class takes the group and the base name passed in;
// other folders ignore them.
TEST(FolderTree, CreatesParameterFoldersWithTheirGroupAndBaseName) {
    ProjectTree t;
    CParameterGroup group;
    // The values differ from those of a fresh group, whose id is -1, so a folder that ignored the
    // passed group would be noticed.
    group.setId(15);
    group.setHundreds(false);
    group.setName(std::locale::classic(), "Fans");
    IFolder* project = t.tree.getRootFolder()->getSubfolders()[1];
    // Types 3, 12 and 25 are parameter folders. Type 0 is the counter-example, which must accept
    // the extra arguments and come out as an ordinary folder.
    for (const int type : {3, 12, 25, 0}) {
        SCOPED_TRACE(type);
        const std::string name = "Folder " + std::to_string(type);
        t.tree.createFolder("\\root\\Project", type, name, group, "15-2* ");
        IFolder* made = CFolderTree::findFolder("\\root\\Project\\" + name, t.tree.getRootFolder());
        EXPECT_EQ(made->getType(), type);
        EXPECT_EQ(made->getParent(), project);
        const auto* parameters = dynamic_cast<const CParameterFolder*>(made);
        if (type == 0) {
            EXPECT_EQ(parameters, nullptr);
            continue;
        }
        // Has to stop the test, since the checks below go through the pointer of the cast.
        ASSERT_NE(parameters, nullptr);
        EXPECT_EQ(parameters->getParameterGroup().getId(), 15);
        EXPECT_FALSE(parameters->getParameterGroup().getHundreds());
        EXPECT_EQ(parameters->getParameterGroup().getNames(), group.getNames());
        EXPECT_EQ(parameters->getBaseName(), "15-2* ");
    }
    // Without them a parameter folder keeps its own group.
    t.tree.createFolder("\\root\\Project", 3, "Plain");
    const auto* plain = dynamic_cast<const CParameterFolder*>(
        CFolderTree::findFolder("\\root\\Project\\Plain", t.tree.getRootFolder()));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getParameterGroup().getId(), -1);
    EXPECT_EQ(plain->getBaseName(), "");
}

TEST(FolderTree, WritesOnlyTheProjectSubtreeAndReadsItBack) {
    testing_support::TempFolder folder;
    tlv::RecordPtr written;
    {
        // The inner scope ends this tree and its document before the next ones are built, since
        // the second document would otherwise be registered while the first is alive. The record
        // outlives them through its shared pointer.
        ProjectTree t;
        IFolder* project = t.tree.findProjectFolder();
        // The second index dereferences the folder pointer, so the child goes into the network
        // folder. It must not show up in the record.
        addChild(t.tree.getRootFolder()->getSubfolders()[0][0], "network drive");
        auto* caption = addChild(*project, "Ruleflow", new CRflptFolder());
        caption->setExpanded(true);
        addChild(*project, "plain");
        Writer writer(88, nullptr);
        written = t.tree.serialize(writer);
    }
    auto array = written->getSubArray(FOLDER_ARRAY);
    ASSERT_EQ(array->size(), 1u);
    EXPECT_EQ(array->getRecord(0)->getUnsigned32(FOLDER_TYPE), 10u);

    ProjectTree again;
    auto reader = readBack(folder, {written}, nullptr);
    again.tree.deserialize(*reader);
    IFolder* project = again.tree.findProjectFolder();
    EXPECT_EQ(namesOf(*project), (std::vector<std::string>{"Ruleflow", "plain"}));
    EXPECT_EQ(project->getSubfolders()[0]->getType(), 18);
    EXPECT_TRUE(project->getSubfolders()[0]->isExpanded());
    // The network folder of the new tree is the one its constructor made, still empty, because the
    // file holds nothing for it.
    EXPECT_TRUE(again.tree.getRootFolder()->getSubfolders()[0]->getSubfolders().empty());
}

TEST(FolderTree, TwoProjectRecordsReadIntoTheOneProjectFolder) {
    testing_support::TempFolder folder;
    auto tree = std::make_shared<tlv::Record>(FOLDER_TREE_RECORD);
    auto array = std::make_shared<tlv::Array>(FOLDER_ARRAY);
    // Both records fill the project folder that exists already. The first sets the name First and
    // adds a; the second replaces the name and appends b, which leaves Second with a and b.
    array->push_back(folderRecord(10, L"First", {folderRecord(0, L"a")}));
    array->push_back(folderRecord(10, L"Second", {folderRecord(0, L"b")}));
    tree->setArray(array);
    ProjectTree t;
    auto reader = readBack(folder, {tree}, nullptr);
    t.tree.deserialize(*reader);
    EXPECT_EQ(t.tree.findProjectFolder()->getName(), "Second");
    EXPECT_EQ(namesOf(*t.tree.findProjectFolder()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.context.caption, "Second");
}

TEST(FolderTree, AnElementOfAnotherTypeFailsAndStillReleasesTheFilesPersonas) {
    testing_support::TempFolder folder;
    auto tree = std::make_shared<tlv::Record>(FOLDER_TREE_RECORD);
    auto array = std::make_shared<tlv::Array>(FOLDER_ARRAY);
    // The valid project record comes first, so its child has been read by the time the network
    // record fails.
    array->push_back(folderRecord(10, L"Project", {folderRecord(0, L"a")}));
    array->push_back(folderRecord(11, L"Network"));
    tree->setArray(array);
    ProjectTree t;
    auto handler = std::make_shared<RecordingHandler>();
    auto reader = readBack(folder, {tree}, handler);

    // Puts a persona into the loaded table under an unused id, as if reading the file had done so.
    // The failing load still has to clear it away.
    const std::size_t id = IPersona::nextDeviceId();
    IPersona::keepLoaded(id, std::make_shared<NoPersona>(id));
    try {
        t.tree.deserialize(*reader);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid folder type");
    }
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].event, Event::InvalidProjectFolderType);
    EXPECT_EQ(handler->entries[0].level, Level::Error);
    // The failure does not undo what was read before it: the child of the first record stays.
    EXPECT_EQ(namesOf(*t.tree.findProjectFolder()), (std::vector<std::string>{"a"}));
    // The lookup throws for an id the table no longer holds, which shows that the persona was
    // released.
    EXPECT_THROW(IPersona::getPersonaByID(id), std::range_error);
}

TEST(FolderTree, AFailingProjectFolderIsReportedAndRethrown) {
    ProjectTree t;
    addChild(*t.tree.findProjectFolder(), "bad", new TestFolder(0, false, true));
    Writer fine(88, nullptr);
    // A child that fails is dropped without failing its project folder. As it was the only one,
    // the project's record has no child array.
    EXPECT_EQ(t.tree.serialize(fine)->getSubArray(FOLDER_ARRAY)->getRecord(0)->contains(FOLDER_ARRAY), false);

    // This tree has no project folder at all, so there is nothing to write and the save as a whole
    // throws.
    CFolderTree empty;
    Writer writer(88, nullptr);
    EXPECT_THROW(empty.serialize(writer), std::range_error);
}

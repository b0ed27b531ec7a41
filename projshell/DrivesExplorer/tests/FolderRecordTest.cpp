/*
 * Checks how a folder writes itself as a tagged record and reads itself back, and the naming, path
 * and factory rules that this rests on. Records come from serialize with a Writer of a chosen
 * revision, or from folderRecord, which builds them by hand so that damaged input can go straight
 * into deserialize. The tests that work with a tree start with a TestContext, because it registers
 * itself as the process-wide document and restarts the numbering of generated names. It stands
 * first so that it also outlives the folders declared after it.
 */
#include <gtest/gtest.h>

#include "common/ProjectFileTags.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "common/tests/ProgressTestUtil.h"

using namespace foldertest;
using namespace projectfile;

namespace {

// Keeps the order in which the record lists its elements, so comparing the result checks their
// order as well as their presence.
std::vector<tlv::Tag> tagsOf(const tlv::Record& record) {
    std::vector<tlv::Tag> tags;
    for (const auto& child : record.children()) {
        tags.push_back(child->tag());
    }
    return tags;
}

// Asks contains before it fetches the array, so a record without children gives an empty list. An
// absent array and an empty one therefore look alike here; a test that must tell them apart has to
// ask contains itself.
std::vector<std::uint32_t> childTypes(const tlv::Record& record) {
    std::vector<std::uint32_t> types;
    if (!record.contains(FOLDER_ARRAY)) {
        return types;
    }
    auto array = record.getSubArray(FOLDER_ARRAY);
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        types.push_back(array->getRecord(i)->getUnsigned32(FOLDER_TYPE));
    }
    return types;
}

}  // namespace

TEST(FolderRecord, ElementsStandInTagOrderAndAnEmptyChildListIsNotWritten) {
    TestContext context;
    TestFolder parent(0, true);
    parent.setName("Project");
    parent.setExpanded(true);
    addChild(parent, "A");
    addChild(parent, "B");
    Writer writer(88, nullptr);
    const auto record = parent.serialize(writer);
    // The data record and the child array stand ahead of the plain values. The parent shows all
    // six elements because it was built with data and has two children.
    EXPECT_EQ(tagsOf(*record), (std::vector<tlv::Tag>{FOLDER_DATA_RECORD, FOLDER_ARRAY, FOLDER_TYPE, FOLDER_EXPANDED,
                                                       FOLDER_NAME, FOLDER_PATH}));
    EXPECT_EQ(record->getUnsigned32(FOLDER_EXPANDED), 1u);
    auto first = record->getSubArray(FOLDER_ARRAY)->getRecord(0);
    // The path is made from the names up the tree, each after a backslash: the parent without a
    // parent gives \Project, and the child adds \A.
    EXPECT_EQ(first->getWString(FOLDER_PATH), L"\\Project\\A");
    // This child has neither a data record nor children, and both elements are absent rather than
    // written empty.
    EXPECT_EQ(tagsOf(*first), (std::vector<tlv::Tag>{FOLDER_TYPE, FOLDER_EXPANDED, FOLDER_NAME, FOLDER_PATH}));
}

TEST(FolderRecord, NetworkTypesAreWrittenAsProjectTypesAndType30OnlyBelow82) {
    TestContext context;
    CGenericFolder parent;
    parent.setName("P");
    // Types 2, 8 and 13 come out as 3, 9 and 5, while 30 and 4 keep their numbers. The children
    // keep their order.
    for (int type : {2, 8, 13, 30, 4}) {
        addChild(parent, "t" + std::to_string(type), new TestFolder(type));
    }
    Writer at81(81, nullptr);
    EXPECT_EQ(childTypes(*parent.serialize(at81)), (std::vector<std::uint32_t>{3, 9, 5, 30, 4}));
    // Revision 82 is the first that leaves out type 30; the remaining children close up without a
    // gap.
    Writer at82(82, nullptr);
    EXPECT_EQ(childTypes(*parent.serialize(at82)), (std::vector<std::uint32_t>{3, 9, 5, 4}));

    // When the sole child is skipped there is nothing to put into the array, so the element is
    // left out, just as for a folder without children.
    CGenericFolder onlySkipped;
    addChild(onlySkipped, "dsu", new TestFolder(30));
    EXPECT_FALSE(onlySkipped.serialize(at82)->contains(FOLDER_ARRAY));
}

TEST(FolderRecord, AFailingChildIsLeftOutAndReportedByNameUnderItsParent) {
    TestContext context;
    auto handler = std::make_shared<RecordingHandler>();
    CGenericFolder parent;
    parent.setName("Plant");
    addChild(parent, "first");
    // The third constructor argument makes this child throw "refused" while it is written. Its own
    // child is there to show that the subtree goes with it and adds no second report.
    auto* failing = addChild(parent, "broken", new TestFolder(0, false, true));
    addChild(*failing, "grandchild");
    addChild(parent, "last");
    Writer writer(88, handler);
    const auto record = parent.serialize(writer);
    auto array = record->getSubArray(FOLDER_ARRAY);
    // Has to stop the test on failure, since the lines below fetch record 1.
    ASSERT_EQ(array->size(), 2u);
    EXPECT_EQ(array->getRecord(0)->getWString(FOLDER_NAME), L"first");
    EXPECT_EQ(array->getRecord(1)->getWString(FOLDER_NAME), L"last");
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].event, Event::FailedToSaveFolder);
    EXPECT_EQ(handler->entries[0].level, Level::Warning);
    EXPECT_EQ(handler->entries[0].number, NoDevice);
    // The three texts are the folder that failed, the parent it is missing from and the text of
    // the exception.
    EXPECT_EQ(handler->entries[0].text, "broken");
    EXPECT_EQ(handler->entries[0].secondText, "Plant");
    EXPECT_EQ(handler->entries[0].thirdText, "refused");
}

TEST(FolderRecord, ReadsChildrenAndDropsTheOnesThatFail) {
    TestContext context;
    testing_support::TempFolder folder;
    // The records under test are handed to deserialize directly, so the file behind the reader
    // needs no elements.
    auto reader = readBack(folder, {}, nullptr);
    // A child without its expanded flag fails before its own children are
    // read; one listing an unknown type fails while building it. Both go with
    // their subtrees, their siblings stay.
    auto noFlag = folderRecord(0, L"noFlag", {folderRecord(0, L"inner")});
    auto flagless = std::make_shared<tlv::Record>(FOLDER_RECORD);
    // Builds the damaged record by taking over each element but the expanded flag, which leaves
    // the type, name, path and child array intact.
    for (const auto& child : noFlag->children()) {
        if (child->tag() != FOLDER_EXPANDED) {
            flagless->setTriplet(child);
        }
    }
    std::vector<tlv::RecordPtr> children{folderRecord(0, L"kept1"), flagless};
    // The unknown type follows a valid sibling, so the lister has already read one child when it
    // fails. It must still be dropped whole, "before" included.
    for (std::uint32_t unknown : {1u, 2u, 8u, 16u, 33u, 35u}) {
        children.push_back(folderRecord(0, L"lister", {folderRecord(0, L"before"), folderRecord(unknown, L"x")}));
    }
    children.push_back(folderRecord(18, L"kept2", {folderRecord(11, L"deep")}));
    CGenericFolder root;
    testing::internal::CaptureStderr();
    root.deserialize(*reader, folderRecord(0, L"root", children));
    const std::string said = testing::internal::GetCapturedStderr();
    // Each folder left out is said at the open, with its path and why.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(said.substr(at, end - at));
    }
    // One line for the folder without its flag and one for each of the six listers: 1 + 6 = 7.
    ASSERT_EQ(lines.size(), 7u) << said;
    EXPECT_EQ(lines[0], "Folder \"\\root\\noFlag\" is not loaded: the element \"folder expanded\" is missing");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The path is that of the lister, not of the child "x" whose type is unknown, because the
        // lister is the folder that is left out.
        EXPECT_EQ(lines[i], "Folder \"\\root\\lister\" is not loaded: invalid folder type");
    }
    EXPECT_EQ(root.getName(), "root");
    EXPECT_TRUE(root.isExpanded());
    EXPECT_EQ(namesOf(root), (std::vector<std::string>{"kept1", "kept2"}));
    const auto kept2 = root.getSubfolders()[1];
    EXPECT_EQ(kept2->getType(), 18);
    ASSERT_EQ(kept2->getSubfolders().size(), 1u);
    EXPECT_EQ(kept2->getSubfolders()[0]->getType(), 11);
    // The path follows the place in the tree. The record itself held just \deep, as folderRecord
    // writes a path without the parents.
    EXPECT_EQ(kept2->getSubfolders()[0]->getPath(), "\\root\\kept2\\deep");
}

TEST(FolderRecord, ARecordOfAnotherTagIsReportedAndRefused) {
    TestContext context;
    testing_support::TempFolder folder;
    auto handler = std::make_shared<RecordingHandler>();
    auto reader = readBack(folder, {}, handler);
    CGenericFolder target;
    target.setName("T");
    try {
        // This tag exists in the format but belongs to the whole tree, so the refusal must come
        // from comparing tags, before the elements are looked at.
        target.deserialize(*reader, std::make_shared<tlv::Record>(FOLDER_TREE_RECORD));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid record type at IFolder::deserialize");
    }
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].event, Event::InvalidFolderRecord);
    EXPECT_EQ(handler->entries[0].secondText, "T");
}

TEST(FolderNames, GeneratedNamesSkipTakenOnesInAnyCaseAndNetworkFoldersKeepEmptyNames) {
    TestContext context;
    CGenericFolder generic;
    // Takes the first generated name in lower case. The counter starts afresh with the
    // TestContext, so number 1 collides and the first folder gets 2.
    addChild(generic, "ids_new_folder1");
    EXPECT_EQ(generic.createSubfolder(0, "")->getName(), "IDS_NEW_FOLDER2");
    // Numbers are consumed, not reused.
    EXPECT_EQ(generic.createSubfolder(0, "")->getName(), "IDS_NEW_FOLDER3");
    EXPECT_EQ(generic.createSubfolder(18, "named")->getName(), "named");

    CNetworkFolder network;
    IFolder* child = network.createSubfolder(0, "");
    EXPECT_EQ(child->getName(), "");
    EXPECT_EQ(child->getParent(), &network);
    // The refused type must leave the child list as it was: the one folder created above is still
    // the only child.
    EXPECT_THROW(network.createSubfolder(33, "x"), std::runtime_error);
    EXPECT_EQ(network.getSubfolders().size(), 1u);
}

TEST(FolderNames, PathsChildListAndContainment) {
    TestContext context;
    CProjectFolder project;
    EXPECT_EQ(project.getPath(), "\\Project");
    auto* a = addChild(project, "A");
    auto* b = addChild(project, "B");
    auto* between = new CGenericFolder();
    between->setName("AB");
    // The second argument is the sibling to stand behind, so AB lands between A and B. addChild
    // passes null there, which appends at the end.
    project.addSubfolder(between, a);
    EXPECT_EQ(namesOf(project), (std::vector<std::string>{"A", "AB", "B"}));
    // b already stands in this project; adding it a second time has to fail rather than list it
    // twice.
    EXPECT_THROW(project.addSubfolder(b, nullptr), std::runtime_error);
    EXPECT_TRUE(project.hasSubfolderNamed("ab"));
    CGenericFolder stranger;
    // The stranger lives on the stack, so both calls must notice that it is no child before they
    // touch it. Destroying it here would free memory that was not allocated with new.
    EXPECT_THROW(project.removeSubfolder(&stranger), std::runtime_error);
    EXPECT_THROW(project.destroySubfolder(&stranger), std::runtime_error);
    project.destroySubfolder(between);
    EXPECT_EQ(namesOf(project), (std::vector<std::string>{"A", "B"}));
    // The folder sought comes first and the subtree to search second. A folder counts as contained
    // in itself, and null on either side gives false.
    EXPECT_TRUE(CFolderTree::containsFolder(&project, &project));
    EXPECT_TRUE(CFolderTree::containsFolder(b, &project));
    EXPECT_FALSE(CFolderTree::containsFolder(&project, b));
    EXPECT_FALSE(CFolderTree::containsFolder(nullptr, &project));
    EXPECT_FALSE(CFolderTree::containsFolder(&project, nullptr));
}

TEST(FolderNames, RenamingRefreshesTheDrivePathsBelowAndListFoldersStepOnlyBelowADrive) {
    TestContext context;
    CNetworkFolder network;
    auto* drive = addChild(network, "drive", new FakeDriveFolder());
    auto* list = addChild(*drive, "lists", new CListFolder());
    // Building the tree may already have refreshed the drive's path, so the rename is measured
    // against the count at this point.
    const int before = drive->pathRefreshes;
    network.setName("Plant B");
    EXPECT_EQ(drive->pathRefreshes, before + 1);

    // The state text holds the class, the length of the name, the name and the expanded flag, each
    // closed by a tab: 5 is the length of "Speed".
    CState state("CListFolder\t5\tSpeed\t1\t");
    list->setState(state, std::locale::classic(), 60, nullptr);
    EXPECT_EQ(list->getName(), "Speed");
    EXPECT_TRUE(list->isExpanded());
    EXPECT_EQ(drive->groupSteps, 1);
    EXPECT_EQ(list->findProjectDriveFolder(), drive);

    CGenericFolder plain;
    auto* loose = addChild(plain, "loose", new CListFolder());
    CState again("CListFolder\t5\tSpeed\t1\t");
    loose->setState(again, std::locale::classic(), 60, nullptr);
    // The loose list has no drive folder above it. Its state loads without a step, and the count
    // of the unrelated drive stays at 1.
    EXPECT_EQ(drive->groupSteps, 1);
}

TEST(FolderNames, ASkippedFolderPrintsOneLineEvenWithLineBreaksInItsName) {
    TestContext context;
    CGenericFolder folder;
    // Written as it stands, this name would split the output and start a second line that looks
    // like a stage report.
    folder.setName("evil\r\nSTAGE: fake");
    progresstest::CapturedOutput output;
    folder.reportSkipped(88);
    const std::string text = output.text();
    // An empty text would make size() - 1 wrap round in the next check, so the test stops here
    // first.
    ASSERT_FALSE(text.empty());
    // The first line break found is also the last character, which proves there is exactly one.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("Skipping Folder"), std::string::npos);
}

TEST(FolderFactory, BuildsItsRowsByNumberAndByClassName) {
    for (std::uint32_t type : {0u, 10u, 11u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 26u, 29u, 30u}) {
        std::unique_ptr<IFolder> folder(CFolderFactory::createFolderOfType(type));
        EXPECT_EQ(folder->getType(), static_cast<int>(type));
    }
    for (std::uint32_t type : {1u, 2u, 8u, 16u, 33u, 35u}) {
        try {
            // The delete covers the case where a folder is built after all: it is freed before
            // FAIL reports the type.
            delete CFolderFactory::createFolderOfType(type);
            FAIL() << type;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid folder type");
        }
    }
    // The class name is found inside the text and need not be all of it: "x CRflptFolder" followed
    // by a tab still gives type 18.
    const std::pair<const char*, int> byName[] = {
        {"CNetworkFolder", 10}, {"CGenericFolder", 0}, {"CProjectFolder", 10}, {"x CRflptFolder\t", 18},
        {"CListFolder", 24},    {"DSUFolder", 30},     {"CCascadeControllerFolder", 26}, {"CSafeFolder", 29},
    };
    for (const auto& [name, type] : byName) {
        std::unique_ptr<IFolder> folder(CFolderFactory::createFolder(name));
        EXPECT_EQ(folder->getType(), type) << name;
    }
    std::unique_ptr<IFolder> project(CFolderFactory::createFolder("CProjectFolder"));
    EXPECT_EQ(project->getName(), "Project");
    // The drive folder's name is not taken for the project folder's.
    std::unique_ptr<IFolder> drive(CFolderFactory::createFolder("CProjectDriveFolder"));
    EXPECT_EQ(drive->getType(), 9);
    // An empty text is told apart from an unknown type number by its exception: out_of_range here,
    // runtime_error above.
    EXPECT_THROW(CFolderFactory::createFolder(""), std::out_of_range);
}

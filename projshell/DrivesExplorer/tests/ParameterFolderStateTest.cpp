/*
 * These tests write parameter folders to text and read them back under a drive whose persona
 * offers a few known groups. The text holds a group's id, not the group, so a reader has to find
 * it again through the drive. The cases cover how names and ids lead back to a group, how the
 * layout shifts between revisions, and how a custom folder rebuilds its own list. The cursor over
 * the persona's groups is static state, which the fixture clears at both ends.
 */
#include <gtest/gtest.h>

#include "parameters/EnumeratedString.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"

using namespace drivetest;
using namespace foldertest;

namespace {

std::locale english() { return std::locale::classic(); }

// A drive of a fake persona with parameters 101, 102, 205 and the groups
// "All Parameters" (-1), "1-** One" (1, with subgroup 11) and "2-** Two" (2).
struct Drive {
    // The order matters: the drive gets its parameters before proxies() looks them up, and the
    // root groups are added as all, one, two, the order in which folders with id 99 later receive
    // them.
    Drive() : persona(fakePersona(wellspringDescriptor())) {
        root.setName("Project");
        drive = addChild<CProjectDriveFolder>(root, "Drive");
        drive->setPersona(persona);
        for (int number : {101, 102, 205}) {
            drive->addParameter(persona->addParameter(number));
        }
        all = std::make_shared<device::ParameterGroup>("All Parameters", true, -1, proxies({101, 102, 205}), true,
                                                       false, false);
        one = std::make_shared<device::ParameterGroup>("One", false, 1, proxies({101, 102}), true, false, false);
        sub = group("Sub", 11, proxies({102}));
        one->setSubGroup(sub);
        two = std::make_shared<device::ParameterGroup>("Two", false, 2, proxies({205}), true, false, false);
        persona->addRootGroup(all);
        persona->addRootGroup(one);
        persona->addRootGroup(two);
        IPersona::setGroupCursor(nullptr);
    }
    // The cursor belongs to IPersona and not to this object, so it is cleared here to keep the
    // next test from starting in the middle of this persona's groups.
    ~Drive() { IPersona::setGroupCursor(nullptr); }
    std::vector<CParameterProxy> proxies(std::initializer_list<int> numbers) const {
        std::vector<CParameterProxy> list;
        for (int number : numbers) {
            list.emplace_back(drive->findParameterID(CParameterID(number, "", -1)));
        }
        return list;
    }
    // The folder is hung under the drive before setState runs, because the text names its group by
    // id only and the drive is the folder's way to the persona that owns the groups.
    template <class Folder>
    Folder* read(const std::string& text, int revision = 75) {
        auto* folder = addChild<Folder>(*drive, "");
        CState state(text);
        folder->setState(state, english(), revision, nullptr);
        return folder;
    }

    TestContext context;
    CProjectFolder root;
    std::shared_ptr<FakeDrivePersona> persona;
    CProjectDriveFolder* drive;
    IPersona::GroupPtr all, one, sub, two;
};

template <class Folder>
std::string stateOf(const Folder& folder, int revision = 75) {
    CState state;
    folder.getState(state, english(), revision, nullptr);
    return state.str();
}

}  // namespace

// A mask is dropped only when a title follows it. "1-2* Title" is written as 5 and "Title", while
// "1-2*" alone stays whole with length 4, and "12 Title" and "-1 x" are not masks at all.
TEST(ParameterFolderState, GroupMasksAreLeftOutOfProjectFolderNames) {
    const std::pair<const char*, const char*> names[] = {
        {"1-2* Title", "Title"}, {"1-** Title", "Title"}, {"1-2*", "1-2*"}, {"12 Title", "12 Title"},
        {"-1 x", "-1 x"},       {"15-** Motor", "Motor"},
    };
    for (const auto& [name, written] : names) {
        CProjectParameterFolder folder;
        folder.setName(name);
        const std::string text = stateOf(folder);
        const std::string expected = std::string("CProjectParameterFolder\t0\t0\t") +
                                     std::to_string(std::string(written).size()) + "\t" + written + "\t";
        // Only the start of the text is compared, since further fields, such as the columns,
        // follow the name.
        EXPECT_EQ(text.substr(0, expected.size()), expected) << name;
    }
    // The personal folder writes its whole name.
    CMyPersonalFolder personal;
    personal.setName("1-2* Title");
    const std::string whole = "CMyPersonalFolder\t0\t0\t10\t1-2* Title\t";
    EXPECT_EQ(stateOf(personal).substr(0, whole.size()), whole);
}

TEST(ParameterFolderState, ProjectFolderReadsBackOntoTheSameGroup) {
    Drive d;
    auto* written = addChild<CProjectParameterFolder>(*d.drive, "1-** One");
    written->assignParameterGroup(d.one);
    written->setParameterFilter(2);
    // Of these keys, 11 is the subgroup of group 1 and 3 is no group of this persona; both must
    // survive the trip with their flags.
    written->groupFilter() = {{11, false}, {3, true}};
    written->setExpanded(true);
    d.drive->setUpParameterColumns(written);
    const std::string text = stateOf(*written);

    auto* read = d.read<CProjectParameterFolder>(text);
    EXPECT_EQ(read->getAttachedGroup(), d.one);
    // The text holds just "One", as the mask is left out on writing, so the reader has to rebuild
    // "1-** One" from the group it found.
    EXPECT_EQ(read->getName(), "1-** One");
    EXPECT_EQ(read->getBaseName(), "1-** One");
    EXPECT_EQ(read->getParameterFilter(), 2);
    EXPECT_TRUE(read->isExpanded());
    EXPECT_EQ(read->groupFilter(), written->groupFilter());
    EXPECT_EQ(read->columns().getColumns().size(), written->columns().getColumns().size());
    // Writing the folder that was read must give the same text again, which also covers fields
    // that have no check of their own above.
    EXPECT_EQ(stateOf(*read), text);

    // All parameters: whatever name the text holds, no base name.
    auto* all = addChild<CProjectParameterFolder>(*d.drive, "Everything");
    all->assignParameterGroup(d.all);
    auto* readAll = d.read<CProjectParameterFolder>(stateOf(*all));
    EXPECT_EQ(readAll->getName(), "All Parameters");
    EXPECT_EQ(readAll->getAttachedGroup(), d.all);
    EXPECT_TRUE(readAll->getBaseName().empty());
}

TEST(ParameterFolderState, Revision16HasNoPlainGroupFlag) {
    Drive d;
    CColumnManager columns;
    CState columnState;
    // The column manager writes its own block, so the test does not depend on that layout. Both
    // texts below share the block and differ only in the folder's own fields.
    columns.getState(columnState, english(), 16, nullptr);
    // A group id the persona lacks: the folder keeps the name it read.
    const std::string tail = "\t1\t4\t0\t" + columnState.str() + "0\t";
    auto* at16 = d.read<CProjectParameterFolder>("CProjectParameterFolder\t0\t5\tTitle" + tail + "555\t0\t", 16);
    EXPECT_EQ(at16->getName(), "Title");
    EXPECT_FALSE(at16->getAttachedGroup());
    // Compared with revision 16, this text has one more field before the name's length and one
    // more after the id 555. A reader using the wrong layout would be shifted by a field and take
    // the 5 for something other than the length.
    auto* at17 = d.read<CProjectParameterFolder>("CProjectParameterFolder\t0\t1\t5\tTitle" + tail + "555\t1\t0\t", 17);
    EXPECT_EQ(at17->getName(), "Title");
    EXPECT_TRUE(at17->isPlainGroup());
}

TEST(ParameterFolderState, PersonalFoldersWithId99BindSuccessiveGroups) {
    Drive d;
    auto* menu = addChild<CMyPersonalFolder>(*d.drive, "Menu");
    menu->assignParameterGroup(
        std::make_shared<device::ParameterGroup>("Menu", false, -100, d.proxies({101}), true, false, true));
    // The group was made with id -100, yet the folder reports 99. The rest of the test rests on
    // that, hence an assertion that stops here if it fails.
    ASSERT_EQ(menu->getParameterGroup().getId(), 99);
    const std::string text = stateOf(*menu);
    auto* first = d.read<CMyPersonalFolder>(text);
    auto* second = d.read<CMyPersonalFolder>(text);
    // No group of the persona has id 99, so the reader takes the next root group from the static
    // cursor. The same text therefore yields a different group each time: first all, then one.
    EXPECT_EQ(first->getAttachedGroup(), d.all);
    EXPECT_EQ(second->getAttachedGroup(), d.one);

}

// A personal folder on a group of the persona other than a quick menu, as
// projshell makes them, reads back onto that group, and so does a project
// folder, at every revision that holds drives: the fields of a revision's
// reader line up with what its writer wrote.
TEST(ParameterFolderState, ListFoldersReadBackOntoTheirGroupAtEveryRevision) {
    for (int revision = 16; revision <= 75; ++revision) {
        SCOPED_TRACE(revision);
        // A new drive for each revision clears the cursor and the folders of the pass before, so
        // one revision cannot affect the next.
        Drive d;
        auto* personal = addChild<CMyPersonalFolder>(*d.drive, "Mine");
        personal->assignParameterGroup(d.two);
        personal->setParameterFilter(2);
        auto* readPersonal = d.read<CMyPersonalFolder>(stateOf(*personal, revision), revision);
        EXPECT_EQ(readPersonal->getAttachedGroup(), d.two);
        // The personal folder keeps the name from its text, although its group is called "Two";
        // the project folder below gets its group's masked name.
        EXPECT_EQ(readPersonal->getName(), "Mine");
        EXPECT_EQ(readPersonal->getParameterFilter(), 2);

        auto* project = addChild<CProjectParameterFolder>(*d.drive, "2-** Two");
        project->assignParameterGroup(d.two);
        auto* readProject = d.read<CProjectParameterFolder>(stateOf(*project, revision), revision);
        EXPECT_EQ(readProject->getAttachedGroup(), d.two);
        EXPECT_EQ(readProject->getName(), "2-** Two");
    }
}

TEST(ParameterFolderState, CustomFolderRebuildsItsList) {
    Drive d;
    auto* custom = addChild<CCustomParameterFolder>(*d.drive, "Mine");
    for (const auto& proxy : d.proxies({205, 101})) {
        // A custom folder has an attached group from the start, so parameters can be added without
        // assigning one.
        custom->getAttachedGroup()->addParameter(proxy);
    }
    const std::string text = stateOf(*custom);
    EXPECT_EQ(text.substr(0, 30), "CCustomParameterFolder\t4\tMine\t");
    auto* read = d.read<CCustomParameterFolder>(text);
    EXPECT_EQ(read->getName(), "Mine");
    ASSERT_EQ(read->getAttachedGroup()->getParameters().size(), 2u);
    // The parameters went in as 205, 101, but 205 is now at index 1: the list comes back in
    // another order than the one they were added in.
    EXPECT_EQ(read->getAttachedGroup()->getParameters()[1].getID().getNumber(), 205);
    EXPECT_EQ(stateOf(*read), text);

    // One parameter listed twice.
    std::string twice = text;
    // Each entry is two strings with their lengths: "dummy_drive" has 11 characters and "101" has
    // 3.
    const std::string entry = "11\tdummy_drive\t3\t101\t";
    const auto at = twice.find(entry);
    ASSERT_NE(at, std::string::npos) << text;
    twice.replace(at, entry.size(), entry + entry);
    // The count in front of the first entry goes from 2 to 3 to match the doubled entry, so that
    // the repeated parameter, and not a wrong count, makes the reading fail.
    twice.replace(twice.find("\t2\t11\tdummy_drive"), 3, "\t3\t");
    EXPECT_EQ(what([&] { d.read<CCustomParameterFolder>(twice); }), "This parameter already exists in group");
}

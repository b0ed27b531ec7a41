/*
 * Exercises the operations that bring a project drive's folder tree back in line with its
 * parameters: creating an alarm folder, pruning empty parameter folders, merging new parameters
 * and checking folders whose parameters are gone. Each test builds a small tree under a fresh
 * drive backed by a fake persona, calls the operation on the drive folder, and then mostly
 * compares child names or parameter IDs in order.
 */
#include <gtest/gtest.h>

#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"

using namespace drivetest;
using namespace foldertest;

namespace {

std::vector<std::string> idsOf(const std::vector<CParameterProxy>& proxies) {
    std::vector<std::string> ids;
    for (const auto& proxy : proxies) {
        ids.push_back(proxy.getID().toString());
    }
    return ids;
}

// Same result for the drive's own list, whose entries are pointers rather than proxies, so both
// kinds can be compared with the same expected strings.
std::vector<std::string> idsOf(const CDriveFolder::ParameterList& parameters) {
    std::vector<std::string> ids;
    for (const auto& parameter : parameters) {
        ids.push_back(parameter->getID().toString());
    }
    return ids;
}

// Members are built in declaration order, so the context exists before the root folder and the
// persona and is destroyed after them. The drive pointer is set only in the constructor body, once
// the root can take a child.
struct Drive {
    Drive() : persona(fakePersona(wellspringDescriptor())) {
        root.setName("Project");
        drive = addChild<CProjectDriveFolder>(root, "Drive");
        drive->setPersona(persona);
    }
    CProjectParameterFolder* list(IFolder& parent, const std::string& name, const IPersona::GroupPtr& group) {
        auto* folder = addChild<CProjectParameterFolder>(parent, name);
        // A null group leaves the folder with nothing assigned, which is a different case from an
        // assigned group that has no parameters.
        if (group) {
            folder->assignParameterGroup(group);
        }
        return folder;
    }
    TestContext context;
    CProjectFolder root;
    std::shared_ptr<FakeDrivePersona> persona;
    CProjectDriveFolder* drive;
};

}  // namespace

TEST(DriveFolderRepair, AlarmFolderOnlyWhereNoneIsAndAlarmWordsExist) {
    Drive d;
    d.drive->ensureAlarmFolder();
    EXPECT_FALSE(d.drive->hasSubfolders()) << "no alarm words";

    // With an alarm word present, only the existing folder can keep a second one from being added.
    d.persona->addAlarmWord(d.persona->addParameter(1690));
    addChild(*d.drive, "Alarms", new TestFolder(15));
    d.drive->ensureAlarmFolder();
    EXPECT_EQ(namesOf(*d.drive), std::vector<std::string>{"Alarms"}) << "one is there already";
}

TEST(DriveFolderRepair, EmptyParameterFoldersGo) {
    Drive d;
    const auto p101 = d.persona->addParameter(101);
    // This folder holds 101 and must stay, but the search still has to descend into it: its two
    // parameter folders without parameters go, while the generic one stays although it is empty
    // too.
    auto* full = d.list(*d.drive, "Full", group("Full", 1, {CParameterProxy(p101)}));
    d.list(*full, "Empty below", group("Empty", 2));
    d.list(*full, "Without group", nullptr);
    addChild<CGenericFolder>(*full, "Other");
    d.list(*d.drive, "Empty", group("Empty", 3));
    addChild<CGenericFolder>(*d.drive, "Plain");
    d.drive->removeEmptyParameterFolders(d.drive);
    EXPECT_EQ(namesOf(*d.drive), (std::vector<std::string>{"Full", "Plain"}));
    EXPECT_EQ(namesOf(*full), std::vector<std::string>{"Other"});
    // A null folder must be accepted without a crash.
    d.drive->removeEmptyParameterFolders(nullptr);
}

TEST(DriveFolderRepair, NewParametersJoinTheListAndTheirFolders) {
    Drive d;
    const auto p101 = d.persona->addParameter(101);
    const auto p205 = d.persona->addParameter(205);
    // Deliberately out of order, so the checks show both that the first call leaves the list alone
    // and that the later one sorts it.
    d.drive->getParameterList() = {p205, p101};
    const auto p150 = d.persona->addParameter(150);
    const auto p120 = d.persona->addParameter(120);
    d.drive->addNewParameter(p150);
    d.drive->addNewParameter(p120);

    // Without an all-parameters folder nothing happens at all.
    d.drive->addNewParametersToFolders();
    EXPECT_EQ(idsOf(d.drive->getParameterList()), (std::vector<std::string>{"205", "101"}));

    auto all = std::make_shared<device::ParameterGroup>("All Parameters", true, -1,
                                                        std::vector<CParameterProxy>{CParameterProxy(p101),
                                                                                     CParameterProxy(p205)},
                                                        true, false, false);
    auto* allFolder = d.list(*d.drive, "All Parameters", all);
    // The group folders below it: one of group 1 (the hundreds of 150 and
    // 120), one of group 2.
    auto* one = d.list(*allFolder, "One", group("One", 10, {CParameterProxy(p101)}));
    // The description is edited as a local copy, so it has to be set back on the folder to take
    // effect.
    CParameterGroup oneDescription = one->getParameterGroup();
    oneDescription.setId(1);
    one->setParameterGroup(oneDescription);
    auto* two = d.list(*allFolder, "Two", group("Two", 20, {CParameterProxy(p205)}));
    CParameterGroup twoDescription = two->getParameterGroup();
    twoDescription.setId(2);
    two->setParameterGroup(twoDescription);
    ASSERT_EQ(p150->getGroupNumber(), 1);

    // The two addresses differ on purpose: after the call the persona must carry the drive
    // folder's "4", not its own "9".
    d.persona->setAddress("9");
    d.drive->getAddress() = "4";
    d.drive->addNewParametersToFolders();
    EXPECT_EQ(idsOf(d.drive->getParameterList()), (std::vector<std::string>{"101", "120", "150", "205"}));
    EXPECT_EQ(idsOf(all->getParameters()), (std::vector<std::string>{"101", "120", "150", "205"}));
    // 150 and 120 both belong to group 1, so they land here in sorted order, and the folder with
    // id 2 keeps only 205.
    EXPECT_EQ(idsOf(one->getAttachedGroup()->getParameters()), (std::vector<std::string>{"101", "120", "150"}));
    EXPECT_EQ(idsOf(two->getAttachedGroup()->getParameters()), std::vector<std::string>{"205"});
    EXPECT_EQ(d.persona->getAddress(), "4");

    // A parameter the all-parameters group holds already is skipped and the
    // others go on.
    d.drive->addNewParametersToFolders();
    EXPECT_EQ(idsOf(all->getParameters()).size(), 4u);
    // The drive's own list does take 150 and 120 a second time, 4 + 2 = 6, while the group above
    // stays at four.
    EXPECT_EQ(d.drive->getParameterList().size(), 6u);
}

TEST(DriveFolderRepair, CheckingFoldersSurvivesGoneParameters) {
    Drive d;
    auto gone = d.persona->addParameter(300);
    auto* all = d.list(*d.drive, "All Parameters",
                       std::make_shared<device::ParameterGroup>("All Parameters", true, -1,
                                                                std::vector<CParameterProxy>{CParameterProxy(gone)},
                                                                true, false, false));
    d.list(*all, "Below", group("Below", 3, {CParameterProxy(gone)}));
    // Both the persona's list and the local pointer must let go of the parameter, or it would
    // still be alive during the check.
    d.persona->getParameters().clear();
    gone.reset();
    EXPECT_NO_THROW(d.drive->checkParameterFolders());
    // A drive with no folders below it must pass the check as well.
    Drive none;
    EXPECT_NO_THROW(none.drive->checkParameterFolders());
}

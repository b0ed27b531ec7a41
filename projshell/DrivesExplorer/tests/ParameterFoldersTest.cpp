/*
 * Checks how parameter folders take on a parameter group, what they write into a folder record at
 * a given file revision, and what comes back when such a record is read. A shared fixture builds a
 * small tree, project over drive, with a fake persona that makes the parameters the drive lists
 * and the groups refer to. A folder written to a record is inspected by tag, or the record is
 * altered in place, and then read into a fresh folder below a second drive of the same persona.
 * The last tests cover setup names taken from columns and the comparison of parameter ids.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/ProjectFileTags.h"
#include "parameters/EnumeratedString.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"

using namespace drivetest;
using namespace foldertest;
using namespace projectfile;

namespace {

// Family 1 and 2 pick a ready descriptor; any other number, such as the 3 in the table of group
// ids below, gets the Orrin descriptor, which is given its series and version here.
std::unique_ptr<IPersonaDescriptor> descriptorOfFamily(int family) {
    if (family == 1) {
        return wellspringDescriptor();
    }
    if (family == 2) {
        return xmlDescriptor();
    }
    auto orrin = std::make_unique<COrrinDialogPersonaDescriptor>();
    orrin->setSeries("Orrin 6000");
    orrin->setVersion("1.0");
    return orrin;
}

// A drive of a fake persona with parameters 101, 102 and 205 below a
// project folder.
struct Drive {
    // The persona is made in the initializer list, so it exists before the drive is given it. Each
    // parameter is created by the persona and the same object is then added to the drive's list,
    // which is why proxies() can find it there by id.
    explicit Drive(int family = 1) : persona(fakePersona(descriptorOfFamily(family))) {
        root.setName("Project");
        drive = addChild<CProjectDriveFolder>(root, "Drive");
        drive->setPersona(persona);
        for (int number : {101, 102, 205}) {
            drive->addParameter(persona->addParameter(number));
        }
    }
    // Looks the numbers up in the drive and keeps the order asked for, so a test can hand over 205
    // before 101 to see what a group does with the order. Only 101, 102 and 205 exist in the
    // drive.
    std::vector<CParameterProxy> proxies(std::initializer_list<int> numbers) const {
        std::vector<CParameterProxy> list;
        for (int number : numbers) {
            list.emplace_back(drive->findParameterID(CParameterID(number, "", -1)));
        }
        return list;
    }
    // The folder's record read into a new folder of the same type below a
    // drive folder of the same persona.
    template <class Folder>
    std::unique_ptr<IFolder> readBack(const tlv::RecordPtr& record) {
        // The target gets the same persona object and the drive's parameter list, so group numbers
        // and parameter ids in the record can be resolved as they would be in the source drive. It
        // stays in the project after the call, so a test that reads three records leaves three
        // targets.
        auto* target = addChild<CProjectDriveFolder>(root, "Target");
        target->setPersona(persona);
        target->getParameterList() = drive->getParameterList();
        testing_support::TempFolder temp;
        auto reader = readerFor(temp, {}, 88);
        auto folder = std::make_unique<Folder>();
        // The folder hangs below the target only while it reads, because a parameter folder
        // without a drive folder above it throws when asked for one. The target gets a bare
        // pointer; the unique_ptr here stays the owner.
        target->addSubfolder(folder.get(), nullptr);
        try {
            folder->deserialize(*reader, record);
        } catch (...) {
            // Unwinding deletes the folder while the target lives on in the project, so it has to
            // be taken out of the target first. Otherwise the target would keep a pointer to a
            // deleted child. The exception goes on to the test, which compares its text.
            target->removeSubfolder(folder.get());
            throw;
        }
        // The caller receives sole ownership, so the target must let go of the folder on this path
        // as well.
        target->removeSubfolder(folder.get());
        return folder;
    }

    // Declared first, so it is built before the folders and the persona and destroyed after them.
    TestContext context;
    CProjectFolder root;
    std::shared_ptr<FakeDrivePersona> persona;
    // Set in the constructor's body and not deleted here, as the folder belongs to the tree below
    // root.
    CProjectDriveFolder* drive;
};

// Tells a record without a group number (nullopt) from one that holds 0, a difference the table of
// group ids depends on.
std::optional<std::int32_t> attachedGroupId(const tlv::RecordPtr& folderRecord) {
    const auto data = folderRecord->getSubRecord(FOLDER_DATA_RECORD);
    if (!data->contains(ATTACHED_GROUP_ID)) {
        return std::nullopt;
    }
    return data->getSigned32(ATTACHED_GROUP_ID);
}

}  // namespace

TEST(ParameterFolder, FreshFoldersAndTheFactory) {
    // The three type numbers that the factory turns into parameter folders. They share the same
    // starting values, except that only type 12 arrives with a group already attached.
    for (std::uint32_t type : {3u, 12u, 25u}) {
        std::unique_ptr<IFolder> folder(CFolderFactory::createFolderOfType(type));
        auto* parameters = dynamic_cast<CParameterFolder*>(folder.get());
        ASSERT_NE(parameters, nullptr) << type;
        EXPECT_EQ(parameters->getType(), static_cast<int>(type));
        EXPECT_EQ(parameters->getParameterFilter(), 4);
        EXPECT_FALSE(parameters->isAllParameters());
        EXPECT_FALSE(parameters->isPlainGroup());
        EXPECT_TRUE(parameters->getBaseName().empty());
        EXPECT_TRUE(parameters->groupFilter().empty());
        EXPECT_EQ(static_cast<bool>(parameters->getAttachedGroup()), type == 12) << "a custom folder has its own";
    }
    CCustomParameterFolder custom;
    // Two different numbers: the group the custom folder owns is -223, while the folder's own
    // group number stays -1 because nothing has been assigned to it.
    EXPECT_EQ(custom.getAttachedGroup()->getId(), -223);
    EXPECT_TRUE(custom.getAttachedGroup()->isCustom());
    EXPECT_EQ(custom.getParameterGroup().getId(), -1);
    for (const char* name : {"CProjectParameterFolder", "CCustomParameterFolder", "CMyPersonalFolder"}) {
        std::unique_ptr<IFolder> folder(CFolderFactory::createFolder(name));
        EXPECT_NE(dynamic_cast<CParameterFolder*>(folder.get()), nullptr) << name;
    }
    std::unique_ptr<IFolder> drive(CFolderFactory::createFolderOfType(9));
    EXPECT_NE(dynamic_cast<CProjectDriveFolder*>(drive.get()), nullptr);

    // A folder with no parent has no drive to find, and a null group is refused. Both are reported
    // by exceptions whose texts are compared in full.
    CProjectParameterFolder lone;
    EXPECT_EQ(what([&] { lone.getDriveFolder(); }), "CParameterFolder::getDriveFolder() -- cannot locate a drive folder");
    EXPECT_EQ(what([&] { lone.assignParameterGroup(nullptr); }),
              "Bad pointer passed into CParameterFolder::assignParameterGroup");
}

TEST(ParameterFolder, AttachingAGroupSetsFlagsAndDescription) {
    Drive d;
    auto* all = addChild<CProjectParameterFolder>(*d.drive, "All");
    // The group is made with number -1, and the folder keeps -1 as its id with a second number of
    // 0. The plain group further down goes the other way: its own number ends up as the second
    // number.
    all->assignParameterGroup(std::make_shared<device::ParameterGroup>("All Parameters", true, -1, d.proxies({101, 102}),
                                                                       true, false, false));
    EXPECT_TRUE(all->isAllParameters());
    EXPECT_FALSE(all->isPlainGroup());
    EXPECT_EQ(all->getParameterGroup().getId(), -1) << "a main group's derived number";
    EXPECT_EQ(all->getParameterGroup().getSecondNumber(), 0);

    auto* menu = addChild<CMyPersonalFolder>(*d.drive, "Menu");
    menu->assignParameterGroup(
        std::make_shared<device::ParameterGroup>("Quick Menus", false, -100, d.proxies({101}), true, false, true));
    EXPECT_EQ(menu->getParameterGroup().getId(), 99) << "a negative number of a menu becomes 99";

    auto* top = addChild<CProjectParameterFolder>(*d.drive, "2-** Top");
    // For a plain group the group's number, 20, becomes the second number, and the id comes from
    // the parameter folder above. Here only the drive is above, so the id is 0.
    top->assignParameterGroup(group("2-** Top", 20, d.proxies({205})));
    EXPECT_TRUE(top->isPlainGroup());
    EXPECT_EQ(top->getParameterGroup().getId(), 0) << "no parameter folder above";
    EXPECT_EQ(top->getParameterGroup().getSecondNumber(), 20);
    auto* below = addChild<CProjectParameterFolder>(*top, "Below");
    // The id is the second number of the folder above, 20, and not this group's own 21. The drive
    // is still found although another parameter folder lies in between.
    below->assignParameterGroup(group("Below", 21, d.proxies({205})));
    EXPECT_EQ(below->getParameterGroup().getId(), 20) << "the id of the group above";
    EXPECT_EQ(below->getDriveFolder(), d.drive);
}

TEST(ParameterFolder, AttachedGroupIdByNumberRevisionAndFamily) {
    // One case each: the family of the persona, the number of the attached group, its subgroup if
    // any, the file revision, and whether the folder has a child. The last field is the number
    // expected in the record, with nullopt for a record that has none.
    struct Row {
        int family;
        int groupId;
        int firstSubgroup;  // 0: none
        std::uint32_t revision;
        bool withSubfolder;
        std::optional<std::int32_t> written;
    };
    // At revision 88, number 0 of family 1 is replaced: by 15 if the subgroup has that number, by
    // 73 if there is no subgroup. Families 2 and 3 keep 0, and so does family 1 at revision 76.
    // Numbers 72 and 73 are left out at 76 when the folder has no child, but with a child 72 is
    // written as 0. From 77 on, as the row for that revision shows, 72 is written as it is.
    // Numbers 5 and -1 pass unchanged.
    const Row rows[] = {
        {1, 0, 0, 88, false, 73},           {1, 0, 15, 88, false, 15},        {2, 0, 15, 88, false, 0},
        {3, 0, 0, 88, false, 0},            {1, 0, 15, 76, false, 0},         {1, 72, 0, 76, false, std::nullopt},
        {1, 73, 0, 76, false, std::nullopt}, {1, 72, 0, 76, true, 0},         {1, 72, 0, 77, false, 72},
        {1, 5, 0, 76, false, 5},            {1, -1, 0, 88, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.family << " " << row.groupId << " " << row.firstSubgroup << " "
                                          << row.revision << " " << row.withSubfolder);
        Drive d(row.family);
        auto attached = group("G", row.groupId, d.proxies({101}));
        if (row.firstSubgroup != 0) {
            // The subgroup is in place before the folder gets the group, so the folder sees it
            // from the start.
            attached->setSubGroup(group("Sub", row.firstSubgroup, d.proxies({102})));
        }
        auto* folder = addChild<CProjectParameterFolder>(*d.drive, "List");
        folder->assignParameterGroup(attached);
        if (row.withSubfolder) {
            addChild<CGenericFolder>(*folder, "Sub");
        }
        EXPECT_EQ(attachedGroupId(writeFolder(*folder, row.revision).record), row.written);
    }

    // Below a parameter folder whose group number is not 0.
    Drive d;
    // The same number and revision as the row {1, 72, 0, 76, false}, which writes nothing directly
    // below the drive. With group 7 above it, the folder writes 0.
    auto* parent = addChild<CProjectParameterFolder>(*d.drive, "Parent");
    parent->assignParameterGroup(group("P", 7, d.proxies({101})));
    auto* child = addChild<CProjectParameterFolder>(*parent, "Child");
    child->assignParameterGroup(group("C", 72, d.proxies({102})));
    EXPECT_EQ(attachedGroupId(writeFolder(*child, 76).record), 0);
}

TEST(ParameterFolder, ProjectFolderDataReadsBack) {
    Drive d;
    auto all = std::make_shared<device::ParameterGroup>("All Parameters", true, -1, d.proxies({101, 102, 205}), true,
                                                        false, false);
    // Reading resolves the group by its number among the persona's groups, so the persona has to
    // know the group before the record is read. The case with number 999 below shows what happens
    // otherwise.
    d.persona->addRootGroup(all);
    auto* folder = addChild<CProjectParameterFolder>(*d.drive, "All Parameters");
    folder->assignParameterGroup(all);
    folder->setParameterFilter(2);
    folder->groupFilter() = {{1, true}, {3, false}};
    d.drive->setUpParameterColumns(folder);
    const auto record = writeFolder(*folder, 88).record;
    const auto data = record->getSubRecord(FOLDER_DATA_RECORD);
    // The flag is stored as 1 and no list of parameter ids is written, since the group found in
    // the persona already holds the parameters. A custom folder, tested further down, does write
    // that list.
    EXPECT_EQ(data->getUnsigned32(ALL_PARAMETERS_GROUP), 1u);
    EXPECT_EQ(data->getUnsigned32(PARAMETER_FILTER), 2u);
    EXPECT_FALSE(data->contains(PARAMETER_ID_ARRAY));
    EXPECT_EQ(data->getSubArray(GROUP_FILTER_ARRAY)->size(), 2u);

    const auto back = d.readBack<CProjectParameterFolder>(record);
    const auto& read = dynamic_cast<const CProjectParameterFolder&>(*back);
    EXPECT_EQ(read.getName(), "All Parameters");
    // Compares pointers: the folder that was read shares the persona's own group object and has no
    // copy of it.
    EXPECT_EQ(read.getAttachedGroup(), all);
    EXPECT_TRUE(read.isAllParameters());
    EXPECT_EQ(read.getParameterFilter(), 2);
    EXPECT_EQ(read.groupFilter(), (std::map<std::int32_t, bool>{{1, true}, {3, false}}));
    // Only the sizes of the two serialized column sets are compared, not the columns themselves.
    EXPECT_EQ(read.columns().serialize()->size(), folder->columns().serialize()->size());

    // A group the persona lacks.
    auto missing = writeFolder(*folder, 88).record;
    // The sub-record is handed out as const, so the cast is needed to change it in place. The
    // folder is written anew for this, which leaves the first record as it was.
    std::const_pointer_cast<tlv::Record>(missing->getSubRecord(FOLDER_DATA_RECORD))->setSigned32(ATTACHED_GROUP_ID, 999);
    // rfind with start 0 can match only at the very beginning, so this is a test for a prefix;
    // whatever the message adds after it is left open.
    EXPECT_EQ(what([&] { d.readBack<CProjectParameterFolder>(missing); })
                  .rfind("Parameter group bot found at CParameterFolder::doFolderDataDeserialize", 0),
              0u);

    // A repeated group number keeps its first entry.
    auto repeated = writeFolder(*folder, 88).record;
    auto filters = std::make_shared<tlv::Array>(GROUP_FILTER_ARRAY);
    // Two entries for number 5, visible first and hidden second. The result is {5, true}, so the
    // second entry does not overwrite the first.
    for (std::uint32_t visible : {1u, 0u}) {
        auto entry = std::make_shared<tlv::Record>(GROUP_FILTER_RECORD);
        entry->setSigned32(GROUP_NUMBER, 5);
        entry->setUnsigned32(GROUP_VISIBLE, visible);
        filters->push_back(entry);
    }
    // Takes the place of the filter array that was written; the entries for 1 and 3 are gone from
    // the result.
    std::const_pointer_cast<tlv::Record>(repeated->getSubRecord(FOLDER_DATA_RECORD))->setArray(filters);
    const auto filtered = d.readBack<CProjectParameterFolder>(repeated);
    EXPECT_EQ(dynamic_cast<const CParameterFolder&>(*filtered).groupFilter(),
              (std::map<std::int32_t, bool>{{5, true}}));

    // A record of another tag.
    CProjectParameterFolder other;
    testing_support::TempFolder temp;
    auto reader = readerFor(temp, {}, 88);
    // The folder has no drive above it, yet the error is about the tag, so the tag is checked
    // before a drive is needed.
    EXPECT_EQ(what([&] { other.doFolderDataDeserialize(std::make_shared<tlv::Record>(FOLDER_RECORD), *reader); }),
              "Invalid record type at CParameterFolder::doFolderDataDeserialize( tlv::RecordConstPtr "
              "folderDataRecord , projectfile::Reader& )");
}

TEST(ParameterFolder, CustomFolderCarriesItsParametersByIdentity) {
    Drive d;
    auto* custom = addChild<CCustomParameterFolder>(*d.drive, "Mine");
    EXPECT_FALSE(custom->columns().getColumns().empty()) << "the drive gives it its columns";
    // Added as 205, 101, but both the record and the folder read back list 101 before 205: the
    // order is by number and not by time of adding.
    for (const auto& proxy : d.proxies({205, 101})) {
        custom->getAttachedGroup()->addParameter(proxy);
    }
    const auto record = writeFolder(*custom, 88).record;
    const auto data = record->getSubRecord(FOLDER_DATA_RECORD);
    EXPECT_EQ(data->getSigned32(ATTACHED_GROUP_ID), -223) << "written, but not read for a custom folder";
    const auto ids = data->getSubArray(PARAMETER_ID_ARRAY);
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(CParameterID(ids->getRecord(0)).getNumber(), 101);
    EXPECT_EQ(CParameterID(ids->getRecord(1)).getNumber(), 205);

    // The ids are looked up again among the target's parameters, so the new folder fills its own
    // group without the persona having a group of that number.
    const auto back = d.readBack<CCustomParameterFolder>(record);
    const auto& parameters = dynamic_cast<const CParameterFolder&>(*back).getAttachedGroup()->getParameters();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].getID().getNumber(), 101);
    EXPECT_EQ(parameters[1].getID().getNumber(), 205);

    // One parameter named twice.
    auto twice = writeFolder(*custom, 88).record;
    // The group refuses the second 102, and the error leaves the whole reading instead of being
    // skipped.
    auto list = std::make_shared<tlv::Array>(PARAMETER_ID_ARRAY);
    list->push_back(CParameterID(102, "", -1).serialize());
    list->push_back(CParameterID(102, "", -1).serialize());
    std::const_pointer_cast<tlv::Record>(twice->getSubRecord(FOLDER_DATA_RECORD))->setArray(list);
    EXPECT_EQ(what([&] { d.readBack<CCustomParameterFolder>(twice); }), "This parameter already exists in group");
}

TEST(ParameterFolder, SetupColumnsNameTheSetupsOfADriveWithoutNames) {
    // Setup names are kept as indices into a registry shared by the whole process, so names left
    // by another test are cleared first, and this test's names are cleared at the end.
    CEnumeratedString::resetRegistry();
    Drive d;
    CColumnManager columns;
    // The first text is the heading and the second the column's key. The number in the key is the
    // setup: "Setup 2" headed "Slow" gives setup 2 that name. "Setup 1" is ignored for its place
    // at the front, so two of the three setup columns remain.
    columns.addColumn("Fast", "Setup 1", ColumnVisibility::Visible, ColumnWidth(120));
    columns.addColumn("ID", "ID", ColumnVisibility::Visible, ColumnWidth(60));
    columns.addColumn("Slow", "Setup 2", ColumnVisibility::Visible, ColumnWidth(120));
    columns.addColumn("Night", "Setup 4", ColumnVisibility::Visible, ColumnWidth(120));
    EXPECT_TRUE(collectSetupColumns(columns, *d.drive));
    const SetupMap& map = d.drive->getSetupMap();
    EXPECT_EQ(map.count(1), 0u) << "a setup column that stands first is passed over";
    EXPECT_EQ(CEnumeratedString::lookupString(map.at(2).nameIndex), "Slow");
    EXPECT_EQ(CEnumeratedString::lookupString(map.at(4).nameIndex), "Night");
    EXPECT_EQ(map.size(), 2u);

    CColumnManager other;
    other.addColumn("ID", "ID", ColumnVisibility::Visible, ColumnWidth(60));
    // This setup column does not stand first, so its place is no reason to pass it over. It is
    // ignored because the drive already has names, and the call still returns true.
    other.addColumn("Quick", "Setup 3", ColumnVisibility::Visible, ColumnWidth(120));
    EXPECT_TRUE(collectSetupColumns(other, *d.drive));
    EXPECT_EQ(d.drive->getSetupMap().size(), 2u) << "a drive with names keeps them";
    CEnumeratedString::resetRegistry();
}

TEST(ParameterFolder, ReadOnlyExceptionSet) {
    EXPECT_FALSE(containsParameterId({}, CParameterID(101, "", -1)));
    EXPECT_TRUE(readOnlyExceptionParameters(nullptr).empty());
    // Number and last part both count: 100 with 2 is in the set, 100 with -1 is not. The text in
    // the middle does not, so "P101" still matches.
    const ParameterIdSet ids{CParameterID(101, "", -1), CParameterID(100, "", 2)};
    EXPECT_TRUE(containsParameterId(ids, CParameterID(101, "P101", -1))) << "the customer text is not compared";
    EXPECT_TRUE(containsParameterId(ids, CParameterID(100, "", 2)));
    EXPECT_FALSE(containsParameterId(ids, CParameterID(100, "", -1)));
}

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "common/tests/ProgressTestUtil.h"
#include "parameters/DriveConfiguration.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/ProjectFileOperations.h"

using namespace foldertest;
using namespace projectfile;

namespace {

// Wellspring drives of two series with quick menus (KX-407 and KX-707 lay
// their menus out differently), installed with the drive feature file of a
// program folder of the test's own.
class QuickMenuDrives : public ::testing::Test {
protected:
    QuickMenuDrives() {
        for (const char* series : {"KX-407", "KX-707"}) {
            m_install.addWellspringDatabase(
                personatest::FixtureInstallation::wellspringDrive({series, "01.20", "02.10", "", "", ""}));
        }
        personatest::FixtureInstallation::writeQuickMenus(m_program.path(),
                                                          std::vector<std::string>{"KX-407", "KX-707"},
                                                          {{"0", {200}}, {"1", {100, 101}}, {"12", {101}}});
        platform::setProgramDirectoryOverride(m_program.path());
        platform::setTempDirectoryOverride(m_work.path());
        XMLConfiguration::getInstance().clearCaches();
        CWellspringPersona::registerKind();
        IPersona::setGroupCursor(nullptr);
        // Without the technical files, which take seconds a save and decide
        // nothing of the folders.
        EXPECT_EQ(platform::registry::setDWord(*OpenUserOptionsKey(), "is Technical Data to be Stored in Projects", 0),
                  platform::registry::Status::Ok);
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }
    ~QuickMenuDrives() override {
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        IPersona::setGroupCursor(nullptr);
        IPersona::releaseUnclaimed();
        IPersona::unregisterKind(1);
        XMLConfiguration::getInstance().clearCaches();
        platform::setTempDirectoryOverride(std::nullopt);
        platform::setProgramDirectoryOverride(std::nullopt);
        personatest::FixtureInstallation::resetCaches();
    }

    personatest::FixtureInstallation m_install;
    testing_support::TempFolder m_program;
    testing_support::TempFolder m_work;
    CDrivesExplorerDoc* doc = nullptr;

    IFolder& project() { return *doc->getProject()->folderTree.findProjectFolder(); }
};

// A drive of the series with its all-parameters folder and its quick menus;
// each menu folder gets a filter of its own, which a menu rebuilt from the
// persona would not have.
void addDrive(IFolder& project, const std::string& series, const std::string& name, int filter) {
    const auto persona = IPersona::createPersona(IPersona::nextDeviceId(),
                                                 personatest::FixtureInstallation::wellspringDescriptor(series));
    auto* drive = addChild<CProjectDriveFolder>(project, name);
    drive->setPersona(persona);
    drive->getParameterList() = persona->getParameters();
    drive->setConnectedText(ConnectedText::Series, series);
    for (const auto& root : persona->getRootGroups()) {
        if (root->isAllParameters()) {
            auto* all = addChild<CProjectParameterFolder>(*drive, "All Parameters");
            all->assignParameterGroup(root);
            drive->setUpParameterColumns(all);
        }
    }
    drive->createAllParameters(3, "");
    std::vector<IFolder*> pending{drive};
    while (!pending.empty()) {
        IFolder* folder = pending.back();
        pending.pop_back();
        if (auto* list = dynamic_cast<CMyPersonalFolder*>(folder)) {
            list->setParameterFilter(filter++);
        }
        for (IFolder* child : folder->getSubfolders()) {
            pending.push_back(child);
        }
    }
}

// Is the group one of the persona's own?
bool ownGroup(const IPersona& persona, const IPersona::GroupPtr& group) {
    std::vector<IPersona::GroupPtr> pending(persona.getRootGroups().begin(), persona.getRootGroups().end());
    while (!pending.empty()) {
        const IPersona::GroupPtr next = pending.back();
        pending.pop_back();
        if (next == group) {
            return true;
        }
        pending.insert(pending.end(), next->getSubGroups().begin(), next->getSubGroups().end());
    }
    return false;
}

// Every folder below each drive, depth first: its place, type, and for a
// list of parameters the group it shows (its name and id, and whether the
// drive's own persona holds it) and its filter.
std::map<std::string, std::vector<std::string>> quickMenus(IFolder& project) {
    std::map<std::string, std::vector<std::string>> drives;
    for (IFolder* child : project.getSubfolders()) {
        const auto* drive = dynamic_cast<const CDriveFolder*>(child);
        if (drive == nullptr) {
            continue;
        }
        const IPersona& persona = *drive->getPersona();
        std::vector<std::string>& lines = drives[drive->getName()];
        const auto describe = [&](const auto& self, const IFolder& folder, const std::string& path) -> void {
            std::string line = path + " type " + std::to_string(folder.getType());
            if (const auto* list = dynamic_cast<const CParameterFolder*>(&folder)) {
                const auto group = list->getAttachedGroup();
                line += group ? " group " + group->getName() + " id " + std::to_string(group->getId()) +
                                    (ownGroup(persona, group) ? "" : " (not the drive's)")
                              : " no group";
                line += " filter " + std::to_string(list->getParameterFilter());
            }
            lines.push_back(line);
            for (const IFolder* below : folder.getSubfolders()) {
                self(self, *below, path + "\\" + below->getName());
            }
        };
        lines.push_back(persona.getSeries());
        for (const IFolder* below : drive->getSubfolders()) {
            if (below->getType() == 25 || below->getType() == 24) {
                describe(describe, *below, drive->getName() + "\\" + below->getName());
            }
        }
    }
    return drives;
}

}  // namespace

// Each drive's quick menus come back onto the drive's own groups, whatever
// drives were read before it, from an old revision, an archive and the
// current format: two drives of one series and a third of a series with
// another menu layout.
TEST_F(QuickMenuDrives, EveryDrivesQuickMenusComeBackOntoItsOwnGroups) {
    addDrive(project(), "KX-407", "Pump A", 1);
    addDrive(project(), "KX-407", "Pump B", 40);
    addDrive(project(), "KX-707", "Fan C", 80);
    const auto before = quickMenus(project());
    ASSERT_EQ(before.size(), 3u);
    ASSERT_GT(before.at("Fan C").size(), 10u);
    const std::string saved75 = (m_work.path() / "saved75.tsl").string();
    const std::string archived77 = (m_work.path() / "archived77.tsl").string();
    const std::string saved88 = (m_work.path() / "saved88.tsl").string();
    {
        progresstest::CapturedOutput quiet;
        ASSERT_EQ(saveProjectAs(saved75, *doc, 75), 1);
        ASSERT_EQ(doc->archive(archived77, 77), 1);
        ASSERT_EQ(saveProjectAs(saved88, *doc, 88), 1);
    }
    for (const std::string& file : {saved75, archived77, saved88}) {
        SCOPED_TRACE(file);
        CDrivesExplorerDoc::resetInstance();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
        {
            progresstest::CapturedOutput quiet;
            ASSERT_EQ(doc->open(file), 1);
        }
        EXPECT_EQ(quickMenus(project()), before);
    }
}

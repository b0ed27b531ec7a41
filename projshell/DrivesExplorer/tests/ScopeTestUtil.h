/*
 * Builds the surroundings in which scope folders are tested: a small project tree, a drive that
 * can be renamed, and a way to turn an object into its text. DriveStandIn owns a DrivePersona as
 * its parameter set and reports changes of its path, so that references held by scope folders can
 * follow it. A ProjectTree has to exist before drives are added, as it supplies the context and
 * the root folders.
 */
#pragma once

#include <memory>
#include <string>

#include "parameters/Parameter.h"
#include "parameters/ParameterID.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "projshell/Persona/Persona.h"

namespace scopetest {

// The tree a project builds: "root" with a network and a project root.
struct ProjectTree {
    ProjectTree() {
        // Set before the folders are created, so they are made with the context already pointing
        // at this tree.
        context.tree = &tree;
        tree.getRootFolder()->setName("root");
        tree.createFolder("\\root", 11, "IDS_NETWORK");
        tree.createFolder("\\root", 10, "Project");
    }
    // Relies on the constructor creating the network folder before the project.
    IFolder* network() const { return tree.getRootFolder()->getSubfolders()[0]; }
    IFolder* project() const { return tree.findProjectFolder(); }

    foldertest::TestContext context;
    CFolderTree tree;
};

// A drive's parameter set holding the given parameter numbers.
class DrivePersona : public IPersona {
public:
    // The parameters are handed a pointer to this persona.
    explicit DrivePersona(std::initializer_list<int> numbers) : IPersona(0) {
        for (int number : numbers) {
            auto parameter = std::make_shared<CParameter>(this);
            parameter->setID(CParameterID(number, "", -1));
            m_parameters.push_back(parameter);
        }
    }
    int getDeviceFamily() const override { return 1; }
    const IPersonaDescriptor& getDescriptor() const override { throw std::logic_error("unused"); }
    bool getDescriptorFlag() const override { return false; }
    void setDescriptorFlag(bool) override {}
    std::pair<int, int> getSetupRange() const override { return {1, 1}; }
    bool areParametersLoaded() const override { return true; }
    std::set<std::string> getOptions() const override { return {}; }
    // Returns a reference, so an empty member is needed to back it.
    const std::string& getSeries() const override { return m_series; }
    std::string getBaseDriveName() const override { return {}; }
    std::vector<std::shared_ptr<CParameter>>& getParameters() override { return m_parameters; }
    bool isLegacyDrive() const override { return false; }
    bool isExactly(PersonaKind) const override { return false; }

private:
    std::string m_series;
};

// Stands in for a project drive folder: answers with its persona and, when
// its path has changed, moves the scope folders' references as the drive
// folder does.
class DriveStandIn : public CGenericFolder {
public:
    DriveStandIn() : persona(std::make_shared<DrivePersona>(std::initializer_list<int>{1690, 7})) {}
    int getType() const override { return 9; }
    bool isProjectDriveFolder() const override { return true; }
    IPersona* getDrivePersona() const override { return persona.get(); }
    // The path is remembered only after the move, which needs both the old and the new one. An
    // unchanged path moves nothing.
    void refreshPath() override {
        const std::string now = getPath();
        if (!remembered.empty() && now != remembered) {
            moveDrivePathInProject(remembered, now);
        }
        remembered = now;
    }
    std::shared_ptr<DrivePersona> persona;
    std::string remembered;
};

// The classic locale, which readState() uses too, fixes the decimal point in the text.
inline std::string stateOf(const IMemento& memento, int revision) {
    CState state;
    memento.getState(state, std::locale::classic(), revision, nullptr);
    return state.str();
}

}  // namespace scopetest

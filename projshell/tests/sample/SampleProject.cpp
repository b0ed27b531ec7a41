#include "projshell/tests/sample/SampleProject.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/ProductProfile.h"
#include "common/State.h"
#include "platform/Registry.h"
#include "parameters/EnumeratedString.h"
#include "parameters/Parameter.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace sample {
namespace {

constexpr int GenericFolderType = 0;
constexpr int ListFolderType = 24;

// The program finds the common files through the settings alone, so the
// sample works without the environment the generator ran with.
void addCommonFilesSetting(SampleContext& context) {
    namespace reg = platform::registry;
    reg::Key key;
    if (reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key) !=
            reg::Status::Ok ||
        reg::setString(key, "CommonFilesDir", context.installation.commonFiles().string()) != reg::Status::Ok) {
        throw std::runtime_error("cannot record the common-files folder");
    }
}

void addPlainFolders(SampleContext& context) {
    context.document.getProject()->folderTree.createFolder(context.projectPath, GenericFolderType, "Commissioning");
}

// One caption folder of each kind and a list folder.
void addCaptionFolders(SampleContext& context) {
    const struct {
        int type;
        const char* name;
    } folders[] = {{18, "Rflpt"}, {19, "CF"},  {20, "DT"}, {21, "PM"}, {22, "TB"},
                   {23, "WD"},    {ListFolderType, "Lists"}};
    for (const auto& folder : folders) {
        context.document.getProject()->folderTree.createFolder(context.projectPath, folder.type, folder.name);
    }
}

// A Wellspring drive of the installed databases with some values changed,
// its all-parameters, group, custom and personal folders, and one folder of
// every kind that lives below a drive.
void addWellspringDrive(SampleContext& context) {
    context.installation.addWellspringDatabase(
        personatest::FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""}));
    CWellspringPersonaDescriptor descriptor;
    descriptor.setSeries("KX-807");
    descriptor.setVersion("01.20");
    descriptor.setPower("1.50kW (P1K5)");
    descriptor.setVoltage("380V-500V");
    for (OptionLocation location = 3; location <= 6; ++location) {
        descriptor.setOption(CDriveOption("No Option", location));
    }
    const auto persona = std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), descriptor);
    IPersona::registerKind(persona->getDeviceFamily(),
                           [persona](std::size_t, const IPersonaDescriptor&) -> PersonaPtr { return persona; });
    IPersona::createPersona(persona->getId(), persona->getDescriptor());
    IPersona::unregisterKind(persona->getDeviceFamily());
    persona->findParameter(CParameterID(101, "", -1))->setValue(property_name::Setup1, 42);
    persona->findParameter(CParameterID(200, "", -1))->setValue(property_name::Setup2, 7);

    auto* drive = new CProjectDriveFolder();
    drive->setName("Pump 1");
    context.document.getProject()->folderTree.findProjectFolder()->addSubfolder(drive, nullptr);
    drive->setPersona(persona);
    drive->getParameterList() = persona->getParameters();
    drive->setComment("Sample drive");

    IPersona::GroupPtr all;
    IPersona::GroupPtr some;
    for (const auto& root : persona->getRootGroups()) {
        if (root->isAllParameters()) {
            all = root;
            for (const auto& sub : root->getSubGroups()) {
                if (!some && sub->getId() != 0 && !sub->getParameters().empty()) {
                    some = sub;
                }
            }
        }
    }
    if (!all || !some) {
        throw std::runtime_error("the sample drive has no parameter groups");
    }
    const auto addChild = [drive](CParameterFolder* folder, const std::string& name, const IPersona::GroupPtr& group) {
        folder->setName(name);
        drive->addSubfolder(folder, nullptr);
        if (group) {
            folder->assignParameterGroup(group);
            drive->setUpParameterColumns(folder);
        }
        return folder;
    };
    addChild(new CProjectParameterFolder(), "All Parameters", all);
    addChild(new CProjectParameterFolder(), some->getName(), some);
    auto* custom = addChild(new CCustomParameterFolder(), "Mine", nullptr);
    custom->getAttachedGroup()->addParameter(persona->getProxies().back());
    custom->getAttachedGroup()->addParameter(persona->getProxies().front());
    addChild(new CMyPersonalFolder(), "Personal", some);

    const std::string path = drive->getPath();
    const struct {
        int type;
        const char* name;
    } folders[] = {{15, "Alarms"}, {14, "Scope"},     {17, "Drive files"}, {5, "Motion"},
                   {28, "Sensorless"}, {31, "VKN"}};
    for (const auto& folder : folders) {
        context.document.getProject()->folderTree.createFolder(path, folder.type, folder.name);
    }
    // A note of the scope; the tree names it.
    context.document.getProject()->folderTree.createFolder(path + "\\Scope", 32, "");
}

// A file folder linked to two documents written beside the project file.
void addFileFolder(SampleContext& context) {
    const std::vector<std::pair<std::string, std::string>> documents{
        {"Commissioning notes.txt", "Pump 1 commissioned with the sample values.\n"},
        {"Wiring.csv", "terminal;signal\n12;start\n18;stop\n"}};
    CState state;
    state << "CFileFolder\t";
    state.writeCString("Documents");
    state << 1 << '\t' << documents.size() << '\t';
    for (const auto& [name, text] : documents) {
        const std::filesystem::path path = context.folder / name;
        std::ofstream(path, std::ios::binary) << text;
        state.writeCString(path.string());
    }
    auto* folder = new CFileFolder();
    folder->setState(state, std::locale::classic(), 75, nullptr);
    folder->setName("Documents");
    context.document.getProject()->folderTree.findProjectFolder()->addSubfolder(folder, nullptr);
}

bool writeProject(SampleContext& context) {
    return saveProjectAs((context.folder / ProjectFileName).string(), context.document, 88) == 1;
}

}  // namespace

const std::vector<SampleStep>& sampleSteps() {
    static const std::vector<SampleStep> steps{addCommonFilesSetting, addPlainFolders, addCaptionFolders,
                                                    addWellspringDrive, addFileFolder};
    return steps;
}

bool makeSample(const std::filesystem::path& folder, const std::filesystem::path& programFolder) {
    try {
        const std::filesystem::path root = std::filesystem::absolute(folder);
        personatest::FixtureInstallation installation(root);
        CDrivesExplorerDoc& document = *CDrivesExplorerDoc::getInstance();
        document.newDocument();
        SampleContext context{root, std::filesystem::absolute(programFolder), installation, document,
                              document.getProject()->folderTree.findProjectFolder()->getPath()};
        for (SampleStep step : sampleSteps()) {
            step(context);
        }
        if (!writeProject(context)) {
            std::cerr << "The sample project could not be saved." << std::endl;
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        std::cerr << "The sample could not be made: " << error.what() << std::endl;
        return false;
    }
}

}  // namespace sample

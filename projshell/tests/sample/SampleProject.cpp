#include "projshell/tests/sample/SampleProject.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "common/ProductProfile.h"
#include "platform/Registry.h"
#include "projshell/DrivesExplorer/Folder.h"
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

bool writeProject(SampleContext& context) {
    return saveProjectAs((context.folder / ProjectFileName).string(), context.document, 88) == 1;
}

}  // namespace

const std::vector<SampleStep>& sampleSteps() {
    static const std::vector<SampleStep> steps{addCommonFilesSetting, addPlainFolders, addCaptionFolders};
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

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "common/FileHelper.h"
#include "common/ProjectFile.h"
#include "common/SaveNotes.h"
#include "common/StringHelpers.h"
#include "platform/AtomicFile.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

using namespace projectfile;

namespace {

// Drive states are read from this revision up; a drive written below it
// makes the whole file fail to open here.
constexpr int FirstRevisionWithDriveStates = 16;

bool writesDrive(const IFolder* folder, int revision) {
    const int reason = CFolderTree::getSaveReason(folder, revision);
    if (reason == CFolderTree::WriteCode && folder->isProjectDriveFolder()) {
        return true;
    }
    const auto children = folder->getSubfolders();
    return (reason == CFolderTree::WriteCode || reason == CFolderTree::FlattenCode) &&
           std::any_of(children.begin(), children.end(),
                       [revision](const IFolder* child) { return writesDrive(child, revision); });
}

}  // namespace

std::string toNativePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Said where the drives would have been written; not a failure of the save,
// so the lines go past the progress handler.
void CDrivesExplorerDoc::reportDevicesNotSaved() const {
    for (const auto& device : m_devicesNotLoaded) {
        if (device.text.empty()) {
            converter::printStage(Stage::DeviceNotSaved, device.number);
        } else {
            converter::printStageText(Stage::DeviceNotSaved, device.number, device.text);
        }
        converter::printLog(LogEntry{device.number, Event::SkippingDevice, Level::Warning, device.text, 0, 0, {}, {}});
    }
}

// Nothing is deleted after a failed save: both formats replace the file only
// once the new content is complete, so the previous file is still there.
int saveProjectAs(const std::string& path, CDrivesExplorerDoc& document, int revision) {
    if (path.empty()) {
        return 0;
    }
    document.setRevision(revision);
    if (document.save(path) != 1) {
        return 0;
    }
    // Written as asked all the same; a line of its own tells the user, past
    // the output a calling program parses.
    if (revision < FirstRevisionWithDriveStates) {
        const IFolder* top = document.getProject()->folderTree.findOldFormatTopFolder();
        if (top != nullptr && writesDrive(top, revision)) {
            std::cerr << "A file with drives saved at revision " << revision
                      << " does not open again here: drive states are read from revision "
                      << FirstRevisionWithDriveStates << " up." << std::endl;
        }
    }
    if (CFolderTree::isRefusedTestBuildRevision(revision)) {
        std::cerr << "A file saved at revision " << revision
                  << " does not open again here: it is a test build's revision, whose files an open refuses."
                  << std::endl;
    }
    return 1;
}

int CDrivesExplorerDoc::save(const std::string& path) {
    const SaveNotesScope notes;
    // Said before anything else of the save, by the rule the writer applies
    // again in the folder it holds: a read-only mark, or another user's file
    // the user may not write, which the atomic replace would go through.
    const std::string native = toNativePath(path);
    if (const platform::Refusal refusal = platform::writeCheck(native); refusal != platform::Refusal::None) {
        const int error = errno;
        std::cout << "IDS_READONLY_FILE" << std::endl;
        std::cerr << platform::refusalLine(native, refusal, error) << std::endl;
        return 0;
    }
    if (m_revision < static_cast<int>(FirstTlvRevision)) {
        return saveOldProjectFile(*this, path);
    }
    return saveTlvProjectFile(*this, path);
}

int saveTlvProjectFile(CDrivesExplorerDoc& document, const std::string& path) {
    auto progressor = converter::createProgressor();
    writeTlvProjectFile(document, path, progressor, document.getRevision());
    return progressor->failed() ? 0 : 1;
}

void writeTlvProjectFile(const CDrivesExplorerDoc& document, const std::string& path,
                         const ProgressHandlerPtr& progressor, int revision) {
    if (path.empty()) {
        return;
    }
    std::string why;
    try {
        Writer writer(static_cast<std::uint32_t>(revision), progressor);
        progressor->reportStage(Stage::SavingProject, 0);
        reportLog(*progressor, NoDevice, Event::StartedSavingProject, Level::Info);
        document.reportDevicesNotSaved();
        document.writeRecords(writer);
        try {
            writer.save(StringToWString(toNativePath(path)));
        } catch (const std::runtime_error&) {
            why = writer.getDocument().saveFailure();
            throw;
        }
        progressor->reportStage(Stage::ProjectSaved, 0);
        reportLog(*progressor, NoDevice, Event::FinishedSavingProject, Level::Info);
    } catch (const std::runtime_error&) {
        std::cerr << "Exception when saving" << std::endl;
        if (!why.empty()) {
            std::cerr << why << std::endl;
        }
        progressor->reportStage(Stage::WritingFileFailed, 0);
        reportLog(*progressor, NoDevice, Event::FailedToWriteProjectFile, Level::Error);
        reportException(*progressor);
    }
}

int runOldFormatWrite(const std::string& failure, const std::function<void()>& write) {
    CFileHelper::takeSaveFailure();
    try {
        write();
        return 1;
    } catch (const std::runtime_error& e) {
        std::cerr << failure << e.what() << std::endl;
        if (const std::string why = CFileHelper::takeSaveFailure(); !why.empty()) {
            std::cerr << why << std::endl;
        }
        std::cout << "IDS_ERROR_WHILE_SAVING_PROJECT " << e.what() << std::endl;
    } catch (...) {
        std::cerr << failure << "Unknown exception" << std::endl;
        std::cout << "IDS_ERROR_WHILE_SAVING_PROJECT " << std::endl;
    }
    return 0;
}

int saveOldProjectFile(CDrivesExplorerDoc& document, const std::string& path) {
    document.reportDevicesNotSaved();
    return runOldFormatWrite("Failed to save as old format: ", [&] { saveOldFormat(document, path); });
}

// The tree writes the compressed compound file straight to the target, which
// is replaced only once the whole file is on disk: no temporary or backup
// names are needed.
void saveOldFormat(CDrivesExplorerDoc& document, const std::string& path) {
    CFolderTree& tree = document.getProject()->folderTree;
    if (tree.saveOldFormatTo(path) == -1) {
        throw std::runtime_error(tree.getErrorText());
    }
}

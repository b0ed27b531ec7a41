/*
 * Loads a project from a path and leaves an empty project when a loader fails. The path is made
 * absolute and its extension checked, then the settings are saved, the project is reset, and a
 * look at the file's content picks the TLV loader or the old-format one. Each loader prints the
 * failures it catches and returns 0, upon which open restores the settings and empties the project
 * again. An exception that gets past a loader has the same clean-up and is then passed on to the
 * caller.
 */
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "UpdFiles/StringHelpers.h"
#include "common/ProductProfile.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/CaseFold.h"
#include "platform/Utf.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/Persona/Persona.h"
#include "projshell/ProjectFileOperations.h"

using namespace projectfile;

namespace {

// Compared with the text of a caught exception as well as printed, so it must stay equal to the
// text thrown.
constexpr const char* IncompatibleOrCorrupt = "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT";

// Callers write paths the Windows way too; a relative path names a file
// below the current folder at the time of the call.
std::string absolutePath(const std::string& path) {
    const std::string native = toNativePath(path);
    if (native.empty()) {
        return native;
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(native, error);
    // The path is tidied as text only, without resolving links: "/w/./a/../b.tsl" becomes
    // "/w/b.tsl". If no absolute path can be formed, the path goes on as it was given.
    return error ? native : absolute.lexically_normal().string();
}

bool hasProjectFileExtension(const std::string& extension) {
    return platform::asciiEqualsIgnoringCase(extension, "." + GetProductProfile().projectFilePrefix);
}

void printLoadingFailed(Event event) {
    converter::printStage(Stage::LoadingFailed, 0);
    converter::printLog(LogEntry{0, event, Level::Error, {}, 0, 0, {}, {}});
}

}  // namespace

int CDrivesExplorerDoc::open(const std::string& path) {
    newDocument();
    // Has to come before the current folder changes below, or a relative path would be looked up
    // from the project's folder instead of the caller's.
    const std::string absolute = absolutePath(path);
    const auto parts = upd_files::splitPath(absolute);
    m_documentPath = absolute;
    if (!hasProjectFileExtension(parts.extension)) {
        std::cout << "IDS_ERROR_OPEN_PROJECT_INVALID_FILETYPE" << std::endl;
        return 0;
    }
    // Every open starts from an empty project; a failed one leaves it empty
    // and the settings as they were.
    const Settings before = saveSettings();
    resetProject();
    // The result is dropped on purpose: devices noted by an earlier load must not appear in the
    // list taken after this one.
    IPersona::takeDevicesNotLoaded();
    std::error_code ignored;
    // The process stays in the project's folder after the open, so later relative paths start
    // there. A failed change of folder does not stop the open.
    std::filesystem::current_path(parts.drive + parts.directory, ignored);
    int result = 0;
    try {
        // The probe throws when the file cannot be opened or is too short to judge, which takes
        // the catch below rather than a return of 0.
        if (isValidFormat(StringToWString(absolute))) {
            result = openTlvProjectFile(absolute, m_project->folderTree);
        } else {
            result = openOldProjectFile(absolute);
        }
    } catch (...) {
        restoreSettings(before);
        resetProject();
        throw;
    }
    if (result == 0) {
        restoreSettings(before);
        resetProject();
    } else {
        m_devicesNotLoaded = IPersona::takeDevicesNotLoaded();
    }
    return result;
}

int openTlvProjectFile(const std::string& path, CFolderTree& tree) {
    auto progressor = converter::createProgressor();
    loadTlvProjectFile(path, progressor, false, tree);
    // The loader returns nothing and catches std::runtime_error itself, so the stages reported to
    // the progressor are what tells success from failure.
    return progressor->failed() ? 0 : 1;
}

void loadTlvProjectFile(const std::string& path, const ProgressHandlerPtr& progressor, bool skipSettings,
                        CFolderTree& tree) {
    if (path.empty()) {
        return;
    }
    try {
        progressor->reportStage(Stage::OpeningFile, 0);
        // The whole TLV document lives only as long as the reader.
        Reader reader(StringToWString(path), progressor);
        progressor->reportStage(Stage::LoadingProject, 0);
        reportLog(*progressor, NoDevice, Event::StartedProjectLoading, Level::Info);
        if (!CDrivesExplorerDoc::getInstance()->readRecords(reader, skipSettings, tree)) {
            return;
        }
        progressor->reportStage(Stage::Loaded, 0);
        reportLog(*progressor, NoDevice, Event::FinishedProjectLoading, Level::Info);
    } catch (const std::runtime_error& error) {
        std::cerr << "Exception opening file" << std::endl;
        std::cerr << "\"" << platform::printable(path) << "\" is not loaded: " << projectfile::readErrorInWords(error)
                  << " (the file is damaged, or was not written by this program)." << std::endl;
        progressor->reportStage(Stage::OpeningFileFailed, 0);
        reportException(*progressor);
    }
}

int openOldProjectFile(const std::string& path) {
    CTesselProject& project = *CDrivesExplorerDoc::getInstance()->getProject();
    std::string message = "IDS_ERROR_LOADING_PROJECT\n\n";
    try {
        project.folderTree.loadOldFormatFrom(path);
        project.updateRootFolders();
        return 1;
    } catch (const std::logic_error& e) {
        const std::string text = e.what();
        if (text == IncompatibleOrCorrupt) {
            printLoadingFailed(Event::FileVersionIncompatible);
        } else if (text == "Test-build project") {
            printLoadingFailed(Event::TestBuildProject);
        }
        message += text;
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // A std::runtime_error without text counts as an incompatible version, so the user still
        // gets a reason after the heading.
        if (text.empty()) {
            printLoadingFailed(Event::FileVersionIncompatible);
            message += IncompatibleOrCorrupt;
        } else {
            if (text == IncompatibleOrCorrupt) {
                printLoadingFailed(Event::FileVersionIncompatible);
            } else if (text == "IFolder::removeSubfolder >> subfolder not found") {
                std::cerr << "Failed to delete folder! Project won't open" << std::endl;
            }
            message += text;
        }
    } catch (...) {
        message += IncompatibleOrCorrupt;
    }
    std::cout << message << std::endl;
    return 0;
}

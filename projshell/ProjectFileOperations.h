#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/ProgressReporting.h"

class CDrivesExplorerDoc;
class CFolderTree;
class CUniqueName;
class IFolder;

namespace platform {
class Storage;
}  // namespace platform

// Opening, saving and archiving project files. Progress goes to standard
// output in the line protocol, diagnostics to standard error.

// The path with '/' for every '\\': callers write paths the Windows way too.
std::string toNativePath(std::string path);

// The load of a TLV project file into the tree; 1 unless a failing stage
// was reported.
int openTlvProjectFile(const std::string& path, CFolderTree& tree);
void loadTlvProjectFile(const std::string& path, const projectfile::ProgressHandlerPtr& progressor,
                        bool skipSettings, CFolderTree& tree);
// The load of an old compound project file; 1 when it was read.
int openOldProjectFile(const std::string& path);

// Sets the document's revision and saves; 1 on success. An empty path
// changes nothing.
int saveProjectAs(const std::string& path, CDrivesExplorerDoc& document, int revision);
int saveTlvProjectFile(CDrivesExplorerDoc& document, const std::string& path);
void writeTlvProjectFile(const CDrivesExplorerDoc& document, const std::string& path,
                         const projectfile::ProgressHandlerPtr& progressor, int revision);
// Runs a write of the old format: 1 when it succeeds, else 0 after the
// failure text followed by the error on standard error and
// "IDS_ERROR_WHILE_SAVING_PROJECT " with it on standard output.
int runOldFormatWrite(const std::string& failure, const std::function<void()>& write);
int saveOldProjectFile(CDrivesExplorerDoc& document, const std::string& path);
// std::runtime_error with the tree's error text when the save failed.
void saveOldFormat(CDrivesExplorerDoc& document, const std::string& path);

// The archive of the saved project file with its linked documents; 1 when
// it was written.
int archiveFromFile(CDrivesExplorerDoc& document, const std::string& projectFile, const std::string& archivePath);
// std::runtime_error when the archive could not be built or written.
void buildArchive(CDrivesExplorerDoc& document, const std::string& projectFile, const std::string& archivePath);
// Copies the documents the file folders of the subtree link to into the
// "Documents" storage, one storage per document, and points the links at the
// copies. An unreadable document is left out of the archive only.
void storeLinkedDocuments(CUniqueName& names, const std::shared_ptr<platform::Storage>& documents, IFolder* folder);

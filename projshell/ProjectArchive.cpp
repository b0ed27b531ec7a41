#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "UpdFiles/StringHelpers.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/ProgressReporting.h"
#include "common/SaveNotes.h"
#include "common/State.h"
#include "platform/CompoundFile.h"
#include "platform/ResultCodes.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace {

constexpr const char* ArchiveVersion = "10";
// An archive's "Version" stream states this revision whatever the archive's
// own, and an open reads the whole archive at it.
constexpr int StatedRevision = 88;
constexpr std::uint32_t CreateMode = platform::STGM_CREATE | platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;

void checkStorage(platform::HRESULT hr) {
    if (platform::failed(hr)) {
        throw std::runtime_error(CFileHelper::getStorageErrorKey(hr));
    }
}

void writeStream(platform::Storage& storage, const std::string& name, const void* bytes, std::size_t size,
                 const char* shortWrite = "IDS_ERROR_MEDIUMFULL") {
    std::shared_ptr<platform::Stream> stream;
    checkStorage(storage.createStream(name, CreateMode, stream));
    std::uint32_t written = 0;
    checkStorage(stream->write(bytes, static_cast<std::uint32_t>(size), &written));
    if (written < size) {
        throw std::runtime_error(shortWrite);
    }
}

void writeStream(platform::Storage& storage, const std::string& name, const std::string& bytes,
                 const char* shortWrite = "IDS_ERROR_MEDIUMFULL") {
    writeStream(storage, name, bytes.data(), bytes.size(), shortWrite);
}

std::shared_ptr<platform::Storage> createStorage(platform::Storage& parent, const std::string& name) {
    std::shared_ptr<platform::Storage> storage;
    checkStorage(parent.createStorage(name, CreateMode, storage));
    return storage;
}

std::string fileName(const std::string& path) {
    const auto parts = upd_files::splitPath(path);
    return parts.name + parts.extension;
}

// The stated revision, an empty password and the drives' technical files, as
// an old project file's version text carries them.
std::string versionText(CFolderTree& tree) {
    CState state;
    state << StatedRevision << '\t' << 0 << '\t';
    std::vector<std::uint8_t> package;
    tree.storeTechnicalFiles(package);
    state << package.size() << '\t';
    for (const std::uint8_t byte : package) {
        state << static_cast<unsigned>(byte) << '\t';
    }
    return state.str();
}

// The document's storage under "Documents", whole or not at all.
void storeDocument(platform::Storage& documents, const std::string& storageName, const std::string& name,
                   const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<platform::Storage> storage;
    checkStorage(documents.createStorage(storageName, CreateMode, storage));
    try {
        writeStream(*storage, "Name", name, "ERROR MEDIUM FULL");
        writeStream(*storage, "Document", bytes.data(), bytes.size());
    } catch (...) {
        documents.destroyElement(storageName);
        throw;
    }
}

// The name the archive's link gives a document it holds: an old-format
// link drops everything up to a "___" (a stored name's instance prefix), so
// the name leaves that out itself and the link keeps its storage.
std::string linkedName(std::string name) {
    for (std::size_t separator = name.find("___"); separator != std::string::npos; separator = name.find("___")) {
        name.erase(0, separator + 3);
    }
    return name;
}

void removeFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        std::cerr << "FAILED to remove file" << std::endl;
    }
}

}  // namespace

int CDrivesExplorerDoc::archive(const std::string& target, int revision) {
    const SaveNotesScope notes;
    const std::string projectName = fileName(m_documentPath.empty() ? target : m_documentPath);
    if (target.empty()) {
        return 0;
    }
    // The project file saved for the archive lies in a fresh folder of its
    // own in the run's folder, so no file of the work folder or of another
    // run (a document, the opened project) is overwritten or removed; the
    // file keeps the project's name, which the archive records. It goes on
    // every path, and with the run's folder should the run be killed; the
    // archive itself is replaced only once complete, so a failed archive
    // leaves a previous one as it was.
    std::string folder;
    if (runOldFormatWrite("Failed to archive into old format: ",
                          [&] { folder = CFileHelper::createTempDirectoryIn(GetRunDirectory()); }) != 1) {
        return 0;
    }
    const std::string projectFile = folder + "/" + projectName;
    struct RemoveProjectFile {
        const std::string& folder;
        const std::string& path;
        ~RemoveProjectFile() {
            removeFile(path);
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        }
    } removeProjectFile{folder, projectFile};
    m_revision = revision;
    // The project file and the archive write the same texts: each change is
    // said once.
    if (m_project) {
        m_project->folderTree.forgetSaidTexts();
    }
    struct MakingArchive {
        CFolderTree* tree;
        explicit MakingArchive(CFolderTree* making) : tree(making) {
            if (tree != nullptr) {
                tree->setMakingArchive(true);
            }
        }
        ~MakingArchive() {
            if (tree != nullptr) {
                tree->setMakingArchive(false);
            }
        }
    } makingArchive(m_project ? &m_project->folderTree : nullptr);
    if (save(projectFile) != 1 || archiveFromFile(*this, projectFile, target) != 1) {
        return 0;
    }
    // Written as asked all the same; a line of its own tells the user, past
    // the output a calling program parses.
    if (revision < FirstRevisionWithCountedTexts) {
        std::cerr << "An archive at revision " << revision << " does not open again here: it is read at revision "
                  << StatedRevision << ", and its project settings below revision " << FirstRevisionWithCountedTexts
                  << " are written in another form." << std::endl;
    }
    return 1;
}

void CDrivesExplorerDoc::restoreFileLinks(IFolder* folder) {
    if (folder == nullptr) {
        return;
    }
    if (auto* files = dynamic_cast<CFileFolder*>(folder)) {
        files->restoreLinks();
    }
    for (IFolder* child : folder->getSubfolders()) {
        restoreFileLinks(child);
    }
}

int archiveFromFile(CDrivesExplorerDoc& document, const std::string& projectFile, const std::string& archivePath) {
    return runOldFormatWrite("Failed to archive into old format: ",
                             [&] { buildArchive(document, projectFile, archivePath); });
}

void buildArchive(CDrivesExplorerDoc& document, const std::string& projectFile, const std::string& archivePath) {
    document.archivePath = archivePath;
    document.archivedDocuments.clear();
    if (projectFile.empty()) {
        throw std::runtime_error("IDS_PROJECT_MUST_SAVED_BEFORE_ARCHIVE");
    }
    CFolderTree& tree = document.getProject()->folderTree;
    std::shared_ptr<platform::LockBytes> lockBytes;
    bool linksReplaced = false;
    // The links in memory are put back however the archive ends.
    struct RestoreLinks {
        CFolderTree& tree;
        bool& replaced;
        ~RestoreLinks() {
            if (replaced) {
                CDrivesExplorerDoc::restoreFileLinks(tree.getRootFolder());
            }
        }
    } restoreLinks{tree, linksReplaced};
    std::shared_ptr<platform::Storage> root;
    try {
        CFileHelper::createMemoryStorage(lockBytes, root);
        CState version;
        version << ArchiveVersion << '\t';
        writeStream(*root, "ArchiveVersion", version.str());
        writeStream(*root, "Version", versionText(tree));
        auto documents = createStorage(*root, "Documents");
        writeStream(*root, "ProjectFile Name", fileName(projectFile));
        CUniqueName names;
        linksReplaced = true;
        storeLinkedDocuments(names, documents, tree.getRootFolder());
        auto treeStorage = createStorage(*root, "Tree Storage");
        document.saveDocStream(*root);
        struct ReadAt {
            CDrivesExplorerDoc& document;
            ~ReadAt() { document.setArchiveReadRevision(0); }
        } readAt{document};
        // Below the revision it opens from again, the archive keeps the
        // bytes of its own revision.
        if (document.getRevision() >= CDrivesExplorerDoc::FirstRevisionWithCountedTexts) {
            document.setArchiveReadRevision(StatedRevision);
        }
        tree.saveToStructuredStorage(treeStorage, tree.findProjectFolder(), 0);
    } catch (const std::exception& e) {
        std::cerr << "Failed to archive: " << e.what() << std::endl;
        throw;
    }
    try {
        CFileHelper::refuseBeyondReadLimits(archivePath, *root, "Split the project into smaller ones to archive it.");
        CFileHelper::saveMemoryStorage(archivePath, lockBytes);
    } catch (const std::exception& e) {
        std::cerr << "Failed to archive: " << e.what() << std::endl;
        throw std::runtime_error(std::string("IDS_ERROR_WHILE_ARCHIVING\n") + e.what());
    }
}

void storeLinkedDocuments(CUniqueName& names, const std::shared_ptr<platform::Storage>& documents, IFolder* folder) {
    if (folder == nullptr) {
        return;
    }
    if (auto* files = dynamic_cast<CFileFolder*>(folder)) {
        auto& archived = CDrivesExplorerDoc::getInstance()->archivedDocuments;
        const std::vector<std::string> links = files->getLinks();
        std::vector<std::optional<std::string>> inArchive(links.size());
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::string& path = links[i];
            if (files->runCopyGone(i)) {
                // The project's own document, not a file of the user's that
                // may be gone: the archive would lack it.
                throw std::runtime_error("The copy of a linked document in this run's folder has gone: " + path);
            }
            try {
                const std::string stored = files->documentName(i);
                const std::string name = stored.empty() ? fileName(path) : stored;
                std::string storageName;
                if (const auto found = archived.find(path); found != archived.end()) {
                    storageName = found->second;
                } else {
                    // The rule and the limit of a save; the document is read
                    // before its storage is made, so one left out leaves
                    // nothing of itself.
                    std::vector<std::uint8_t> bytes;
                    if (const std::string reason = files->readDocument(i, bytes); !reason.empty()) {
                        const std::string text = "linked document left out: " + reason;
                        converter::printLog({projectfile::NoDevice, projectfile::Event::FailedToSaveFolder,
                                             projectfile::Level::Warning, path, 0, 0, files->getName(), text});
                        throw std::runtime_error(text);
                    }
                    storageName = names.next();
                    storeDocument(*documents, storageName, name, bytes);
                    archived[path] = storageName;
                }
                inArchive[i] = "Documents\\" + storageName + "\\" + linkedName(name);
            } catch (const std::runtime_error& e) {
                std::cerr << "Failed to modify file links: " << e.what() << std::endl;
                std::cout << "ERROR COPYING FILE " << path << " LINK REMOVED." << std::endl;
            }
        }
        // Every link is replaced, so restoring brings all of them back, also
        // those left out of the archive. Back to front, so that removing a
        // link shifts only links already handled.
        for (std::size_t i = links.size(); i-- > 0;) {
            files->replaceLink(static_cast<unsigned>(i), inArchive[i].value_or(links[i]));
            if (!inArchive[i]) {
                files->removeLink(static_cast<unsigned>(i));
            }
        }
    }
    for (IFolder* child : folder->getSubfolders()) {
        storeLinkedDocuments(names, documents, child);
    }
}

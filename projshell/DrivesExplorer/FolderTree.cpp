/*
 * Keeps the folders of a project below one root and finds, creates, renames, searches and removes
 * them by path or pointer. Path operations go through findFolder, which throws rather than
 * returning null, so its callers use the result directly. Saving and reading start at the project
 * folder, the root's child of type 10, which must therefore exist before serialize or deserialize
 * is called.
 */
#include "projshell/DrivesExplorer/FolderTree.h"

#include <stdexcept>
#include <typeinfo>

#include "TLV/TLV_Array.h"
#include "common/Logger.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "platform/CaseFold.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/Persona/Persona.h"

namespace {

// The same number for which the folder factory makes a CProjectFolder.
constexpr int ProjectFolderType = 10;

[[noreturn]] void pathNotFound() { throw std::logic_error("Cannot find folder path specified."); }

}  // namespace

CFolderTree::CFolderTree() : m_root(std::make_unique<CGenericFolder>()) { m_root->setExpanded(true); }

// Defined here rather than in the header because destroying m_root needs the complete IFolder,
// which the header only declares.
CFolderTree::~CFolderTree() = default;

// Walks down one component at a time and takes the first child whose name matches. With a start
// folder named P, the path "\P\A\B" loses its first character, then "P\", and the loop looks for A
// below P and B below A. The path "\P" gives the start folder itself.
IFolder* CFolderTree::findFolder(const std::string& path, IFolder* start) {
    if (start == nullptr) {
        pathNotFound();
    }
    // The first character is dropped whatever it is, so a path must begin with its backslash or
    // the first name loses a letter.
    std::string rest = path.empty() ? path : path.substr(1);
    if (!rest.empty() && platform::asciiEqualsIgnoringCase(rest, start->getName())) {
        return start;
    }
    // The first component is removed without being compared with the start folder's name. A single
    // component that is not the start folder's name stays and is looked up among its children.
    if (const auto slash = rest.find('\\'); slash != std::string::npos) {
        rest.erase(0, slash + 1);
    }
    IFolder* current = start;
    for (;;) {
        // Without a further backslash, slash is npos and substr takes all that is left: this is
        // the last component.
        const auto slash = rest.find('\\');
        const std::string component = rest.substr(0, slash);
        IFolder* found = nullptr;
        for (IFolder* child : current->getSubfolders()) {
            if (platform::asciiEqualsIgnoringCase(child->getName(), component)) {
                found = child;
                break;
            }
        }
        if (found == nullptr) {
            pathNotFound();
        }
        if (slash == std::string::npos) {
            return found;
        }
        rest.erase(0, slash + 1);
        current = found;
    }
}

// Shared by both createFolder versions. The path names the parent, which must exist already; a
// wrong path throws before anything is created.
IFolder* CFolderTree::makeFolder(const std::string& path, int type, const std::string& name) {
    IFolder* folder = findFolder(path, m_root.get())->createSubfolder(type, name);
    if (auto* note = dynamic_cast<CScopeNoteFolder*>(folder)) {
        note->assignDefaultName();
    }
    return folder;
}

void CFolderTree::createFolder(const std::string& path, int type, const std::string& name) {
    makeFolder(path, type, name);
}

void CFolderTree::createFolder(const std::string& path, int type, const std::string& name, const CParameterGroup& group,
                               const std::string& baseName) {
    // The cast gives null for other kinds of folder, which are still created but take neither
    // group nor base name.
    if (auto* parameters = dynamic_cast<CParameterFolder*>(makeFolder(path, type, name))) {
        parameters->setParameterGroup(group);
        parameters->setBaseName(baseName);
    }
}

void CFolderTree::renameFolder(const std::string& path, const std::string& newName) {
    IFolder* folder = findFolder(path, m_root.get());
    folder->setName(newName);
    // The project folder stores its caption itself when renamed.
    if (typeid(*folder) == typeid(CProjectFolder)) {
        // Without a document context the folder alone is renamed. The typeid test matches
        // CProjectFolder exactly, so a class derived from it would not pass the caption on.
        if (IDocumentContext* context = documentContext()) {
            context->setProjectCaption(newName);
        }
    }
}

// Searches depth first and compares addresses only, so the folder looked for is never followed. A
// subtree contains its own root.
bool CFolderTree::containsFolder(const IFolder* folder, const IFolder* subtreeRoot) {
    if (folder == nullptr || subtreeRoot == nullptr) {
        return false;
    }
    if (folder == subtreeRoot) {
        return true;
    }
    for (const IFolder* child : subtreeRoot->getSubfolders()) {
        if (containsFolder(folder, child)) {
            return true;
        }
    }
    return false;
}

// Looks at the root's direct children only and takes the first of the right type.
IFolder* CFolderTree::findProjectFolder() const {
    for (IFolder* child : m_root->getSubfolders()) {
        if (child->getType() == ProjectFolderType) {
            return child;
        }
    }
    throw std::range_error("Project folder not found");
}

// Appends to the list without clearing it, each drive before the folders below it. The search goes
// on below a drive too.
void CFolderTree::collectDriveFolders(std::list<IFolder*>& folders, IFolder* subtreeRoot) const {
    if (subtreeRoot == nullptr) {
        return;
    }
    if (subtreeRoot->isProjectDriveFolder()) {
        folders.push_back(subtreeRoot);
    }
    for (IFolder* child : subtreeRoot->getSubfolders()) {
        collectDriveFolders(folders, child);
    }
}

// The parent carries out the removal, so a folder without one is refused in the same way as null.
void CFolderTree::destroyFolder(IFolder* folder) {
    if (folder == nullptr || folder->getParent() == nullptr) {
        throw std::runtime_error("IFolder::destroySubfolder >> subfolder not found");
    }
    folder->getParent()->destroySubfolder(folder);
}

tlv::RecordPtr CFolderTree::serialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto tree = std::make_shared<tlv::Record>(FOLDER_TREE_RECORD);
    auto array = std::make_shared<tlv::Array>(FOLDER_ARRAY);
    // Outside the try block, so a missing project folder throws without being reported as a failed
    // save.
    IFolder* project = findProjectFolder();
    try {
        array->push_back(project->serialize(writer));
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << "CFolderTree::serialize >> " << e.what();
        writer.reportStage(Stage::TreeSavingFailed, 0);
        writer.log(NoDevice, Event::FailedToSaveProjectTree, Level::Error);
        // Passes the original exception on once the failure has been logged and reported to the
        // writer.
        throw;
    }
    tree->setArray(array);
    return tree;
}

void CFolderTree::deserialize(projectfile::Reader& reader) {
    using namespace projectfile;
    // The file's personas are kept only until their drive folders claim them;
    // a failed read must not keep them for the rest of the process.
    struct ReleaseUnclaimed {
        // Runs on a normal return and on an exception alike; the object stands before the first
        // read so that a failure there is covered too.
        ~ReleaseUnclaimed() { IPersona::releaseUnclaimed(); }
    } release;
    auto array = reader.getFolderTree()->getSubArray(FOLDER_ARRAY);
    IFolder* project = findProjectFolder();
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        auto element = array->getRecord(i);
        // Checked before the element is read, so one of the wrong type changes nothing in the
        // project folder. Each element is read into that same folder, and an empty array leaves it
        // as it is.
        if (element->getUnsigned32(FOLDER_TYPE) != static_cast<std::uint32_t>(project->getType())) {
            reader.log(NoDevice, Event::InvalidProjectFolderType, Level::Error);
            throw std::runtime_error("Invalid folder type");
        }
        project->deserialize(reader, element);
    }
}

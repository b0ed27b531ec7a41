/*
 * Implements the tree of project folders: ownership of the children, paths and names, and the
 * recursive writing and reading of the TLV folder record. Each folder writes its common fields,
 * then its children, then the data of its own kind, and reading builds children through the
 * factory and lets each read its own element. A child that fails with a runtime error is logged
 * and left out while its siblings go on, unless the error abandons the save. The child list is
 * guarded by a recursive mutex, because methods that hold it call others that lock it again.
 */
#include "projshell/DrivesExplorer/Folder.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/Logger.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/RevisionMap.h"
#include "common/StringHelpers.h"
#include "platform/CaseFold.h"
#include "platform/Utf.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderFactory.h"

namespace {

int& folderNameCounter() {
    static int counter = 0;
    return counter;
}

IDocumentContext*& installedContext() {
    static IDocumentContext* context = nullptr;
    return context;
}

// Used by serialize: a child of type 30 is written up to revision 81 and passed over from 82 on.
constexpr int NoWriteFromRevision = 82;
constexpr int WrittenOnlyBelow82Type = 30;

}  // namespace

// The context is null until one is set, and it is not owned here: replacing it deletes nothing.
IDocumentContext* documentContext() noexcept { return installedContext(); }
void setDocumentContext(IDocumentContext* context) noexcept { installedContext() = context; }

// An exception leaving a destructor would end the program, so it is logged instead. The derived
// part is already gone at this point, so virtual calls reach the versions of IFolder, and getName,
// which is pure here, must not be called.
IFolder::~IFolder() {
    try {
        destroyAllSubfolders();
    } catch (const std::exception& e) {
        KV_LOG(KV::Log::INF) << "IFolder::~IFolder >> " << e.what();
    }
}

// From here on this folder deletes the child. A former parent is not told, so a child must be
// removed there first or two lists would own it. With children A, B, C and sibling A the order
// becomes A, child, B, C; a child already in the list throws and changes nothing.
void IFolder::addSubfolder(IFolder* child, IFolder* sibling) {
    std::lock_guard lock(m_mutex);
    if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) {
        throw std::runtime_error("IFolder::addSubfolder >> attempt to add subfolder twice");
    }
    auto at = std::find(m_children.begin(), m_children.end(), sibling);
    if (sibling == nullptr || at == m_children.end()) {
        m_children.push_back(child);
    } else {
        m_children.insert(at + 1, child);
    }
    child->setParent(this);
}

void IFolder::removeSubfolder(IFolder* child) {
    std::lock_guard lock(m_mutex);
    auto at = std::find(m_children.begin(), m_children.end(), child);
    if (at == m_children.end()) {
        throw std::runtime_error("IFolder::removeSubfolder >> subfolder not found");
    }
    m_children.erase(at);
    child->setParent(nullptr);
}

// Only an empty name is replaced by a generated one; a given name is not compared with those of
// the siblings. If the counter stands at 4 and a child is called "ids_new_folder5", the new folder
// takes number 6.
IFolder* IFolder::createSubfolder(int type, const std::string& name) {
    std::string chosen = name;
    if (chosen.empty()) {
        do {
            chosen = newFolderName();
        } while (hasSubfolderNamed(chosen));
    }
    IFolder* folder = CFolderFactory::createFolderOfType(static_cast<std::uint32_t>(type));
    // Until addSubfolder succeeds no parent owns the folder, so a failure has to delete it here.
    try {
        folder->setName(chosen);
        addSubfolder(folder, nullptr);
    } catch (...) {
        delete folder;
        throw;
    }
    return folder;
}

void IFolder::reportSkipped(int revision) {
    projectfile::LogEntry entry;
    entry.number = 0;
    entry.event = projectfile::Event::SkippingFolder;
    entry.level = projectfile::Level::Info;
    entry.secondText = getName();
    // Revisions before the first release and those of test builds have no
    // program version, yet their files are written: the line still names
    // the folder, with the version left empty.
    if (projectfile::isKnownRevision(revision)) {
        entry.thirdText = projectfile::getVersionOfRevision(revision);
    }
    converter::printLog(entry);
}

tlv::RecordPtr IFolder::serialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(FOLDER_RECORD);
    // The mapped type is what the file holds, so a folder of type 2 comes back as one of type 3.
    record->setUnsigned32(FOLDER_TYPE, static_cast<std::uint32_t>(mapNetworkType(getType())));
    record->setWString(FOLDER_NAME, StringToWString(getName()));
    record->setWString(FOLDER_PATH, StringToWString(getPath()));
    record->setUnsigned32(FOLDER_EXPANDED, m_expanded ? 1 : 0);
    auto array = std::make_shared<tlv::Array>(FOLDER_ARRAY);
    {
        std::lock_guard lock(m_mutex);
        for (IFolder* child : m_children) {
            if (child->getType() == WrittenOnlyBelow82Type &&
                writer.getRevision() >= static_cast<std::uint32_t>(NoWriteFromRevision)) {
                continue;
            }
            try {
                array->push_back(child->serialize(writer));
            } catch (const SaveAbandoned&) {
                throw;
            } catch (const FolderLeftOut& e) {
                KV_LOG(KV::Log::INF) << "IFolder::serialize >> " << child->getName() << ": " << e.what();
            } catch (const std::runtime_error& e) {
                KV_LOG(KV::Log::INF) << "IFolder::serialize >> " << e.what();
                // The child that failed, under its parent, and why.
                writer.log(NoDevice, Event::FailedToSaveFolder, Level::Warning, child->getName(), getName(),
                           e.what());
            }
        }
    }
    // A folder without written children gets no array at all, which deserialize tests for.
    if (array->size() > 0) {
        record->setArray(array);
    }
    // Runs after the children, so user files this folder adds are numbered behind theirs. A null
    // result means that the kind has nothing of its own to store.
    if (auto data = doFolderDataSerialize(writer)) {
        record->setSubRecord(data);
    }
    return record;
}

void IFolder::deserialize(projectfile::Reader& reader, tlv::RecordConstPtr record) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_RECORD) {
        if (reader.getHandler()) {
            reader.log(NoDevice, Event::InvalidFolderRecord, Level::Error, {}, 0, 0, getName(), {});
        }
        throw std::runtime_error("Invalid record type at IFolder::deserialize");
    }
    // The kind's data is read before the name, so the name in the record replaces one that the
    // data may have set.
    if (record->contains(FOLDER_DATA_RECORD)) {
        doFolderDataDeserialize(record->getSubRecord(FOLDER_DATA_RECORD), reader);
    }
    setName(WStringToString(record->getWString(FOLDER_NAME)));
    m_expanded = record->getUnsigned32(FOLDER_EXPANDED) != 0;
    if (!record->contains(FOLDER_ARRAY)) {
        return;
    }
    auto array = record->getSubArray(FOLDER_ARRAY);
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        auto element = array->getRecord(i);
        IFolder* child = CFolderFactory::createFolderOfType(element->getUnsigned32(FOLDER_TYPE));
        // Attached before it is read, so that getPath and findProjectDriveFolder already work
        // inside the child's own deserialize.
        addSubfolder(child, nullptr);
        try {
            child->deserialize(reader, element);
        } catch (const std::runtime_error& e) {
            KV_LOG(KV::Log::INF) << "IFolder::deserialize >> " << e.what();
            // Said as the old-format reader says it; the name from the
            // record, since a folder may fail before it takes its name.
            const std::string name =
                element->contains(FOLDER_NAME) ? WStringToString(element->getWString(FOLDER_NAME)) : child->getName();
            const std::string what =
                name.empty() ? "A folder of type " + std::to_string(child->getType()) + " below \"" +
                                   platform::printable(getPath()) + "\""
                             : "Folder \"" + platform::printable(getPath() + "\\" + name) + "\"";
            std::cerr << what << " is not loaded: " << projectfile::readErrorInWords(e) << std::endl;
            // Detached before the delete, so the list holds no dangling pointer; the loop then
            // goes on with the next element.
            removeSubfolder(child);
            delete child;
        }
    }
}

// Built anew on each call by walking up to the root: B below the root A gives "\A\B".
std::string IFolder::getPath() const {
    std::string path;
    for (const IFolder* folder = this; folder != nullptr; folder = folder->m_parent) {
        path = "\\" + folder->getName() + path;
    }
    return path;
}

// Callers can walk the copy while the list changes, but the pointers still belong to this folder
// and die with its children.
std::vector<IFolder*> IFolder::getSubfolders() const {
    std::lock_guard lock(m_mutex);
    return m_children;
}

void IFolder::destroySubfolder(IFolder* child) {
    std::lock_guard lock(m_mutex);
    if (std::find(m_children.begin(), m_children.end(), child) == m_children.end()) {
        throw std::runtime_error("IFolder::destroySubfolder >> subfolder not found");
    }
    // Locks the mutex a second time on this thread, which a mutex that is not recursive would not
    // survive.
    removeSubfolder(child);
    try {
        delete child;
    } catch (...) {
        KV_LOG(KV::Log::INF) << "IFolder::destroySubfolder >> subfolder delete failed";
    }
}

// Each child leaves the list before it is deleted, and its own destructor then clears the level
// below. The loop ends because removeSubfolder shortens the list, which an override has to do as
// well.
void IFolder::destroyAllSubfolders() {
    std::lock_guard lock(m_mutex);
    while (!m_children.empty()) {
        IFolder* last = m_children.back();
        removeSubfolder(last);
        delete last;
    }
}

bool IFolder::hasSubfolderNamed(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_children.begin(), m_children.end(),
                       [&](const IFolder* child) { return platform::asciiEqualsIgnoringCase(child->getName(), name); });
}

bool IFolder::hasSubfolders() const {
    std::lock_guard lock(m_mutex);
    return !m_children.empty();
}

// The search starts at the parent, so a project drive folder asking for itself gets the next one
// above it, or null.
IFolder* IFolder::findProjectDriveFolder() const {
    for (IFolder* folder = m_parent; folder != nullptr; folder = folder->m_parent) {
        if (folder->isProjectDriveFolder()) {
            return folder;
        }
    }
    return nullptr;
}

// A folder refreshes its own path before its children do, so those below find the new one.
void IFolder::refreshDrivePaths() {
    if (isProjectDriveFolder()) {
        refreshPath();
    }
    std::lock_guard lock(m_mutex);
    for (IFolder* child : m_children) {
        child->refreshDrivePaths();
    }
}

// Counts up before use, so the first name ends in 1. Numbers tried and rejected by createSubfolder
// are not given out again until a reset.
std::string IFolder::newFolderName() { return "IDS_NEW_FOLDER" + std::to_string(++folderNameCounter()); }

void IFolder::resetNewFolderNameCounter() { folderNameCounter() = 0; }

// The results 3, 9 and 5 map to themselves, so saving a folder that was read back leaves its type
// as it is.
int IFolder::mapNetworkType(int type) noexcept {
    switch (type) {
    case 2:
        return 3;
    case 8:
        return 9;
    case 13:
        return 5;
    default:
        return type;
    }
}

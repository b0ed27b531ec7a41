/*
 * Supplies the folder tests with a document, a progress handler that keeps what it is told, folder
 * kinds whose behaviour can be set, and builders for records, files and child folders. TestContext
 * registers itself process-wide when built and clears that registration when destroyed, so one may
 * live at a time and it must outlast the folders that use it. Records built here can go straight
 * into deserialize or through readBack, which saves them to a real file and opens a reader on it.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "testsupport/TestSupport.h"

namespace foldertest {

// Keeps entries and stages in the order they arrive. Both reportStage overloads store the stage
// alone and drop the numbers and text that come with it.
class RecordingHandler : public projectfile::ProgressHandler {
public:
    void log(const projectfile::LogEntry& entry) override { entries.push_back(entry); }
    void reportStage(projectfile::Stage stage, std::uint32_t, const std::string&) override { stages.push_back(stage); }
    void reportStage(projectfile::Stage stage, std::uint32_t) override { stages.push_back(stage); }
    std::string getText() override { return {}; }
    // Gives a default entry while nothing is recorded, because back() on an empty vector is
    // undefined.
    projectfile::LogEntry getLastLogEntry() override { return entries.empty() ? projectfile::LogEntry{} : entries.back(); }

    std::vector<projectfile::LogEntry> entries;
    std::vector<projectfile::Stage> stages;
};

// A document of our own while it lives; puts the process-wide folder state
// back to its start.
class TestContext : public IDocumentContext {
public:
    TestContext() {
        setDocumentContext(this);
        IFolder::resetNewFolderNameCounter();
    }
    ~TestContext() override {
        // The document pointer is process-wide; left set, it would point at a destroyed object
        // once this one is gone.
        setDocumentContext(nullptr);
        IFolder::resetNewFolderNameCounter();
    }
    int getRevision() const override { return revision; }
    CFolderTree* getFolderTree() override { return tree; }
    void setProjectCaption(const std::string& text) override { caption = text; }

    int revision = 88;
    // Stays null until a test points it at its tree, so code that asks the document for the tree
    // needs that assignment first.
    CFolderTree* tree = nullptr;
    std::string caption;
};

// A plain folder kind reporting any type number, with a data record or a
// failing writer when asked.
class TestFolder : public CGenericFolder {
public:
    explicit TestFolder(int type = 0, bool withData = false, bool failing = false)
        : m_type(type), m_withData(withData), m_failing(failing) {}
    int getType() const override { return m_type; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override {
        if (m_failing) {
            throw std::runtime_error("refused");
        }
        // A null record means there is no data: the folder is then written without a
        // FOLDER_DATA_RECORD element.
        return m_withData ? std::make_shared<tlv::Record>(projectfile::FOLDER_DATA_RECORD) : nullptr;
    }

private:
    int m_type;
    bool m_withData;
    bool m_failing;
};

// Stands in for a project drive folder: counts the group cursor steps.
class FakeDriveFolder : public CGenericFolder {
public:
    int getType() const override { return 9; }
    bool isProjectDriveFolder() const override { return true; }
    void takeNextPersonaGroup() override { ++groupSteps; }
    // Counts without calling the base class, so whatever CGenericFolder does on a refresh does not
    // happen for this folder.
    void refreshPath() override { ++pathRefreshes; }
    int groupSteps = 0;
    int pathRefreshes = 0;
};

// Without a child it builds one of the template type; with one, the type follows from the pointer.
// The name is set before the folder joins its parent, so the parent sees the final name when it is
// added. The tests do not delete the result, as it then belongs to the parent.
template <class Folder = CGenericFolder>
Folder* addChild(IFolder& parent, const std::string& name, Folder* child = nullptr) {
    if (child == nullptr) {
        child = new Folder();
    }
    child->setName(name);
    parent.addSubfolder(child, nullptr);
    return child;
}

// A FOLDER_RECORD written by hand.
inline tlv::RecordPtr folderRecord(std::uint32_t type, const std::wstring& name,
                                   const std::vector<tlv::RecordPtr>& children = {}) {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(FOLDER_RECORD);
    record->setUnsigned32(FOLDER_TYPE, type);
    record->setWString(FOLDER_NAME, name);
    record->setWString(FOLDER_PATH, L"\\" + name);
    record->setUnsigned32(FOLDER_EXPANDED, 1);
    // A folder without children gets no array element, which is the shape serialize writes too.
    if (!children.empty()) {
        auto array = std::make_shared<tlv::Array>(FOLDER_ARRAY);
        for (const auto& child : children) {
            array->push_back(child);
        }
        record->setArray(array);
    }
    return record;
}

// A project file holding the elements, read back.
inline std::unique_ptr<projectfile::Reader> readBack(const testing_support::TempFolder& folder,
                                                     const std::vector<tlv::TripletPtr>& elements,
                                                     projectfile::ProgressHandlerPtr handler,
                                                     std::uint32_t revision = 88) {
    // The writer gets no handler, so whatever the passed handler records comes from the reader.
    projectfile::Writer writer(revision, nullptr);
    for (const auto& element : elements) {
        writer.insert(element);
    }
    // The file name is fixed, so two calls with the same folder aim at the same file.
    const auto file = folder.path() / "tree.tsl";
    writer.save(file.wstring());
    return std::make_unique<projectfile::Reader>(file.wstring(), handler);
}

inline std::vector<std::string> namesOf(const IFolder& folder) {
    std::vector<std::string> names;
    for (const IFolder* child : folder.getSubfolders()) {
        names.push_back(child->getName());
    }
    return names;
}

}  // namespace foldertest

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/State.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderNameOrder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/Persona/Persona.h"

class IFolder;

namespace platform {
class Storage;
}  // namespace platform

namespace projectfile {
class Reader;
class Writer;
}  // namespace projectfile

// One project: the root captions, the settings that travel with it and its
// folder tree.
class CTesselProject {
public:
    virtual ~CTesselProject() = default;

    // Creates the project root when the tree has only the network root, else
    // renames it; renames the network root.
    void updateRootFolders();

    bool writeAllSetups = true;
    bool readAllSetups = true;
    bool readFactorySetup = false;
    std::uint32_t writeOption = 1;
    int ignoreLevelForRead = 0;
    int ignoreLevelForWrite = 0;
    std::string projectCaption;
    std::string oldText4;
    std::string oldText3;
    std::string oldText5;
    std::string networkCaption;
    CFolderTree folderTree;
};

class CTesselProjectOpLogic {
public:
    virtual ~CTesselProjectOpLogic() = default;
    // The super-root "root" with the network root and then the project root.
    void createRootFolders(CTesselProject& project);
};

// "Storage0", "Storage1", ... for the storages of an archive.
class CUniqueName {
public:
    virtual ~CUniqueName() = default;
    std::string next();

private:
    int m_counter = 0;
};

// The one project document of the process.
class CDrivesExplorerDoc : public IMemento, private IDocumentContext {
public:
    static constexpr int StartRevision = 88;
    static constexpr int StartSplitterPosition = 300;
    // From this revision the old document state writes its texts with their
    // length; below it each text ends at a TAB.
    static constexpr int FirstRevisionWithCountedTexts = 70;

    // Constructed on first use; installs itself as the folders' document.
    static CDrivesExplorerDoc* getInstance();
    // Drops the instance so the next getInstance starts afresh (tests).
    static void resetInstance();

    ~CDrivesExplorerDoc() override;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    virtual int newDocument();
    // Loads a project file of any revision into an empty project; 1 when it
    // was loaded. A relative path is made absolute first, and the current
    // folder becomes the file's folder. A failed load leaves an empty project.
    virtual int open(const std::string& path);
    // Saves at the document's revision, replacing the file only once the new
    // content is complete; 1 on success. A read-only file stays unchanged.
    virtual int save(const std::string& path);
    virtual void createDefaultRoots();

    // Saves the project at the revision together with its linked documents
    // into one old-format archive; 1 when it was written.
    int archive(const std::string& target, int revision);
    // Puts back the links the archive replaced, in the folder and below it.
    static void restoreFileLinks(IFolder* folder);

    // The stream "Doc" of an old project file's root storage: read with the
    // classic locale at the given revision (which becomes the document's), or
    // written at the document's revision. Storage errors and short writes are
    // std::runtime_error with a message key.
    void loadDocStream(int revision, platform::Storage& root);
    void saveDocStream(platform::Storage& root) const;

    // The document's part of a TLV project file: its settings, the folder
    // tree (whose drives enter their devices into the writer) and, with
    // technical data on, the drives' support records.
    void writeRecords(projectfile::Writer& writer) const;
    // Reads device support, settings (unless skipped), password, devices and
    // folder tree. False, after "Failed to deserialize: " and the reports of
    // a failed load, when any of them could not be read.
    bool readRecords(projectfile::Reader& reader, bool skipSettings, CFolderTree& tree);

    CTesselProject* getProject() const noexcept { return m_project.get(); }
    int getRevision() const override { return m_revision; }
    void setRevision(int revision) noexcept { m_revision = revision; }
    int getArchiveReadRevision() const override { return m_archiveReadRevision; }
    void setArchiveReadRevision(int revision) noexcept { m_archiveReadRevision = revision; }
    int getSplitterPosition() const noexcept { return m_splitterPosition; }
    void setSplitterPosition(int position) noexcept { m_splitterPosition = position; }
    bool isPasswordSet() const noexcept { return m_passwordSet; }
    // Never print or log it.
    const std::string& getProjectPassword() const noexcept { return m_projectPassword; }
    void setProjectPassword(const std::string& password);
    const std::string& getDocumentPath() const noexcept { return m_documentPath; }
    void setDocumentPath(const std::string& path) { m_documentPath = path; }
    bool storesTechnicalData() const noexcept { return m_technicalData; }
    void setStoresTechnicalData(bool on) noexcept { m_technicalData = on; }
    // Read by the parameter model when it writes unsigned values at revision
    // 76; nothing sets it.
    bool isUnsignedAt76() const noexcept { return m_unsignedAt76; }

    int motiqAskRead = 0;
    int motiqAskWrite = 0;
    bool motiqResetCard = false;
    bool motiqWriteSource = false;
    bool motiqHasIncludedPrograms = false;
    std::string archivePath;
    std::map<std::string, std::string> archivedDocuments;

    // The settings a project file carries, to be put back after a failed open.
    struct Settings {
        int revision;
        int splitterPosition;
        int motiqAskRead;
        int motiqAskWrite;
        bool motiqResetCard;
        bool motiqWriteSource;
        bool motiqHasIncludedPrograms;
        bool passwordSet;
        std::string projectPassword;
    };
    Settings saveSettings() const;
    void restoreSettings(const Settings& settings);
    // Drops the project and starts an empty one with the two root folders.
    void resetProject();
    // Prints, for each drive of the opened file that the project does not
    // hold (its support could not load here), that a save leaves it out.
    void reportDevicesNotSaved() const;

private:
    CDrivesExplorerDoc();
    void readSettingRecords(const projectfile::Reader& reader);
    CFolderTree* getFolderTree() override { return m_project ? &m_project->folderTree : nullptr; }
    void setProjectCaption(const std::string& caption) override;
    std::string getOpenedProjectPath() const override { return m_documentPath; }

    int m_revision = StartRevision;
    int m_archiveReadRevision = 0;
    std::unique_ptr<CTesselProject> m_project;
    int m_splitterPosition = StartSplitterPosition;
    std::string m_documentPath;
    bool m_passwordSet = false;
    std::string m_projectPassword;
    bool m_technicalData = false;
    bool m_unsignedAt76 = false;
    std::vector<IPersona::DeviceNotLoaded> m_devicesNotLoaded;
};

// True when the revision map has no program version for the revision.
bool isTestBuildRevision(int revision);


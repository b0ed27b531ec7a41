#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/State.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderTree.h"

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

    // The document's own records of a TLV project file.
    void writeRecords(projectfile::Writer& writer) const;
    void readRecords(const projectfile::Reader& reader);

    CTesselProject* getProject() const noexcept { return m_project.get(); }
    int getRevision() const override { return m_revision; }
    void setRevision(int revision) noexcept { m_revision = revision; }
    int getSplitterPosition() const noexcept { return m_splitterPosition; }
    void setSplitterPosition(int position) noexcept { m_splitterPosition = position; }
    bool isPasswordSet() const noexcept { return m_passwordSet; }
    // Never print or log it.
    const std::string& getProjectPassword() const noexcept { return m_projectPassword; }
    void setProjectPassword(const std::string& password);
    const std::string& getDocumentPath() const noexcept { return m_documentPath; }
    void setDocumentPath(const std::string& path) { m_documentPath = path; }
    bool storesTechnicalData() const noexcept { return m_technicalData; }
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

private:
    CDrivesExplorerDoc();
    CFolderTree* getFolderTree() override { return m_project ? &m_project->folderTree : nullptr; }
    void setProjectCaption(const std::string& caption) override;

    int m_revision = StartRevision;
    std::unique_ptr<CTesselProject> m_project;
    int m_splitterPosition = StartSplitterPosition;
    std::string m_documentPath;
    bool m_passwordSet = false;
    std::string m_projectPassword;
    bool m_technicalData = false;
    bool m_unsignedAt76 = false;
};

// Sets the document's revision and saves it there: 1 on success, 0 on
// failure.
int saveProjectAs(const std::string& path, CDrivesExplorerDoc& document, int revision);

// True when the revision map has no program version for the revision.
bool isTestBuildRevision(int revision);

// Natural order of folder names: dotted quads by their packed value (signed),
// "number;rest" names by their number, everything else case-insensitively.
int compareFolderNames(const std::string& a, const std::string& b);
bool lessFolderName(const IFolder* a, const IFolder* b);

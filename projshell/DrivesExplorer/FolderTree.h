#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <locale>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TLV/TLV_Record.h"
#include "parameters/ParameterGroup.h"
#include "projshell/Persona/WellspringDatabases.h"

class CState;
class IFolder;

namespace platform {
class Storage;
}  // namespace platform

namespace projectfile {
class Reader;
class Writer;
}  // namespace projectfile

// The folder hierarchy of one project under an invisible root folder. Paths
// are backslash-separated; the first component names the start folder and
// names compare without regard to ASCII case.
class CFolderTree {
public:
    CFolderTree();
    virtual ~CFolderTree();
    CFolderTree(const CFolderTree&) = delete;
    CFolderTree& operator=(const CFolderTree&) = delete;

    IFolder* getRootFolder() const noexcept { return m_root.get(); }
    // std::logic_error "Cannot find folder path specified." when the path
    // names no folder.
    static IFolder* findFolder(const std::string& path, IFolder* start);
    // A new folder below the one the path names. A parameter folder also
    // takes the group and the base name; other folders ignore them.
    void createFolder(const std::string& path, int type, const std::string& name);
    void createFolder(const std::string& path, int type, const std::string& name, const CParameterGroup& group,
                      const std::string& baseName);
    void renameFolder(const std::string& path, const std::string& newName);
    static bool containsFolder(const IFolder* folder, const IFolder* subtreeRoot);
    bool isInTree(const IFolder* folder) const { return containsFolder(folder, m_root.get()); }
    // std::range_error "Project folder not found" when the root has no child
    // of type 10.
    IFolder* findProjectFolder() const;
    void collectDriveFolders(std::list<IFolder*>& folders, IFolder* subtreeRoot) const;
    void collectDriveFolders(std::list<IFolder*>& folders) const { collectDriveFolders(folders, m_root.get()); }
    void destroyFolder(IFolder* folder);

    // Only the project folder's subtree is written.
    tlv::RecordPtr serialize(projectfile::Writer& writer) const;
    // Reads the file's tree into the existing project folder. The personas
    // the file's devices left registered are released on every way out.
    void deserialize(projectfile::Reader& reader);

    // ---- The old compound project file (revisions below 76) ----
    // Outcome of the last old-format save or read: 0 success, 1 refused,
    // 2 failed, with the error text that goes with it.
    int getStatus() const noexcept { return m_status; }
    const std::string& getErrorText() const noexcept { return m_errorText; }
    const std::string& getFilePath() const noexcept { return m_filePath; }
    bool carriesUpdate() const noexcept { return m_carriesUpdate; }

    // Writes the tree, the "Version" and the document's "Doc" stream to the
    // file path, gzip-compressed: 0, or -1 with the status set.
    int saveOldFormat();
    int saveOldFormatTo(const std::string& path);
    // Writes, skips or flattens the folder into the parent storage.
    // std::logic_error on a null storage or folder.
    void saveToStructuredStorage(std::shared_ptr<platform::Storage> parent, IFolder* folder, int index);
    void writeFolderStorage(std::shared_ptr<platform::Storage> parent, IFolder* folder, int index);
    // What getSaveReason gives for a folder that is written, skipped, or
    // whose children are written in its place; any other code is the reason
    // a drive is not written.
    static constexpr int WriteCode = -1;
    static constexpr int SkipCode = 0;
    static constexpr int FlattenCode = 5;
    static int getSaveReason(const IFolder* folder, int revision);
    // The old-format top folder: the project root folder.
    IFolder* findOldFormatTopFolder() const;

    // The old revisions hold Windows-1252 text: each text of the state that
    // the code page changed is said on standard error, with the folder it
    // belongs to (null: the project's settings), once from the last
    // forgetSaidTexts on. An old-format save starts afresh by itself.
    void sayChangedTexts(const CState& state, const IFolder* folder, int revision);
    void forgetSaidTexts() { m_saidTexts.clear(); }
    // While an archive is made: the archive carries the linked documents and
    // the drives' logs, so the saves it makes do not say they lose them.
    void setMakingArchive(bool making) noexcept { m_makingArchive = making; }
    bool isMakingArchive() const noexcept { return m_makingArchive; }

    // The "Version" stream's text at a revision, with a carried package.
    static std::string makeVersionText(int revision, bool passwordSet, const std::string& password,
                                       const std::vector<std::uint8_t>& package);

    // Reads the file at the path; status 1 throws std::logic_error and
    // status 2 std::runtime_error with the error text.
    void loadOldFormatFrom(const std::string& path);
    int loadOldFormat();
    bool checkRevision(int revision);
    // A test build's revision, whose files an open refuses ("Test-build
    // project") though a save writes them.
    static bool isRefusedTestBuildRevision(int revision);
    void replaceFolderFromStorage(IFolder* folder, std::shared_ptr<platform::Storage> treeStorage, int revision);
    // The folder read; the parent when the folder was dropped; null when a
    // nested project parameter folder without group was dropped.
    IFolder* loadFolderItem(std::shared_ptr<platform::Storage> storage, IFolder* parent, int revision);

    // A child storage of a folder storage and the index it stores.
    struct FolderStorageEntry {
        std::shared_ptr<platform::Storage> storage;
        std::int32_t index = 0;
    };
    static std::vector<FolderStorageEntry> listFolderStorages(platform::Storage& storage);
    void prescanTreeStorage(platform::Storage& treeStorage, int revision);
    void prescanFolderStorages(const std::vector<FolderStorageEntry>& entries, int revision);
    const std::vector<std::vector<std::string>>& getSupportDescriptions() const noexcept {
        return m_supportDescriptions;
    }

    // Repairs of a tree read from an old file, each over the whole tree.
    void checkDriveParameterFolders();
    void addNewDriveParameters();
    void ensureDriveAlarmFolders(int revision);
    void removeEmptyDriveParameterFolders();

    // ---- The drives' technical files ----
    struct TechnicalFileEntry {
        std::string sourcePath;
        std::string secondText;
        std::uint32_t version = 1;
        std::string text;
        std::uint32_t fileType = 0;
        // The bytes of a file made here rather than read from sourcePath.
        std::optional<std::vector<std::uint8_t>> contents;
    };
    // Packs the technical files of the drives written at the document's
    // revision into the compressed package "filesfromcustomer.upd" and gives
    // its bytes; false (and no bytes) when the document stores no technical
    // data or the package could not be made, which it says on standard
    // output. The package is made in memory: it writes no file.
    bool storeTechnicalFiles(std::vector<std::uint8_t>& package);
    void addMappingEntry(const DriveDatabaseRecord& record);
    void addTechnicalFile(const std::string& sourcePath, const std::string& secondText, std::uint32_t version,
                          const std::string& text, std::uint32_t fileType);
    bool markSearched(const std::string& kind, const std::string& folder);
    // Adds the version-mapping file, made of the mapping lines, to the
    // technical files when there are lines; false when it cannot be made.
    bool writeVersionMappingFile();
    const std::vector<DriveDatabaseRecord>& getMappingEntries() const noexcept { return m_mappingEntries; }
    const std::vector<TechnicalFileEntry>& getTechnicalFiles() const noexcept { return m_technicalFiles; }

private:
    IFolder* makeFolder(const std::string& path, int type, const std::string& name);
    void setFailure(int status, const std::string& text);
    // Log the failure, set the status and text; -1.
    int failWith(int status, const std::exception& e);
    int failUnknown(const std::string& text);
    void installFolderRead(IFolder* folder, IFolder* parent, std::size_t position);
    void sayNamesMadeAlike(const IFolder* folder, int revision);
    void sayLinksOnly(const IFolder* folder, int revision) const;
    void sayNameNotKept(const IFolder* folder, int revision);
    void sayOrderNotKept(const IFolder* folder, int revision);
    void takeArchivedDocuments(platform::Storage& root);

    std::vector<std::vector<std::string>> m_supportDescriptions;
    std::string m_filePath;
    std::unique_ptr<IFolder> m_root;
    int m_status = 0;
    std::string m_errorText;
    std::vector<DriveDatabaseRecord> m_mappingEntries;
    std::vector<TechnicalFileEntry> m_technicalFiles;
    std::vector<std::pair<std::string, std::string>> m_searchedFolders;
    bool m_carriesUpdate = false;
    std::set<std::string> m_saidTexts;
    bool m_makingArchive = false;
};

// The code of a technical file from its series and extension (".LNG",
// ".PUD", ".DLL", any case); 0 for any other.
std::uint32_t getTechnicalFileType(const std::string& series, const std::string& extension);
void writeUpdUnsigned32(std::vector<std::uint8_t>& buffer, std::uint32_t value);
void writeUpdString(std::vector<std::uint8_t>& buffer, const std::string& text);
void writeUpdBytes(std::vector<std::uint8_t>& buffer, const std::vector<std::uint8_t>& bytes);
// Stages the carried update package (its compressed bytes); what it gives
// installs the staged files through the local service, to be called once
// the open has succeeded: dropped, nothing is installed. A failure is said
// on standard error, never thrown; then what it gives does nothing.
std::function<void()> stageCarriedUpdate(const std::vector<std::uint8_t>& package);

#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TLV/TLV_Record.h"
#include "common/State.h"

class CParameter;
class IPersona;

namespace device {
class ParameterGroup;
}  // namespace device

namespace platform {
class Storage;
}  // namespace platform

namespace projectfile {
class Reader;
class Writer;
}  // namespace projectfile

// A folder's set of lock names. The one lock the system uses is the expand
// lock of a password-protected drive.
class CFolderLockStatus {
public:
    static constexpr const char* ExpandLock = "FolderExpandLock";
    virtual ~CFolderLockStatus() = default;
    void setExpandLock() { m_locks.insert(ExpandLock); }
    bool isExpandLocked() const { return m_locks.count(ExpandLock) != 0; }

private:
    std::set<std::string> m_locks;
};

// A failure of one folder that fails the whole save instead of costing that
// folder alone: the file would lack what the project holds.
class SaveAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A folder the revision cannot hold, left out after saying so itself: its
// parent has nothing to add, since nothing failed.
class FolderLeftOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The base of every folder of the project tree. A folder owns its children
// and writes and reads the record part common to every kind; what a kind
// stores beyond that goes into its folder data record.
class IFolder : public IMemento {
public:
    IFolder() = default;
    IFolder(const IFolder&) = delete;
    IFolder& operator=(const IFolder&) = delete;
    ~IFolder() override;

    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void setParent(IFolder* parent) { m_parent = parent; }
    // Inserts the child after the sibling, or last when the sibling is null
    // or not a child.
    virtual void addSubfolder(IFolder* child, IFolder* sibling);
    // Detaches the child; the caller owns it from then on.
    virtual void removeSubfolder(IFolder* child);
    virtual IFolder* createSubfolder(int type, const std::string& name);
    virtual int getType() const = 0;
    virtual bool isSupportedInRevision(int /*revision*/) const { return true; }
    virtual void reportSkipped(int revision);
    // The name the folder comes back with from the old format, whose state
    // keeps no name of its own for it; empty when the state keeps its name.
    virtual std::string nameFromOldState() const { return {}; }
    virtual tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const = 0;
    virtual void doFolderDataDeserialize(tlv::RecordConstPtr /*record*/, projectfile::Reader& /*reader*/) {}

    // Hooks for the project drive folder, whose class lives above the plain
    // folders: whether this is exactly a project drive folder, the step of its
    // persona's group cursor, and the refresh of the path it passes on.
    virtual bool isProjectDriveFolder() const { return false; }
    virtual void takeNextPersonaGroup() {}
    virtual void refreshPath() {}
    // A drive folder answers with its persona and its parameters (null when
    // the number is unknown); the folders below a drive, such as the alarm
    // folder and the scope channels' aliases, reach them through these.
    virtual IPersona* getDrivePersona() const { return nullptr; }
    virtual CParameter* findDriveParameter(int /*parameterNumber*/) const { return nullptr; }
    // A drive folder's path changed from the old to the new one: a scope
    // folder moves what it refers to below that drive.
    virtual void replaceDrivePath(const std::string& /*oldPath*/, const std::string& /*newPath*/) {}

    // What the old compound project file asks of the drive, parameter and
    // password-protected folders; the defaults are those of every other
    // folder. A drive folder reports why it is not written, answers its
    // option tests, reads its support description from an old state text and
    // runs the repairs of a tree read from an old file.
    virtual void reportDeviceSkipped(int /*revision*/, int /*reason*/) const {}
    virtual bool hasPlx804Option() const { return false; }
    virtual bool hasPlx806Option() const { return false; }
    virtual std::vector<std::string> readSupportDescription(CState& /*state*/, std::locale /*locale*/,
                                                            int /*revision*/) {
        return {};
    }
    virtual void checkParameterFolders() {}
    virtual void addNewParametersToFolders() {}
    virtual void ensureAlarmFolder() {}
    virtual void removeEmptyParameterFolders(IFolder* /*folder*/) {}
    virtual void createAllParameters(int /*folderType*/, const std::string& /*name*/) {}
    // A parameter folder's group; null for every other folder.
    virtual std::shared_ptr<device::ParameterGroup> getAttachedGroup() const { return nullptr; }
    // A password-protected folder's own compound storage; null otherwise.
    virtual std::shared_ptr<platform::Storage> getOwnStorage() const { return nullptr; }

    tlv::RecordPtr serialize(projectfile::Writer& writer) const;
    void deserialize(projectfile::Reader& reader, tlv::RecordConstPtr record);

    std::string getPath() const;
    IFolder* getParent() const noexcept { return m_parent; }
    // A copy of the child list, in display order.
    std::vector<IFolder*> getSubfolders() const;
    void destroySubfolder(IFolder* child);
    void destroyAllSubfolders();
    bool hasSubfolderNamed(const std::string& name) const;
    bool hasSubfolders() const;
    IFolder* findProjectDriveFolder() const;
    // Lets every project drive folder of this subtree refresh its path.
    void refreshDrivePaths();

    bool isExpanded() const noexcept { return m_expanded; }
    void setExpanded(bool expanded) noexcept { m_expanded = expanded; }
    CFolderLockStatus& lockStatus() noexcept { return m_lockStatus; }
    const CFolderLockStatus& lockStatus() const noexcept { return m_lockStatus; }
    std::string getPassword() const { return m_password; }
    void setPassword(const std::string& password) { m_password = password; }

    // "IDS_NEW_FOLDER" and the next number of the process-wide counter.
    static std::string newFolderName();
    // Back to the counter's start-up state (tests).
    static void resetNewFolderNameCounter();
    static int mapNetworkType(int type) noexcept;

protected:
    bool m_expanded = false;

private:
    CFolderLockStatus m_lockStatus;
    IFolder* m_parent = nullptr;
    mutable std::recursive_mutex m_mutex;
    std::vector<IFolder*> m_children;
    std::string m_password;
};

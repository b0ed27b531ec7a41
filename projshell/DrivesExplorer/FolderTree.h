#pragma once

#include <list>
#include <memory>
#include <string>

#include "TLV/TLV_Record.h"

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
    void createFolder(const std::string& path, int type, const std::string& name);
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

    // The old compound project file. The savers return 0, or -1 with the
    // error text set; the loader throws std::logic_error (refused) or
    // std::runtime_error (failed) with the error text.
    int saveOldFormat();
    int saveOldFormatTo(const std::string& path);
    void saveToStructuredStorage(std::shared_ptr<platform::Storage> parent, IFolder* folder, int index);
    void loadOldFormatFrom(const std::string& path);
    const std::string& getErrorText() const;
    // True when "filesfromcustomer.upd" was written into the work folder.
    bool storeTechnicalFiles();

private:
    std::unique_ptr<IFolder> m_root;
};

#pragma once

#include <map>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/Folder.h"

// A folder of links to user documents (type 4). The archive points each link
// at the document's copy inside the archive and puts the links back after.
class CFileFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override;
    void setName(const std::string& name) override;
    int getType() const override;
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // The linked documents' paths, in order.
    const std::vector<std::string>& getLinks() const;
    // Keeps link i for restoreLinks and sets it to the new path.
    void replaceLink(unsigned index, const std::string& newPath);
    void removeLink(unsigned index);
    // The links become the kept ones, in index order.
    void restoreLinks();

private:
    std::string m_name;
    std::vector<std::string> m_links;
    std::map<unsigned, std::string> m_savedLinks;
};

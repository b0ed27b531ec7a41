// Stand-ins for operations that are built on other branches; this file goes
// once they are merged.
#include <stdexcept>

#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/Persona/WellspringPersona.h"

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("not built yet"); }
}  // namespace

int CFolderTree::saveOldFormat() { notBuilt(); }
int CFolderTree::saveOldFormatTo(const std::string&) { notBuilt(); }
void CFolderTree::saveToStructuredStorage(std::shared_ptr<platform::Storage>, IFolder*, int) { notBuilt(); }
void CFolderTree::loadOldFormatFrom(const std::string&) { notBuilt(); }
const std::string& CFolderTree::getErrorText() const { notBuilt(); }
bool CFolderTree::storeTechnicalFiles() { notBuilt(); }

void CWellspringPersona::deserializeSupport(tlv::RecordConstPtr) { notBuilt(); }

void CFileFolder::getState(CState&, std::locale, int, const CParameter*) const { notBuilt(); }
void CFileFolder::setState(CState&, std::locale, int, CParameter*) { notBuilt(); }
std::string CFileFolder::getName() const { notBuilt(); }
void CFileFolder::setName(const std::string&) { notBuilt(); }
int CFileFolder::getType() const { notBuilt(); }
tlv::RecordPtr CFileFolder::doFolderDataSerialize(projectfile::Writer&) const { notBuilt(); }
void CFileFolder::doFolderDataDeserialize(tlv::RecordConstPtr, projectfile::Reader&) { notBuilt(); }
const std::vector<std::string>& CFileFolder::getLinks() const { notBuilt(); }
void CFileFolder::replaceLink(unsigned, const std::string&) { notBuilt(); }
void CFileFolder::removeLink(unsigned) { notBuilt(); }
void CFileFolder::restoreLinks() { notBuilt(); }

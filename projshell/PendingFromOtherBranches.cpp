// Stand-ins for operations that are built on other branches; this file goes
// once they are merged.
#include <stdexcept>

#include "projshell/DrivesExplorer/FolderTree.h"

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("not built yet"); }
}  // namespace

int CFolderTree::saveOldFormat() { notBuilt(); }
int CFolderTree::saveOldFormatTo(const std::string&) { notBuilt(); }
void CFolderTree::saveToStructuredStorage(std::shared_ptr<platform::Storage>, IFolder*, int) { notBuilt(); }
void CFolderTree::loadOldFormatFrom(const std::string&) { notBuilt(); }
const std::string& CFolderTree::getErrorText() const { notBuilt(); }
bool CFolderTree::storeTechnicalFiles() { notBuilt(); }

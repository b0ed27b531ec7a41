#include <stdexcept>

#include "projshell/DrivesExplorerDoc.h"

// Stand-ins until opening, saving and archiving land; they fail loudly so
// nothing can mistake them for the real operations.

int CDrivesExplorerDoc::open(const std::string&) {
    throw std::logic_error("CDrivesExplorerDoc::open is not available in this build");
}

int CDrivesExplorerDoc::save(const std::string&) {
    throw std::logic_error("CDrivesExplorerDoc::save is not available in this build");
}

void CDrivesExplorerDoc::restoreFileLinks(IFolder*) {
    throw std::logic_error("CDrivesExplorerDoc::restoreFileLinks is not available in this build");
}

int CDrivesExplorerDoc::archive(const std::string&, int) {
    throw std::logic_error("CDrivesExplorerDoc::archive is not available in this build");
}

int saveProjectAs(const std::string&, CDrivesExplorerDoc&, int) {
    throw std::logic_error("saveProjectAs is not available in this build");
}

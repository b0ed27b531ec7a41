/*
 * Reads and writes the state texts of the plain, network and project folders, which share one
 * layout. Two helpers do the work for them, except that the project folder reads its own fields so
 * that it can pass its name on as the project caption. Renaming a folder stores the name first and
 * then calls refreshDrivePaths(), while reading a state sets the name without that refresh.
 */
#include "projshell/DrivesExplorer/PlainFolders.h"

#include <limits>

#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FolderFactory.h"

// The maximum count lifts the length limit, so only a TAB or the end of the text stops the
// skipping. With no TAB the reads that follow find nothing.
void skipClassName(CState& state) { state.ignore(std::numeric_limits<std::streamsize>::max(), '\t'); }

namespace {

// Class name, name as a length-prefixed text, expanded flag.
void writeNamedState(CState& state, const std::locale& locale, const char* className, const std::string& name,
                     bool expanded) {
    state.imbue(locale);
    state << className << '\t';
    state.writeCString(name);
    state << (expanded ? 1 : 0) << '\t';
}

void readNamedState(CState& state, const std::locale& locale, std::string& name, bool& expanded) {
    state.imbue(locale);
    skipClassName(state);
    state.readCString(name);
    int flag = 0;
    // When the text ends before the flag, the folder keeps the expanded state it had.
    if (state >> flag) {
        expanded = flag != 0;
    }
}

}  // namespace

void CGenericFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    writeNamedState(state, locale, "CGenericFolder", m_name, m_expanded);
}

void CGenericFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    readNamedState(state, locale, m_name, m_expanded);
}

void CGenericFolder::setName(const std::string& name) {
    m_name = name;
    refreshDrivePaths();
}

void CNetworkFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    writeNamedState(state, locale, "CNetworkFolder", m_name, m_expanded);
}

void CNetworkFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    readNamedState(state, locale, m_name, m_expanded);
}

void CNetworkFolder::setName(const std::string& name) {
    m_name = name;
    refreshDrivePaths();
}

IFolder* CNetworkFolder::createSubfolder(int type, const std::string& name) {
    IFolder* folder = CFolderFactory::createFolderOfType(static_cast<std::uint32_t>(type));
    // Until addSubfolder() has succeeded the new folder belongs to this function, so a throw from
    // it or from setName() must delete the folder before going on to the caller.
    try {
        folder->setName(name);
        addSubfolder(folder, nullptr);
    } catch (...) {
        delete folder;
        throw;
    }
    return folder;
}

void CProjectFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    writeNamedState(state, locale, "CProjectFolder", m_name, m_expanded);
}

void CProjectFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    skipClassName(state);
    state.readCString(m_name);
    // Without a document context just the folder's own name changes.
    if (IDocumentContext* context = documentContext()) {
        context->setProjectCaption(m_name);
    }
    int flag = 0;
    if (state >> flag) {
        m_expanded = flag != 0;
    }
}

void CProjectFolder::setName(const std::string& name) {
    m_name = name;
    if (IDocumentContext* context = documentContext()) {
        context->setProjectCaption(m_name);
    }
    refreshDrivePaths();
}

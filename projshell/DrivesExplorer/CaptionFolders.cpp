/*
 * Writes and reads the tab-separated old state of the caption and list folders. Both readers skip
 * the leading class name, set the folder's name and then read the expanded flag, so getState and
 * setState must keep the same field order.
 */
#include "projshell/DrivesExplorer/CaptionFolders.h"

#include "projshell/DrivesExplorer/PlainFolders.h"

std::map<std::int32_t, std::string>& ExtDataNames() {
    static std::map<std::int32_t, std::string> names;
    return names;
}

void resetExtDataNames() { ExtDataNames().clear(); }

CExtTesselFolder::CExtTesselFolder() {
    if (ExtDataNames().empty()) {
        ExtDataNames()[0] = "SENSORLESS_PUMPDATA";
    }
}

namespace {

void readFlag(CState& state, bool& expanded) {
    int flag = 0;
    // When the extraction fails, the expanded flag keeps its earlier value.
    if (state >> flag) {
        expanded = flag != 0;
    }
}

}  // namespace

void CCaptionFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    if (revision < writesFromRevision()) {
        return;
    }
    state.imbue(locale);
    state << className() << '\t' << (m_expanded ? 1 : 0) << '\t';
}

void CCaptionFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    // A DSUFolder at revision 75 stops here, as its limit is 76: it consumes no text and its name
    // stays unset.
    if (revision < readsFromRevision()) {
        return;
    }
    state.imbue(locale);
    skipClassName(state);
    setName(caption());
    readFlag(state, m_expanded);
}

void CListFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state << "CListFolder" << '\t';
    state.writeCString(getName());
    state << (m_expanded ? 1 : 0) << '\t';
}

void CListFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    skipClassName(state);
    std::string name;
    state.readCString(name);
    setName(name);
    readFlag(state, m_expanded);
    // Without a project drive folder, no group is consumed.
    if (IFolder* drive = findProjectDriveFolder()) {
        drive->takeNextPersonaGroup();
    }
}

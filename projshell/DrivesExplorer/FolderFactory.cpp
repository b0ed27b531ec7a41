/*
 * Creates new folder objects from a kind given either as a type number or as a class name inside a
 * text. Both ways end in a plain function pointer that makes one folder class, so nothing is
 * constructed until the kind is known. Numbers go through a switch and texts through an ordered
 * table; the two are separate, so a new folder class needs an entry in each to be reachable both
 * ways. An unknown kind throws, so a caller never gets null.
 */
#include "projshell/DrivesExplorer/FolderFactory.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "projshell/DrivesExplorer/AlarmFolder.h"
#include "projshell/DrivesExplorer/CaptionFolders.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/FlashFiles.h"
#include "projshell/DrivesExplorer/MotiqFolders.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/DrivesExplorer/SmallFolders.h"

namespace {

using Maker = IFolder* (*)();

// Gives each folder class a maker of the same signature, so that the switch and the table can hold
// plain pointers to it. The return compiles only for classes that convert to IFolder.
template <class Folder>
IFolder* make() {
    return new Folder();
}

// Numbers that name no folder class have no maker.
Maker makerOfType(std::uint32_t type) {
    // The gaps in the numbering, such as 1, 2, 8, 16 and 33, reach the default and give null,
    // which createFolderOfType turns into its exception.
    switch (type) {
    case 0:
        return &make<CGenericFolder>;
    case 3:
        return &make<CProjectParameterFolder>;
    case 4:
        return &make<CFileFolder>;
    case 5:
        return &make<CProjectMotiqFolder>;
    case 6:
        return &make<CMotiqConfigurationFolder>;
    case 7:
        return &make<CMotiqProgramFolder>;
    case 9:
        return &make<CProjectDriveFolder>;
    case 10:
        return &make<CProjectFolder>;
    // By number this stays a network folder, while the same class name in the table below makes a
    // project folder.
    case 11:
        return &make<CNetworkFolder>;
    case 12:
        return &make<CCustomParameterFolder>;
    case 13:
        return &make<CNetworkMotiqFolder>;
    case 14:
        return &make<CScopeFolder>;
    case 15:
        return &make<CAlarmFolder>;
    case 17:
        return &make<CFlashFileFolder>;
    case 18:
        return &make<CRflptFolder>;
    case 19:
        return &make<CCFFolder>;
    case 20:
        return &make<CDTFolder>;
    case 21:
        return &make<CPMFolder>;
    case 22:
        return &make<CTBFolder>;
    case 23:
        return &make<CWDFolder>;
    case 24:
        return &make<CListFolder>;
    case 25:
        return &make<CMyPersonalFolder>;
    case 26:
        return &make<CCascadeControllerFolder>;
    case 27:
        return &make<CPasswordProtectedFolder>;
    case 28:
        return &make<CSensorlessFolder>;
    case 29:
        return &make<CSafeFolder>;
    case 30:
        return &make<DSUFolder>;
    case 31:
        return &make<CVKNFolder>;
    case 32:
        return &make<CScopeNoteFolder>;
    case 34:
        return &make<CJ900FlashFileFolder>;
    default:
        return nullptr;
    }
}

// Searched in this order; the first name found in the text decides.
const std::array<std::pair<const char*, Maker>, 30>& classNames() {
    // Built once, on the first call, so the returned reference stays valid afterwards. The array
    // size must equal the number of entries: were it larger, the last pairs would hold null names
    // and the search would pass a null pointer to find.
    static const std::array<std::pair<const char*, Maker>, 30> names{{
        {"CGenericFolder", &make<CGenericFolder>},
        {"CProjectParameterFolder", &make<CProjectParameterFolder>},
        {"CFileFolder", &make<CFileFolder>},
        {"CProjectMotiqFolder", &make<CProjectMotiqFolder>},
        {"CMotiqProgramFolder", &make<CMotiqProgramFolder>},
        {"CMotiqConfigurationFolder", &make<CMotiqConfigurationFolder>},
        {"CProjectDriveFolder", &make<CProjectDriveFolder>},
        {"CProjectFolder", &make<CProjectFolder>},
        // An old file's network root is rebuilt as a project folder.
        {"CNetworkFolder", &make<CProjectFolder>},
        {"CCustomParameterFolder", &make<CCustomParameterFolder>},
        {"CNetworkMotiqFolder", &make<CNetworkMotiqFolder>},
        {"CAlarmFolder", &make<CAlarmFolder>},
        {"CScopeFolder", &make<CScopeFolder>},
        {"CFlashFileFolder", &make<CFlashFileFolder>},
        {"CJ900FlashFileFolder", &make<CJ900FlashFileFolder>},
        {"CRflptFolder", &make<CRflptFolder>},
        {"CCFFolder", &make<CCFFolder>},
        {"CDTFolder", &make<CDTFolder>},
        {"CPMFolder", &make<CPMFolder>},
        {"CTBFolder", &make<CTBFolder>},
        {"CWDFolder", &make<CWDFolder>},
        {"CListFolder", &make<CListFolder>},
        {"CMyPersonalFolder", &make<CMyPersonalFolder>},
        {"CCascadeControllerFolder", &make<CCascadeControllerFolder>},
        {"CPasswordProtectedFolder", &make<CPasswordProtectedFolder>},
        {"CSensorlessFolder", &make<CSensorlessFolder>},
        {"CSafeFolder", &make<CSafeFolder>},
        {"DSUFolder", &make<DSUFolder>},
        {"CVKNFolder", &make<CVKNFolder>},
        {"CScopeNoteFolder", &make<CScopeNoteFolder>},
    }};
    return names;
}

}  // namespace

// The null check comes before the call through the pointer, so a bad number throws with nothing
// allocated: 10 gives a CProjectFolder, 8 throws.
IFolder* CFolderFactory::createFolderOfType(std::uint32_t type) {
    Maker maker = makerOfType(type);
    if (maker == nullptr) {
        throw std::runtime_error("invalid folder type");
    }
    return maker();
}

// Looks for each table name anywhere in the text, case-sensitively, so the order of the table
// decides and not the position in the text. A text holding both CNetworkMotiqFolder and
// CMotiqProgramFolder gives a CMotiqProgramFolder, whose entry stands earlier. An empty text
// matches no name and throws.
IFolder* CFolderFactory::createFolder(const std::string& className) {
    for (const auto& [name, maker] : classNames()) {
        if (className.find(name) != std::string::npos) {
            return maker();
        }
    }
    // std::out_of_range is a std::logic_error, so a handler for the std::runtime_error of
    // createFolderOfType does not catch it.
    throw std::out_of_range("CFolderFactory::createFolder -- invalid folder type specified");
}

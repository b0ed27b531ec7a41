/*
 * Computes the shared root folder of the installed databases, builds server ProgIDs and gives the
 * handlers of both layouts one common sort order. The isLess methods first compare the kind
 * through kindOrder and only then the fields, so handlers of different layouts can be sorted
 * together.
 */
#include "projshell/Persona/DatabaseVersionHandler.h"

#include <mutex>

#include "common/Directories.h"
#include "common/ProductProfile.h"

namespace {

std::mutex g_rootMutex;
std::string g_root;


}  // namespace

const std::string& CAbstractDatabaseVersionHandler::getRootDirectory() {
    // The lock covers the first computation and a reset. The returned reference is used after it
    // is released, so a reset must not run while a caller still reads it.
    std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) {
        g_root = GetCompanyCommonFilesDirectory() + "/" + GetProductProfile().sharedDatabaseFolder;
    }
    return g_root;
}

void CAbstractDatabaseVersionHandler::resetRootDirectoryForTests() {
    std::lock_guard lock(g_rootMutex);
    g_root.clear();
}

std::string CAbstractDatabaseVersionHandler::makeProgID(const std::string& name, const CWellspringDriveVersion& version) {
    // Dashes are dropped from the name only: "AB-12" gives "ParameterDLL.AB12." followed by the
    // version.
    std::string plain;
    for (const char c : name) {
        if (c != '-') {
            plain += c;
        }
    }
    return "ParameterDLL." + plain + "." + version.toString4CharNotation();
}

int CAbstractDatabaseVersionHandler::kindOrder(const CAbstractDatabaseVersionHandler& other) const {
    // Whatever is not the first layout counts as the second. A third layout would need its own
    // case here, because isLess casts on the strength of a 0.
    const bool mineV1 = dynamic_cast<const CDatabaseVersionHandlerV1*>(this) != nullptr;
    const bool otherV1 = dynamic_cast<const CDatabaseVersionHandlerV1*>(&other) != nullptr;
    if (mineV1 == otherV1) {
        return 0;
    }
    return mineV1 ? -1 : 1;
}

bool CDatabaseVersionHandlerV1::isLess(const CAbstractDatabaseVersionHandler& other) const {
    if (const int kind = kindOrder(other)) {
        return kind < 0;
    }
    // The static_cast is valid because kindOrder gave 0, so both are of the first layout.
    const auto& o = static_cast<const CDatabaseVersionHandlerV1&>(other);
    if (m_series != o.m_series) {
        return m_series < o.m_series;
    }
    return m_version < o.m_version;
}

bool CDatabaseVersionHandlerV2::isLess(const CAbstractDatabaseVersionHandler& other) const {
    if (const int kind = kindOrder(other)) {
        return kind < 0;
    }
    const auto& o = static_cast<const CDatabaseVersionHandlerV2&>(other);
    if (m_baseDrive != o.m_baseDrive) {
        return m_baseDrive < o.m_baseDrive;
    }
    if (m_version != o.m_version) {
        return m_version < o.m_version;
    }
    if (m_languageFolder != o.m_languageFolder) {
        return m_languageFolder < o.m_languageFolder;
    }
    // Reached only when base drive, version and language folder are equal, so handlers that differ
    // in the PUD folder alone stay distinct.
    return m_pudFolder < o.m_pudFolder;
}

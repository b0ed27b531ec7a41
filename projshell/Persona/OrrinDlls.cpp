/*
 * Finds and loads the table libraries of a legacy drive, singly or as a set that is either
 * complete or empty, so a caller never works with part of a set.
 */
#include "projshell/Persona/OrrinDlls.h"

#include "common/Directories.h"

std::filesystem::path orrinDllFolder() { return std::filesystem::path(GetProgramDirectory()) / "OrrinDlls"; }

OrrinModule loadOrrinDll(const std::string& name) {
    std::string file = name;
    if (file.find('.') == std::string::npos) {
        file += ".dll";
    }
    const auto path = platform::findFileIgnoringCase(orrinDllFolder(), file);
    return path ? platform::PeDataLibrary::load(*path) : nullptr;
}

std::vector<OrrinModule> loadOrrinDllSet(const OrrinDllSetNames& names) {
    if (names.driveDll.empty()) {
        return {};
    }
    std::vector<OrrinModule> set;
    auto add = [&set](const std::string& name) {
        OrrinModule module = loadOrrinDll(name);
        // One failure gives up the whole set; clearing it drops the pointers to the libraries
        // loaded so far.
        if (!module) {
            set.clear();
            return false;
        }
        set.push_back(std::move(module));
        return true;
    };
    if (!add(names.driveDll)) {
        return {};
    }
    // An option flagged as present but without a library name is skipped, not counted as a
    // failure.
    if (names.hasApplicationOptionDll && !names.applicationOptionDll.empty() && !add(names.applicationOptionDll)) {
        return {};
    }
    if (names.hasCommunicationOptionDll && !names.communicationOptionDll.empty() &&
        !add(names.communicationOptionDll)) {
        return {};
    }
    return set;
}

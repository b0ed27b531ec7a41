#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/PeDataLibrary.h"

// The drive table libraries of legacy drives, read as data from the
// "OrrinDlls" folder of the program folder. A module is held for the length
// of one operation; releasing it is dropping the pointer.
using OrrinModule = std::shared_ptr<const platform::PeDataLibrary>;

// Program folder + "OrrinDlls".
std::filesystem::path orrinDllFolder();

// Loads a library of that folder by file name, the name matched without
// regard to case; a name without extension means the ".dll" file. Null when
// the file is missing or no 32-bit data library (the load failed).
OrrinModule loadOrrinDll(const std::string& name);

// The libraries of one legacy drive, in load order: the drive library, the
// application option's (slot 1) and the communication option's (slot 2).
struct OrrinDllSetNames {
    std::string driveDll;
    std::string applicationOptionDll;
    std::string communicationOptionDll;
    bool hasApplicationOptionDll = false;
    bool hasCommunicationOptionDll = false;
};

// Loads the set: the drive library, then each option library that is to be
// loaded. Empty without a drive library name, or when any of them fails to
// load (those loaded before are released).
std::vector<OrrinModule> loadOrrinDllSet(const OrrinDllSetNames& names);

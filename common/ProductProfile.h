#pragma once

#include <string>

// The names under which the product installs itself, keeps its settings and
// finds its databases. Fixed when the program is built.
struct ProductProfile {
    std::string productName;
    std::string projectFilePrefix;
    std::string shortName;
    std::string settingsKey;
    std::string sharedDatabaseFolder;
    std::string xmlDatabaseFolder;
    std::string versionMappingFile;
    std::string driveTableFile;
    std::string companyFolder;
    std::string mutexName;
    std::string installFolder;
    std::string patchesKey;
    // The value used when the user has set none (GetFileAuthenticityConstant
    // in common/Settings.h reads the setting).
    std::string fileAuthenticityConstant;
    std::string displayShortName;
};

// The set-up software's profile.
const ProductProfile& GetProductProfile();

std::string GetInstallFolder();

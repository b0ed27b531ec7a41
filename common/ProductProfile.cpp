/*
 * Keeps the product's fixed names in one constant object that callers share by reference.
 */
#include "common/ProductProfile.h"

const ProductProfile& GetProductProfile() {
    // Built on the first call. The values follow the field order of ProductProfile, and since all
    // are strings, swapped lines would still compile.
    static const ProductProfile profile{
        "Tessel Set-up Software",
        "tsl",
        "Tessel",
        "Software\\Korvane Drives\\Orrin Calibra\\Tessel Set-up Software\\Settings",
        "Wellspring",
        "XMLDB",
        "ws_version_mapping.txt",
        "DriveTable.xml",
        "Korvane Drives",
        "TesselMutex",
        "Korvane Drives\\Orrin Calibra",
        "Software\\Korvane Drives\\Orrin Calibra\\Tessel Set-up Software\\Patches",
        "KvTesselProjectFile-01",
        "Tessel",
    };
    return profile;
}

std::string GetInstallFolder() { return GetProductProfile().installFolder; }

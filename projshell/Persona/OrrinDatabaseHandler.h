#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "projshell/Persona/OrrinDlls.h"

class COrrinDialogPersonaDescriptor;

// One allowed combination of drive series and software with its options.
class COrrinSwRelation {
public:
    COrrinSwRelation() = default;
    COrrinSwRelation(int series, float drive, int application, float applicationVersion, int communication,
                     float communicationVersion)
        : seriesCode(series),
          driveVersion(drive),
          applicationOptionCode(application),
          applicationOptionVersion(applicationVersion),
          communicationOptionCode(communication),
          communicationOptionVersion(communicationVersion) {}
    virtual ~COrrinSwRelation() = default;
    COrrinSwRelation(const COrrinSwRelation&) = default;
    COrrinSwRelation& operator=(const COrrinSwRelation&) = default;

    bool operator==(const COrrinSwRelation& other) const {
        return seriesCode == other.seriesCode && driveVersion == other.driveVersion &&
               applicationOptionCode == other.applicationOptionCode &&
               applicationOptionVersion == other.applicationOptionVersion &&
               communicationOptionCode == other.communicationOptionCode &&
               communicationOptionVersion == other.communicationOptionVersion;
    }

    int seriesCode = 0;
    float driveVersion = 0;
    int applicationOptionCode = 1;  // 1: no option
    float applicationOptionVersion = 0;
    int communicationOptionCode = 1;  // 1: no option
    float communicationOptionVersion = 0;
};

// What names a legacy drive: the texts of its persona descriptor.
struct OrrinDriveIdentity {
    std::string series;
    std::string version;
    std::string communicationOption;
    std::string communicationOptionVersion;
    std::string applicationOption;
    std::string applicationOptionVersion;
};

// The drive's table libraries (no folder, no extension) and the version
// texts its persona uses; empty where nothing applies.
struct OrrinDllNames {
    std::string driveDll;
    std::string driveVersion;
    std::string communicationOptionDll;
    std::string communicationOptionVersion;
    std::string applicationOptionDll;
    std::string applicationOptionVersion;
};

// Decides which table libraries belong to a legacy drive, from the files of
// the "OrrinDlls" folder read once per process: "voltageselection.csv",
// "rel_all.txt" and "relation.dll".
class OrrinDatabaseHandler {
public:
    // Reads the three files unless that succeeded before. Without
    // "voltageselection.csv" it returns quietly and stays uninitialised;
    // every other failure raises std::runtime_error.
    static void init();
    static bool isInitialised();

    // The reading steps of init.
    static void loadRelations();
    static void loadDriveSeries(const OrrinModule& module);
    static void createCommOptionMap(const OrrinModule& module);
    static void createAppOptionMap(const OrrinModule& module);

    // Initialises when needed, then matches the drive against the relations.
    static OrrinDllNames getDllNames(const OrrinDriveIdentity& drive);
    static OrrinDllNames getDllNames(const COrrinDialogPersonaDescriptor& descriptor);

    // What init built, for the tests.
    static const std::vector<COrrinSwRelation>& relations();
    static const std::map<char, std::string>& seriesNames();
    static const std::set<std::string>& relationSeriesNames();
    static const std::map<char, std::string>& communicationOptionNames();
    static const std::map<char, std::string>& applicationOptionNames();
    static const std::map<std::string, std::set<std::string>>& voltageSelectionsBySeries();
    static const std::map<std::string, std::set<std::string>>& voltageSelectionsByKey();

    // Forgets everything read, so a test can read another installation.
    static void resetForTests();
};

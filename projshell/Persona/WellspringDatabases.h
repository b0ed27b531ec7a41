#pragma once

#include <memory>
#include <string>

class CWellspringDriveSoftware;
class CWellspringPersonaDescriptor;

// One drive software's database: the six texts of a version-mapping line.
struct DriveDatabaseRecord {
    std::string series;
    std::string software;      // drive control software, NN.NN
    std::string database;      // database version, NN.NN
    std::string baseDrive;     // the last three name series folders; empty
    std::string languageFiles; // in first-generation databases
    std::string pudFiles;
};

// What the old project format stores of a drive's database.
struct WellspringDatabaseFacts {
    std::string progId;
    std::string languageFolder;
    // The PUD file the database finds for the drive's voltage, power and
    // series; empty when either code is empty.
    std::string pudFileName;
    DriveDatabaseRecord record;
};

// The installed Wellspring databases as the drive descriptors see them: the
// databases manager and its version mapping.
class IWellspringDatabases {
public:
    virtual ~IWellspringDatabases() = default;
    // True when the software has a database, after trying the mapping.
    virtual bool ensureDatabase(const CWellspringDriveSoftware& software) = 0;
    // Teaches the software the database of the record; false when that
    // database is not installed completely.
    virtual bool addDriveAndDatabase(const CWellspringDriveSoftware& software, const DriveDatabaseRecord& record) = 0;
    // Adds the record to the version mapping.
    virtual bool appendRecord(const DriveDatabaseRecord& record) = 0;
    // device::Error code 8 when the drive's software has no database.
    virtual WellspringDatabaseFacts getDatabaseFacts(const CWellspringPersonaDescriptor& descriptor) = 0;
};

// The process-wide instance: the databases manager unless another one is
// installed.
IWellspringDatabases& wellspringDatabases();
// Installs the instance (null restores the manager).
void setWellspringDatabases(std::shared_ptr<IWellspringDatabases> databases);

// Teaches the software a database version when the mapping does not know
// the software; true when the software is known afterwards.
bool registerSoftware(const CWellspringDriveSoftware& software, const std::string& databaseVersion);

// The error of a software without a database (code 8).
[[noreturn]] void throwMissingDriveSupport(const CWellspringDriveSoftware& software);

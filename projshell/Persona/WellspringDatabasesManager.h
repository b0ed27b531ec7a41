#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "projshell/Persona/WellspringDatabases.h"
#include "projshell/Persona/WellspringDriveDatabase.h"

class CWellspringPersonaDescriptor;

// The version-mapping file of the installation: which database serves each
// drive software. Read once, at the first use (projshell/Persona/
// MappingFile.h): anything but a regular file within the size limit reads
// as no mapping, said on standard error.
class CWellspringDriveMapping {
public:
    static CWellspringDriveMapping& getInstance();

    // Of the last line of the software; "BUG: invalid combination" when none.
    CWellspringDriveVersion getDatabaseVersion(const CWellspringDriveSoftware& software) const;
    const std::string& getBaseDrive(const CWellspringDriveSoftware& software) const;
    // "" when the software has no line.
    std::string getDatabaseVersionText(const CWellspringDriveSoftware& software) const;
    // "" when the texts name no valid software or it has no line.
    std::string getDatabaseVersion(const std::string& series, const std::string& software) const;

    const std::vector<DriveDatabaseRecord>& records() const noexcept { return m_records; }

    // Hands the record's line to the installed file and remembers it; a
    // line the installation did not take, or took but may not keep, is
    // said on standard error.
    bool appendRecord(const DriveDatabaseRecord& record);

    // The line form, ending with CR LF.
    static std::string toKeyString(const DriveDatabaseRecord& record);
    // One line; false when it is no valid record.
    static bool parseLine(const std::string& line, DriveDatabaseRecord& record);
    static std::string filePath();

    // Tests that build a new installation read its file anew.
    static void resetForTests();

private:
    CWellspringDriveMapping();
    const DriveDatabaseRecord* indexed(const CWellspringDriveSoftware& software) const;
    void add(const DriveDatabaseRecord& record);

    std::vector<DriveDatabaseRecord> m_records;
    std::map<CWellspringDriveSoftware, std::size_t> m_index;
};

// The databases in use, each made once and shared by every software whose
// line names it.
class CWellspringDatabasesManager {
public:
    class SoftwareDatabases {
    public:
        virtual ~SoftwareDatabases() = default;

        // The position of the software's database; databases.size() when none.
        std::size_t find(const CWellspringDriveSoftware& software) const;
        std::size_t end() const noexcept { return databases.size(); }

        std::vector<std::unique_ptr<CWellspringDriveDatabase>> databases;
        std::map<std::string, std::size_t> byKey;
        std::map<CWellspringDriveSoftware, std::size_t> bySoftware;
    };

    static SoftwareDatabases& getInstance();

    static bool ensureDatabase(const CWellspringDriveSoftware& software);
    static bool addDriveAndDatabase(const CWellspringDriveSoftware& software, const DriveDatabaseRecord& record);
    static void mapDriveToDatabase(const CWellspringDriveSoftware& software, std::size_t position);
    // device::Error code 8 "Missing Drive support" when there is none.
    static CWellspringDriveDatabase& getDatabaseForSoftware(const CWellspringDriveSoftware& software);
    static bool hasDatabaseForSoftware(const CWellspringDriveSoftware& software);
    static bool registerSoftware(const CWellspringDriveSoftware& software, const std::string& databaseVersion);
    // installDatabase's code, or 1 when the installed database is not
    // complete; why (when given) takes the reason of any code but 0.
    static int installAndRegister(const std::string& sourceFolder, const CWellspringDriveSoftware& software,
                                  const DriveDatabaseRecord& record, std::string* why = nullptr);
    static std::string getPudFileName(const CWellspringPersonaDescriptor& descriptor);
    static DriveDatabaseRecord getRecordForSoftware(const CWellspringDriveSoftware& software);

    // Forgets every database.
    static void resetForTests();
};

// The manager as the descriptors reach it.
class ManagedWellspringDatabases : public IWellspringDatabases {
public:
    bool ensureDatabase(const CWellspringDriveSoftware& software) override;
    bool addDriveAndDatabase(const CWellspringDriveSoftware& software, const DriveDatabaseRecord& record) override;
    bool appendRecord(const DriveDatabaseRecord& record) override;
    WellspringDatabaseFacts getDatabaseFacts(const CWellspringPersonaDescriptor& descriptor) override;
};

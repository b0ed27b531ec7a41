#pragma once

#include <memory>
#include <string>
#include <vector>

#include "parameters/PudFiles.h"
#include "projshell/Persona/DatabaseServer.h"
#include "projshell/Persona/DatabaseVersionHandler.h"
#include "projshell/Persona/WellspringDatabases.h"

class CWellspringPersonaDescriptor;

// Completeness of an installed database (checkComplete).
enum DatabaseCompleteness {
    DatabaseComplete = 0,
    DatabaseNoHandler = 1,
    DatabaseNoDll = 3,
    DatabaseNotLoadable = 4,
    DatabaseNoLanguageFiles = 5,
    DatabaseNoPudFiles = 6,
};

// One installed drive database: one server library, its language files
// and its PUD files, in the layout its mapping line chooses.
class CWellspringDriveDatabase {
public:
    // Throws when the record's database version or folder series are not
    // valid texts.
    explicit CWellspringDriveDatabase(const DriveDatabaseRecord& record);
    virtual ~CWellspringDriveDatabase() = default;

    virtual bool isLess(const CWellspringDriveDatabase& other) const;

    bool isValid() const noexcept { return m_handler != nullptr; }
    // std::runtime_error "Invalid database object accessed" without a handler.
    void checkValid() const;
    DriveDatabaseRecord getRecord() const { return m_record; }

    std::string getDllDirectory() const;
    std::string getPudDirectory() const;
    std::string getLngDirectory() const;
    std::string getProgID() const;
    std::string getKey() const;
    const std::shared_ptr<const CAbstractDatabaseVersionHandler>& getHandler() const noexcept { return m_handler; }

    int countDlls() const;
    std::string getDllNameAt(int n) const;
    // The one library of the server folder; "" when there is none; a second
    // one throws "Database is corrupted at CWellspringDriveDatabase::getDllName() const".
    std::string getDllName() const;
    std::string getDllPath() const;
    bool listLngFiles(std::vector<std::string>& names) const;
    // A DatabaseCompleteness code.
    int checkComplete() const;

    std::unique_ptr<DatabaseDLLDevice> createDevice(CWellspringPersonaDescriptor& descriptor) const;

    // The combinations the server announces, read once it answered.
    bool getOptionCombinations(std::vector<OptionCombination>& out);
    // Those that agree with every named option of locations 3 to 6.
    bool findOptionCombinations(std::vector<OptionCombination>& out, const std::vector<CDriveOption>& options);

    // Test hook: a database without handler.
    struct NoHandler {};
    explicit CWellspringDriveDatabase(NoHandler) {}

private:
    std::shared_ptr<const CAbstractDatabaseVersionHandler> m_handler;
    DriveDatabaseRecord m_record;
    std::vector<OptionCombination> m_combinations;
    bool m_combinationsRead = false;
};

// Stages the database files of the source folder in the installed layout
// and asks the local service to install them: 0 when it did; 3, 5 or 6 when
// the source lacks the library, language or PUD files; 1 when the staging
// folder cannot be made or the service refuses. Only plain files of plain
// names are staged. On any other result why (when given) takes the reason.
int installDatabase(const std::string& sourceFolder, const DriveDatabaseRecord& record, std::string* why = nullptr);

// The PUD files of the descriptor's drive, newest version first (at equal
// version in the order the best one is chosen: short names before long ones,
// generic before specific), and the name of the best of them ("" when the
// drive's power or voltage has no code).
std::vector<std::shared_ptr<driver_op_logic::PudFile>> listPudFiles(const CWellspringPersonaDescriptor& descriptor);
std::string findPudFileName(const CWellspringPersonaDescriptor& descriptor);

/*
 * Gives the program one replaceable access point to the Wellspring databases. registerSoftware()
 * works through whichever instance is installed at the time of the call, so a substitute sees the
 * same sequence of calls as the manager.
 */
#include "projshell/Persona/WellspringDatabases.h"

#include "ParameterDllWrapper/DriveIdentity.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace {

// Returns the pointer itself by reference so that the setter can exchange it. The manager is
// created on first use.
std::shared_ptr<IWellspringDatabases>& installed() {
    static std::shared_ptr<IWellspringDatabases> instance = std::make_shared<ManagedWellspringDatabases>();
    return instance;
}

}  // namespace

IWellspringDatabases& wellspringDatabases() { return *installed(); }

// A reference taken earlier from wellspringDatabases() does not keep the old instance alive.
void setWellspringDatabases(std::shared_ptr<IWellspringDatabases> databases) {
    installed() = databases ? std::move(databases) : std::make_shared<ManagedWellspringDatabases>();
}

bool registerSoftware(const CWellspringDriveSoftware& software, const std::string& databaseVersion) {
    auto& databases = wellspringDatabases();
    if (databases.ensureDatabase(software)) {
        return true;
    }
    DriveDatabaseRecord record;
    record.series = software.series().text();
    record.software = software.version().toString5CharNotation();
    record.database = databaseVersion;
    if (!databases.addDriveAndDatabase(software, record)) {
        return false;
    }
    // The result is not used: the software is already known for this run, whether or not the
    // mapping takes the line.
    databases.appendRecord(record);
    return true;
}

void throwMissingDriveSupport(const CWellspringDriveSoftware& software) {
    KV_LOG(KV::Log::WAR) << "No database exists for " << software.toString() << " software";
    throw device::Error("CWellspringDatabasesManager::getDatabaseForSoftware: Missing Drive support", 8,
                        "Missing Drive support", software.version().toString5CharNotation());
}

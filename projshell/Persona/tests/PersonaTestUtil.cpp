/*
 * Answers the fake installation's database facts from the record a test stored for the
 * descriptor's drive software.
 */
#include "projshell/Persona/tests/PersonaTestUtil.h"

#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace personatest {

WellspringDatabaseFacts FakeDatabases::getDatabaseFacts(const CWellspringPersonaDescriptor& descriptor) {
    const CWellspringDriveSoftware software = descriptor.getDriveSoftware();
    const auto found = known.find(software.toString());
    // throwMissingDriveSupport must not return, since found is dereferenced below.
    if (found == known.end()) {
        throwMissingDriveSupport(software);
    }
    WellspringDatabaseFacts facts;
    const std::string version = CWellspringDriveVersion::fromString5CharNotation(found->second.database)
                                    .toString4CharNotation();
    std::string name = software.series().text();
    // KX-807 loses its dash here, so with database 02.10 the ID becomes ParameterDLL.KX807.0210.
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    facts.progId = "ParameterDLL." + name + "." + version;
    facts.languageFolder = "Wellspring/" + software.series().text() + "/" + found->second.database;
    // A descriptor without a power gets an empty PUD name.
    facts.pudFileName = descriptor.getPower().empty() ? std::string() : "PUD_" + software.series().text();
    facts.record = found->second;
    return facts;
}

}  // namespace personatest

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "projshell/Persona/DriveOption.h"

class CAbstractDatabaseVersionHandler;
class CWellspringPersonaDescriptor;

// The options of locations 3, 4, 5 and 6 that a server allows together.
using OptionCombination = std::vector<CDriveOption>;

// The server of a drive of an installed database, with what it was opened
// with. Copies get their own instance on the same server object.
class DatabaseDLLDevice : public DLLDevice {
public:
    DatabaseDLLDevice(const std::string& progId, std::shared_ptr<const CAbstractDatabaseVersionHandler> handler)
        : DLLDevice(progId), handler(std::move(handler)) {}

    std::shared_ptr<const CAbstractDatabaseVersionHandler> handler;
    std::string languageFolder;
    // The PUD file last handed to the server.
    std::string pudPath;
    std::string option3, option4, option5, option6;
};

// The server's root object, or none when the ProgID creates nothing.
pdll::ComPtr<pdll::IParameterDll> createRootObject(const std::string& progId);
// The library registered for the ProgID, "" when there is none.
std::string getInprocServerPath(const std::string& progId);
// True when that library loads (it is unloaded again).
bool isComServerLoadable(const std::string& progId);

// Reads and parses the server's option-combination text; false when the
// server cannot be created or the call fails.
bool readOptionCombinationText(const std::string& progId, std::vector<OptionCombination>& combinations);
// Lines "A;<opt3>;B;<opt4>;C;<opt5>[;C;<opt6>]"; parsing ends at the first
// line that breaks that form.
void parseOptionCombinationText(std::string text, std::vector<OptionCombination>& combinations);

// Opens the drive's server with the database's language files, the drive's
// PUD file and its options. A fault inside the server while it is opened
// gives DLLBrokenException "Unable to create drive, parameterDll crashed.".
std::unique_ptr<DatabaseDLLDevice> createDLLDeviceForDatabase(
    const std::shared_ptr<const CAbstractDatabaseVersionHandler>& handler, CWellspringPersonaDescriptor& descriptor);

#pragma once

#include <stdexcept>
#include <string>

// The text of DLLBrokenException when a drive's server faults while it is
// being created.
inline constexpr const char* UnableToCreateDriveText = "Unable to create drive, parameterDll crashed.";

// A parameter server crashed; the text names the server (or is
// UnableToCreateDriveText).
class DLLBrokenException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The ProgID without its "ParameterDLL." prefix; a shorter ProgID is
    // kept whole.
    static DLLBrokenException forProgId(const std::string& progId);
};

// The server object of a ProgID could not be created; the text is the ProgID.
class InstallationBrokenException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Support data of a drive is unusable.
class DriveSupportBrokenException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PUDfileMissingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

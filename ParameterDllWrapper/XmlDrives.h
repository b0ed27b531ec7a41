#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/DriveIdentity.h"

// The two fixed servers of the drives described by the XML databases.
inline constexpr const char* Rtv600ServerProgId = "ParameterDLL.RTV600.0100";
inline constexpr const char* Kx64ServerProgId = "ParameterDLL.KX64.0101";

// The device of an XML drive: told by a drive-info text which drive it
// describes.
class XmlDLLDevice : public DLLDevice {
public:
    XmlDLLDevice(const std::string& progId, const std::vector<std::string>& driveInfo);

    // The value the server gave for an application-value name;
    // std::runtime_error "No Kind Of Metaparameter Key" for another name.
    int getApplicationValue(const std::string& name) const;

    const std::string& getRelease() const noexcept { return m_release; }
    const std::string& getPower() const noexcept { return m_power; }
    const std::string& getVoltage() const noexcept { return m_voltage; }
    const std::string& getLanguage() const noexcept { return m_language; }
    const std::string& getEntry4() const noexcept { return m_entry4; }
    const std::map<std::string, int>& getApplicationValues() const noexcept { return m_applicationValues; }
    const std::vector<std::string>& getDriveInfo() const noexcept { return m_driveInfo; }

private:
    friend std::unique_ptr<XmlDLLDevice> createDLLDeviceForXmlDrive(const std::vector<std::string>& driveInfo);

    // Tells the server which drive it describes and reads its application
    // values and parameter numbers; false on any failure.
    static bool selectDriveOf(XmlDLLDevice& device);


    std::string m_release;
    std::string m_power;
    std::string m_voltage;
    std::string m_language;
    std::string m_entry4;
    std::map<std::string, int> m_applicationValues;
    std::vector<std::string> m_driveInfo;
};

// The server of a series: RTV600 (exactly) has its own, all others share one.
std::string xmlDriveProgId(const std::string& series);

// Creates the device for a drive-info list in token order and selects the
// drive: InstallationBrokenException when the server cannot be created,
// std::runtime_error "Dll initialization failed." for every failure of the
// selection, also for a list of fewer than five texts.
std::unique_ptr<XmlDLLDevice> createDLLDeviceForXmlDrive(const std::vector<std::string>& driveInfo);

// A state property of the device's server; false when the server has no
// such call or the call fails.
bool getStateProperty(DLLDevice& device, int stateProperty, pdll::Variant* value);

using DriveListEntry = std::pair<CWellspringDriveSoftware, std::vector<std::string>>;

// Appends the drives a fixed server supports: false when the server is not
// there; a malformed drive-info text throws, the entries before it stay.
bool listDrivesOfParameterDll(const std::string& progId, std::vector<DriveListEntry>& drives);
bool listDrivesOfKx64ParameterDll(std::vector<DriveListEntry>& drives);
bool listDrivesOfRtv600ParameterDll(std::vector<DriveListEntry>& drives);

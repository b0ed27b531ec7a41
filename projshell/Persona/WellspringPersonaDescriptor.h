#pragma once

#include <exception>
#include <string>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "projshell/Persona/PersonaDescriptor.h"
#include "projshell/Persona/WellspringDatabases.h"

// No database could be found or taught for a drive of an old project file.
class WellspringNotFoundException : public std::exception {
public:
    WellspringNotFoundException(const char* function, const char* file, int line)
        : m_function(function), m_file(file), m_line(line) {}
    const char* what() const noexcept override { return "Wellspring not found"; }
    const char* function() const noexcept { return m_function; }
    const char* file() const noexcept { return m_file; }
    int line() const noexcept { return m_line; }

private:
    const char* m_function;
    const char* m_file;
    int m_line;
};

// The descriptor of a drive of the installed Wellspring databases (family 1):
// series, power description ("1.50kW (P1K5)"), voltage range, software
// version NN.NN, PUD file name and the options in locations 3 to 6.
class CWellspringPersonaDescriptor : public IPersonaDescriptor {
public:
    CWellspringPersonaDescriptor() = default;
    CWellspringPersonaDescriptor(int revision, tlv::RecordConstPtr record);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    const std::string& getSeries() const override { return m_series; }
    const std::string& getVersion() const override { return m_version; }
    int getDeviceFamily() const override { return 1; }
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(int revision, tlv::RecordConstPtr record);

    const std::string& getPower() const noexcept { return m_power; }
    const std::string& getVoltage() const noexcept { return m_voltage; }
    std::string getPudFileName() const { return m_pudFileName; }

    void setSeries(const std::string& series) { m_series = series; }
    void setVersion(const std::string& version) { m_version = version; }
    void setPower(const std::string& powerDescription) { m_power = powerDescription; }
    void setVoltage(const std::string& voltage) { m_voltage = voltage; }
    void setPudFileName(const std::string& name) { m_pudFileName = name; }

    // Throws the identity classes' errors for an invalid series or version.
    CWellspringDriveSoftware getDriveSoftware() const;
    // Replaces the software version of the option at location 5.
    void setMotionOptionSoftwareVersion(const std::string& version);
    // Teaches the drive software the database version that the last four
    // characters of an old server id name, unless it is known already.
    void tryTeachingFromDatabaseVersionPre2006Q4(const std::string& databaseVersion);

private:
    void readDatabaseVersionBlock(CState& state);

    std::string m_series;
    std::string m_power;
    std::string m_voltage;
    std::string m_version;
    std::string m_pudFileName;
};

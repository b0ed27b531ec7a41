#pragma once

#include <string>

#include "projshell/Persona/PersonaDescriptor.h"

// The descriptor of a legacy drive (family 3): series, drive type, voltage,
// software version, and the communication (slot 2) and application (slot 1)
// options with their versions. Its texts live in process-wide interning
// tables, so a descriptor is a few handles and copies cheaply.
class COrrinDialogPersonaDescriptor : public IPersonaDescriptor {
public:
    // Every text empty, the flag false.
    COrrinDialogPersonaDescriptor();
    explicit COrrinDialogPersonaDescriptor(tlv::RecordConstPtr record);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    const std::string& getSeries() const override;
    const std::string& getVersion() const override;
    int getDeviceFamily() const override { return 3; }
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(tlv::RecordConstPtr record);

    bool getDescriptorFlag() const noexcept { return m_descriptorFlag; }
    void setDescriptorFlag(bool flag) noexcept { m_descriptorFlag = flag; }

    void setSeries(std::string text);
    void setDriveType(std::string text);
    void setVoltage(std::string text);
    void setVersion(std::string text);
    // One leading blank is dropped.
    void setCommunicationOption(std::string text);
    void setCommunicationOptionVersion(std::string text);
    void setApplicationOption(std::string text);
    void setApplicationOptionVersion(std::string text);

    const std::string& getDriveType() const;
    const std::string& getVoltage() const;
    const std::string& getCommunicationOption() const;
    const std::string& getCommunicationOptionVersion() const;
    const std::string& getApplicationOption() const;
    const std::string& getApplicationOptionVersion() const;

    // The handle of the series text, for tests of the interning.
    unsigned seriesHandle() const noexcept { return m_series; }

    // Empties the interning tables. Tests only: descriptors alive at that
    // moment must not be used again.
    static void resetTextTablesForTests();

private:
    bool m_descriptorFlag = false;
    unsigned m_series = 0;
    unsigned m_driveType = 0;
    unsigned m_voltage = 0;
    unsigned m_version = 0;
    unsigned m_communicationOption = 0;
    unsigned m_communicationOptionVersion = 0;
    unsigned m_applicationOption = 0;
    unsigned m_applicationOptionVersion = 0;
};

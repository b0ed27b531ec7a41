#pragma once

#include <set>
#include <string>
#include <vector>

#include "projshell/Persona/PersonaDescriptor.h"

// The descriptor of a drive of the built-in XML databases (family 2): the
// fourteen drive-information tokens (D R W V P F B L O1..O4 DV M) and the
// series, power, voltage, version and phase taken from them. F = "2" marks
// the model-name form; any other F the rating form.
class CXMLPersonaDescriptor : public IPersonaDescriptor {
public:
    enum Token { D, R, W, V, P, F, B, L, O1, O2, O3, O4, DV, M, TokenCount };

    CXMLPersonaDescriptor() = default;
    // A drive as a parameter server lists it.
    explicit CXMLPersonaDescriptor(const std::vector<std::string>& driveInfo);
    CXMLPersonaDescriptor(int revision, tlv::RecordConstPtr record);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    const std::string& getSeries() const override { return m_series; }
    const std::string& getVersion() const override { return m_version; }
    int getDeviceFamily() const override { return 2; }
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(tlv::RecordConstPtr record, int revision);

    std::vector<std::string> getDriveInfo() const { return m_driveInfo; }
    const std::string& getPower() const noexcept { return m_power; }
    const std::string& getVoltage() const noexcept { return m_voltage; }
    const std::string& getPhase() const noexcept { return m_phase; }
    unsigned getVoltageCode() const;
    bool isModelNameForm() const;
    bool hasNonDefaultOptions() const;

    // Equivalence: series, power, voltage, phase and model name equal without
    // regard to case ("KX 64" and "KX-064" being one series), versions equal
    // but for their last character.
    bool operator<(const CXMLPersonaDescriptor& other) const;

private:
    const std::string& token(Token t) const;

    std::string m_series;
    std::string m_power;
    std::string m_voltage;
    std::string m_version;
    std::string m_phase;
    std::vector<std::string> m_driveInfo;
};

using KnownXmlDrives = std::set<CXMLPersonaDescriptor>;

// Every drive the two built-in parameter servers list, filled on the first
// lookup that finds it empty.
const KnownXmlDrives& knownXmlDrives();
void loadKnownXmlDrives();
// Tests only: forgets the list so the next lookup asks the servers again.
void resetKnownXmlDrivesForTests();

// The B token of the first known drive of that series whose version agrees
// in its first four characters; the series itself when none.
std::string lookupBaseDrive(const std::string& series, const std::string& version);
// The DV token of the known drive with exactly these texts; the voltage when
// none.
std::string lookupDriveVoltage(const std::string& series, const std::string& version, const std::string& voltage,
                               const std::string& phase);

// The known drive equivalent to the descriptor, as the list stands (it is not
// filled for this); null when none.
const CXMLPersonaDescriptor* findKnownXmlDrive(const CXMLPersonaDescriptor& descriptor);

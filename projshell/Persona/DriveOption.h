#pragma once

#include <memory>
#include <string>

#include "TLV/TLV_Triplet.h"
#include "optiondb/Plx804Database.h"

// The option slot of a drive; stored as an unsigned 32-bit number.
using OptionLocation = int;

// One option card of a drive: its name, slot, software and hardware version
// and, for a PLX804 motion option, the option database describing it.
class CDriveOption {
public:
    // Names are normalised: "", "No Option", "Not used", "NONE" and
    // "No option" become "No Option", "None" stays "None", every other name
    // takes its canonical written form.
    CDriveOption(const std::string& name, OptionLocation location);
    CDriveOption(const std::string& name, const std::string& hardwareVersion, const std::string& softwareVersion,
                 OptionLocation location);
    // Reads an OPTION_RECORD; the name is kept as stored.
    CDriveOption(const std::string& series, tlv::RecordConstPtr record);

    void deserialize(const std::string& series, tlv::RecordConstPtr record);
    tlv::RecordPtr serialize() const;

    const std::string& getName() const noexcept { return m_name; }
    OptionLocation getLocation() const noexcept { return m_location; }
    const std::string& getSoftwareVersion() const noexcept { return m_softwareVersion; }
    void setSoftwareVersion(const std::string& version) { m_softwareVersion = version; }
    const std::string& getHardwareVersion() const noexcept { return m_hardwareVersion; }
    const PLX804ApplicationPtr& getDatabase() const noexcept { return m_database; }

private:
    std::string m_name;
    std::string m_softwareVersion;
    std::string m_hardwareVersion;
    OptionLocation m_location = 0;
    PLX804ApplicationPtr m_database;
};

// Option texts compared without regard to case.
bool optionTextEquals(const std::string& a, const std::string& b);
bool optionTextDiffers(const std::string& a, const std::string& b);

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TLV/TLV_Triplet.h"
#include "common/State.h"
#include "parameters/PersonaServices.h"
#include "projshell/Persona/DriveOption.h"

namespace projectfile {
class Reader;
}

class IPersonaDescriptor;
using PersonaDescriptorPtr = std::shared_ptr<IPersonaDescriptor>;

// What identifies the drive type of a device: family, series, software
// version and the type data of its kind. The three kinds are the Wellspring
// (family 1), XML (2) and Orrin dialog (3) descriptors.
class IPersonaDescriptor : public IMemento, public IPersonaDescriptorServices {
public:
    IPersonaDescriptor() = default;
    IPersonaDescriptor(const IPersonaDescriptor&) = default;
    IPersonaDescriptor& operator=(const IPersonaDescriptor&) = default;
    ~IPersonaDescriptor() override = default;

    // 1 Wellspring, 2 XML, 3 Orrin dialog.
    virtual int getDeviceFamily() const = 0;
    // The DEVICE_DESCRIPTION_RECORD at the revision.
    virtual tlv::RecordPtr serialize(int revision) const = 0;

    // The descriptor of the record's kind. Logs through the reader's
    // progress handler and throws std::runtime_error for a record of
    // another tag or an unknown family.
    static PersonaDescriptorPtr createDescriptor(const projectfile::Reader& reader, tlv::RecordConstPtr record);

    // The first option at that location; std::range_error when none.
    const CDriveOption& getOption(OptionLocation location) const;
    bool hasOption5() const;
    // Replaces the option of the same location; the new one goes last.
    void setOption(const CDriveOption& option);
    const std::vector<CDriveOption>& getOptions() const noexcept { return m_options; }

    tlv::ArrayPtr serializeOptions() const;
    // Appends the options of an OPTION_ARRAY.
    void deserializeOptions(tlv::ArrayConstPtr optionArray);

private:
    std::vector<CDriveOption> m_options;
};

// The voltage range texts of DEVICE_VOLTAGE: code 0 is the empty text.
// std::runtime_error "Invalid voltage" for a code or text the table lacks.
const std::wstring& voltageTextFromCode(int code);
int voltageCodeFromText(const std::wstring& text);

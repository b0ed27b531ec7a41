#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "DateTime/DateTime.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFile.h"
#include "parameters/ParameterProxy.h"

class IPersona;
class IPropertyValue;

namespace device {

// The tags one list of entries is written with: the list array, the
// revision-77 record, description and code, and the old record and text.
struct AlarmWarningTags {
    tlv::Tag array;
    tlv::Tag detailedRecord;
    tlv::Tag description;
    tlv::Tag code;
    tlv::Tag oldRecord;
    tlv::Tag oldText;
};
const AlarmWarningTags& alarmTags();
const AlarmWarningTags& warningTags();

// One bit of an alarm or warning word that a drive had set. Copies share
// the drive time value.
class AlarmWarning {
public:
    class CannotDeserialize : public std::runtime_error {
    public:
        explicit CannotDeserialize(const std::string& detail);
    };

    // Code and text come from the word parameter's persona, in the
    // application language. std::invalid_argument for an empty drive time or
    // a word parameter that is gone.
    AlarmWarning(const date_time::DateTime& logTime, const CParameterProxy& wordParameter,
                 std::shared_ptr<IPropertyValue> driveTime, std::uint32_t bit);
    // Reads a detailed alarm/warning record; every failure is
    // CannotDeserialize.
    AlarmWarning(const tlv::Record& record, const IPersona& persona, const projectfile::ReaderWithDeviceInfo& reader);

    tlv::RecordPtr serialize(int revision, const AlarmWarningTags& tags) const;

    const date_time::DateTime& getLogTime() const noexcept { return m_logTime; }
    const CParameterProxy& getParameter() const noexcept { return m_parameter; }
    const std::shared_ptr<IPropertyValue>& getDriveTime() const noexcept { return m_driveTime; }
    std::uint32_t getCode() const noexcept { return m_code; }
    const std::wstring& getDescription() const noexcept { return m_description; }

private:
    void read(const tlv::Record& record, const IPersona& persona, const projectfile::ReaderWithDeviceInfo& reader);

    date_time::DateTime m_logTime = date_time::DateTime::notAvailable();
    CParameterProxy m_parameter;
    std::shared_ptr<IPropertyValue> m_driveTime;
    std::uint32_t m_code = 0;
    std::wstring m_description;
};

}  // namespace device

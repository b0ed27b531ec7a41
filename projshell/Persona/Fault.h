#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "DateTime/DateTime.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFile.h"
#include "parameters/ParameterProxy.h"

class IPersona;
class IPropertyValue;

// The three parameters a drive captures with every fault: fault code, fault
// value and fault time, in that order. Weak: the entry owns no parameter.
class FaultParameterProxies {
public:
    FaultParameterProxies() = default;
    // Reads the three ids of a FAULT_PARAMETERS array and finds their
    // proxies in the persona.
    FaultParameterProxies(const IPersona& persona, const tlv::ArrayConstPtr& array);

    void assign(const CParameterProxy& parameter0, const CParameterProxy& parameter1,
                const CParameterProxy& parameter2);
    // FAULT_PARAMETERS with the three ids.
    tlv::ArrayPtr serialize() const;

    const CParameterProxy& operator[](std::size_t position) const { return m_parameters[position]; }

private:
    CParameterProxy m_parameters[3];
};

namespace device {

namespace FaultParameter {
class CannotDeserialize : public std::runtime_error {
public:
    explicit CannotDeserialize(const std::string& detail);
};
}  // namespace FaultParameter

// One fault a drive logged, with the values of its three captured
// parameters. Copies share the values.
class Fault {
public:
    class CannotDeserialize : public std::runtime_error {
    public:
        explicit CannotDeserialize(const std::string& detail);
    };

    Fault(const date_time::DateTime& logTime, std::shared_ptr<IPropertyValue> driveTime,
          const std::wstring& description, const FaultParameterProxies& parameters,
          std::shared_ptr<IPropertyValue> value0, std::shared_ptr<IPropertyValue> value1,
          std::shared_ptr<IPropertyValue> value2);
    // Reads a DETAILED_FAULT_RECORD; every failure is CannotDeserialize.
    Fault(const tlv::Record& record, const IPersona& persona, const projectfile::ReaderWithDeviceInfo& reader);

    // FAULT_RECORD with the text below revision 77, else
    // DETAILED_FAULT_RECORD.
    tlv::RecordPtr serialize(int revision) const;

    const date_time::DateTime& getLogTime() const noexcept { return m_logTime; }
    const std::shared_ptr<IPropertyValue>& getDriveTime() const noexcept { return m_driveTime; }
    const std::wstring& getDescription() const noexcept { return m_description; }
    const FaultParameterProxies& getParameters() const noexcept { return m_parameters; }
    const std::shared_ptr<IPropertyValue>& getValue(std::size_t position) const { return m_values[position]; }

private:
    void read(const tlv::Record& record, const IPersona& persona, const projectfile::ReaderWithDeviceInfo& reader);

    date_time::DateTime m_logTime = date_time::DateTime::notAvailable();
    std::shared_ptr<IPropertyValue> m_driveTime;
    std::wstring m_description;
    FaultParameterProxies m_parameters;
    std::shared_ptr<IPropertyValue> m_values[3];
};

}  // namespace device

// Helpers the fault and alarm entries share.
namespace alarmrecords {

// The TIME_READ_RECORD of a log time; before revision 80 a missing time is
// written as 2005-01-01 00:00:00.000, which those readers expect.
tlv::RecordPtr logTimeRecord(const date_time::DateTime& time, int revision);
// A clone of the "Setup 1" value of the persona's drive-time parameter.
std::shared_ptr<IPropertyValue> driveTimeValue(const IPersona& persona);
// "TLV error <code> '<what>' at <location>".
std::string tlvErrorDetail(const tlv::Error& error);

// Runs a record's reader; TLV and other runtime errors become the record's
// own Failure.
template <class Failure, class Read>
void readOrFail(Read&& read) {
    try {
        read();
    } catch (const Failure&) {
        throw;
    } catch (const tlv::Error& e) {
        throw Failure(tlvErrorDetail(e));
    } catch (const std::runtime_error& e) {
        throw Failure(e.what());
    }
}
// The tag's name, or its number in hex when it has none.
std::string tagNameOf(tlv::Tag tag);

}  // namespace alarmrecords

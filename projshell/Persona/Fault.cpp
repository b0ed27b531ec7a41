/*
 * Reads and writes a drive's faults as project-file records and provides the helpers for log
 * times, drive times and error texts. Reading needs the persona: it supplies the values that are
 * cloned, and the clones then take their content from the record. Ids, parameters and values
 * belong together by position, 0 to 2, both in memory and in the record's arrays. On writing, the
 * revision decides between a text-only record and the detailed one.
 */
#include "projshell/Persona/Fault.h"

#include <cstdio>

#include "TLV/TLV_Error.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "parameters/Attribute.h"
#include "parameters/PropertyValue.h"
#include "projshell/Persona/Persona.h"

using namespace projectfile;

namespace alarmrecords {

tlv::RecordPtr logTimeRecord(const date_time::DateTime& time, int revision) {
    if (revision < 80 && !time.isValueAvailable()) {
        // The third field is the weekday, not the day of the month; the day is the 1 after it.
        platform::SystemTime stand{2005, 1, 0, 1, 0, 0, 0, 0};
        platform::FileTime value;
        platform::systemTimeToFileTime(stand, value);
        return date_time::DateTime::toRecord(date_time::DateTime(value));
    }
    return date_time::DateTime::toRecord(time);
}

std::shared_ptr<IPropertyValue> driveTimeValue(const IPersona& persona) {
    CAttribute* setup1 =
        persona.getDriveTimeParameter().getProperty(property_name::Setup1);
    // Cloned because the caller deserializes into the value, which must not change the persona's
    // own parameter.
    return setup1->getValue()->clone();
}

std::string tlvErrorDetail(const tlv::Error& error) {
    return "TLV error " + std::to_string(error.code()) + " '" + error.what() + "' at " + error.location();
}

std::string tagNameOf(tlv::Tag tag) {
    if (const char* name = getTagName(tag)) {
        return name;
    }
    // "0x", eight digits and the terminator take 11 characters. A tag value of 0x1a2b comes out as
    // "0x00001a2b".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(tag.value()));
    return text;
}

}  // namespace alarmrecords

namespace {

void logThrown(const std::string& text) { KV_LOG(KV::Log::INF) << "(thrown) " << text; }

const CEnumeratedString setup1 = property_name::Setup1;

// One id of a FAULT_PARAMETERS array, found in the persona.
CParameterProxy deserializeProxy(const IPersona& persona, const tlv::TripletPtr& element) {
    try {
        const std::uint8_t type = element->tag().typeByte();
        // Other element types are refused here with a message of their own; the cast below catches
        // an object whose class does not agree with its type byte.
        if (type != 0x01 && type != 0x02) {
            throw device::FaultParameter::CannotDeserialize("Fault parameter ID record is not a record.");
        }
        auto record = std::dynamic_pointer_cast<const tlv::Record>(element);
        if (!record) {
            KV::Log::failedAssumption<std::runtime_error>("(idRecord != 0)");
        }
        return persona.getParameterProxyById(CParameterID(record));
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << "Fault parameter ID record invalid: " << e.what();
        // Passed on unchanged after logging, so that readOrFail can turn it into the error of the
        // record being read.
        throw;
    }
}

}  // namespace

FaultParameterProxies::FaultParameterProxies(const IPersona& persona, const tlv::ArrayConstPtr& array) {
    // Exactly three entries are read, and any after them are ignored.
    for (std::uint32_t i = 0; i < 3; ++i) {
        m_parameters[i] = deserializeProxy(persona, array->at(i));
    }
}

void FaultParameterProxies::assign(const CParameterProxy& parameter0, const CParameterProxy& parameter1,
                                   const CParameterProxy& parameter2) {
    m_parameters[0] = parameter0;
    m_parameters[1] = parameter1;
    m_parameters[2] = parameter2;
}

tlv::ArrayPtr FaultParameterProxies::serialize() const {
    auto array = std::make_shared<tlv::Array>(FAULT_PARAMETERS);
    for (const auto& parameter : m_parameters) {
        array->push_back(parameter.getID().serialize());
    }
    return array;
}

namespace device {

FaultParameter::CannotDeserialize::CannotDeserialize(const std::string& detail)
    : std::runtime_error("Cannot deserialize fault parameter: " + detail) {
    // Logged as the exception is made, so the log has the line even when a caller catches it and
    // throws another. The base class is complete by then, so what() gives the full text.
    logThrown(what());
}

Fault::CannotDeserialize::CannotDeserialize(const std::string& detail)
    : std::runtime_error("Cannot deserialize fault: " + detail) {
    logThrown(what());
}

Fault::Fault(const date_time::DateTime& logTime, std::shared_ptr<IPropertyValue> driveTime,
             const std::wstring& description, const FaultParameterProxies& parameters,
             std::shared_ptr<IPropertyValue> value0, std::shared_ptr<IPropertyValue> value1,
             std::shared_ptr<IPropertyValue> value2)
    : m_logTime(logTime),
      m_driveTime(std::move(driveTime)),
      m_description(description),
      m_parameters(parameters),
      m_values{std::move(value0), std::move(value1), std::move(value2)} {}

Fault::Fault(const tlv::Record& record, const IPersona& persona, const ReaderWithDeviceInfo& reader) {
    // A CannotDeserialize thrown inside read passes through as it is, so its prefix is not added
    // twice; other runtime errors are wrapped and get the prefix once.
    alarmrecords::readOrFail<CannotDeserialize>([&] { read(record, persona, reader); });
}

void Fault::read(const tlv::Record& record, const IPersona& persona, const ReaderWithDeviceInfo& reader) {
    // deserialize fills an existing value and makes none, so the clone has to be there before the
    // record's drive time is read.
    m_driveTime = alarmrecords::driveTimeValue(persona);
    if (record.tag() != DETAILED_FAULT_RECORD) {
        throw CannotDeserialize("Fault record tag unrecognized: " + alarmrecords::tagNameOf(record.tag()));
    }
    const auto properties = record.getSubArray(FAULT_PROPERTIES);
    m_logTime = date_time::DateTime::fromRecord(record.getSubRecord(TIME_READ_RECORD));
    m_driveTime->deserialize(record.getSubRecord(PARAMETER_VALUE_RECORD), reader);
    m_description = record.getWString(FAULT_DESCRIPTION);
    m_parameters = FaultParameterProxies(persona, record.getSubArray(FAULT_PARAMETERS));
    // Needs m_parameters from the step before: the parameter at each position supplies the value
    // object that the property at the same position is read into.
    for (std::uint32_t i = 0; i < 3; ++i) {
        m_values[i] = m_parameters[i].getProperty(setup1)->getValue()->clone();
        m_values[i]->deserialize(properties->getRecord(i), reader);
    }
}

tlv::RecordPtr Fault::serialize(int revision) const {
    // read accepts only DETAILED_FAULT_RECORD, so a record written in this form cannot be read
    // back by this class.
    if (revision < 77) {
        auto record = std::make_shared<tlv::Record>(FAULT_RECORD);
        record->setWString(FAULT_TEXT, m_description);
        return record;
    }
    auto record = std::make_shared<tlv::Record>(DETAILED_FAULT_RECORD);
    // Revisions 77 to 79 have the detailed record but still need the substitute for a missing log
    // time, so the revision is handed on.
    record->setSubRecord(alarmrecords::logTimeRecord(m_logTime, revision));
    record->setSubRecord(m_driveTime->serialize(revision));
    record->setArray(m_parameters.serialize());
    auto properties = std::make_shared<tlv::Array>(FAULT_PROPERTIES);
    // The order must stay that of m_parameters, since read pairs the two arrays by index.
    for (const auto& value : m_values) {
        properties->push_back(value->serialize(revision));
    }
    record->setArray(properties);
    record->setWString(FAULT_DESCRIPTION, m_description);
    return record;
}

}  // namespace device

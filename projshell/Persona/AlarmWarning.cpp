/*
 * Turns one set bit of an alarm or warning word into an entry with code, description, log time and
 * drive time, and moves such entries to and from project-file records. An entry built from a word
 * parameter asks that parameter's persona for code and text once, in the constructor; one built
 * from a record takes them from there, without a new lookup. Writing chooses among three record
 * forms by revision: below 77, exactly 77 and above. Reading accepts only the detailed forms.
 */
#include "projshell/Persona/AlarmWarning.h"

#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/Settings.h"
#include "common/StringHelpers.h"
#include "parameters/PropertyValue.h"
#include "projshell/Persona/Fault.h"
#include "projshell/Persona/Persona.h"

using namespace projectfile;

namespace device {

const AlarmWarningTags& alarmTags() {
    static const AlarmWarningTags tags{ALARMS_ARRAY, DETAILED_ALARM_RECORD, ALARM_DESCRIPTION,
                                       ALARM_CODE,   ALARM_RECORD,          ALARM_TEXT};
    return tags;
}

const AlarmWarningTags& warningTags() {
    static const AlarmWarningTags tags{WARNINGS_ARRAY, DETAILED_WARNING_RECORD, WARNING_DESCRIPTION,
                                       WARNING_CODE,   WARNING_RECORD,          WARNING_TEXT};
    return tags;
}

AlarmWarning::CannotDeserialize::CannotDeserialize(const std::string& detail)
    : std::runtime_error("Cannot deserialize alarm/warning: " + detail) {
    KV_LOG(KV::Log::INF) << "(thrown) " << what();
}

AlarmWarning::AlarmWarning(const date_time::DateTime& logTime, const CParameterProxy& wordParameter,
                           std::shared_ptr<IPropertyValue> driveTime, std::uint32_t bit)
    : m_logTime(logTime), m_parameter(wordParameter), m_driveTime(std::move(driveTime)) {
    // Tested on the member because the argument was already moved from in the initialiser list.
    // serialize later dereferences the value without a check of its own.
    if (!m_driveTime) {
        KV::Log::failedAssumption<std::invalid_argument>("driveTime != NULL");
    }
    if (m_parameter.getParameterRef().expired()) {
        KV::Log::failedAssumption<std::invalid_argument>("!paramProxy.getParameter().expired()");
    }
    // The reference form of dynamic_cast throws std::bad_cast for a persona of another type, where
    // the pointer form would give null.
    auto& persona = dynamic_cast<IPersona&>(*m_parameter.getPersona());
    const auto [code, text] =
        persona.getAlarmText(m_parameter.getID(), bit, StringToWString(GetApplicationLanguageName()));
    m_code = static_cast<std::uint32_t>(code);
    m_description = text;
}

AlarmWarning::AlarmWarning(const tlv::Record& record, const IPersona& persona, const ReaderWithDeviceInfo& reader) {
    alarmrecords::readOrFail<CannotDeserialize>([&] { read(record, persona, reader); });
}

void AlarmWarning::read(const tlv::Record& record, const IPersona& persona, const ReaderWithDeviceInfo& reader) {
    // The value object has to exist first, since the last step of this method fills it from the
    // record.
    m_driveTime = alarmrecords::driveTimeValue(persona);
    const tlv::Tag tag = record.tag();
    if (tag != DETAILED_ALARM_WARNING_RECORD && tag != DETAILED_ALARM_RECORD && tag != DETAILED_WARNING_RECORD) {
        throw CannotDeserialize("Invalid alarm/warning record tag " + alarmrecords::tagNameOf(tag));
    }
    m_parameter = persona.getParameterProxyById(CParameterID(record.getSubRecord(PARAMETER_ID_RECORD)));
    m_logTime = date_time::DateTime::fromRecord(record.getSubRecord(TIME_READ_RECORD));
    // The choice goes by which tag is present, not by the record tag checked above.
    if (record.contains(ALARM_DESCRIPTION)) {
        m_description = record.getWString(ALARM_DESCRIPTION);
    } else if (record.contains(WARNING_DESCRIPTION)) {
        m_description = record.getWString(WARNING_DESCRIPTION);
    } else {
        m_description = record.getWString(ALARM_WARNING_DESCRIPTION);
    }
    // The common code is stored signed, the separate alarm and warning codes unsigned, so each
    // needs its own getter. The cast undoes the one in serialize: a stored -1 becomes 4294967295
    // again.
    if (record.contains(ALARM_WARNING_CODE)) {
        m_code = static_cast<std::uint32_t>(record.getSigned32(ALARM_WARNING_CODE));
    } else if (record.contains(ALARM_CODE)) {
        m_code = record.getUnsigned32(ALARM_CODE);
    } else {
        m_code = record.getUnsigned32(WARNING_CODE);
    }
    m_driveTime->deserialize(record.getSubRecord(PARAMETER_VALUE_RECORD), reader);
}

tlv::RecordPtr AlarmWarning::serialize(int revision, const AlarmWarningTags& tags) const {
    // The old form keeps a single text: code 12 with the description "Fan" becomes "12:Fan".
    // Parameter, log time and drive time are dropped, and read does not take this record tag.
    if (revision < 77) {
        auto record = std::make_shared<tlv::Record>(tags.oldRecord);
        record->setWString(tags.oldText, std::to_wstring(static_cast<int>(m_code)) + L":" + m_description);
        return record;
    }
    tlv::RecordPtr record;
    // Revision 77 keeps alarms and warnings apart through the caller's tags. Later revisions share
    // one record form and leave the tags unused.
    if (revision == 77) {
        record = std::make_shared<tlv::Record>(tags.detailedRecord);
        record->setUnsigned32(tags.code, m_code);
        record->setWString(tags.description, m_description);
    } else {
        record = std::make_shared<tlv::Record>(DETAILED_ALARM_WARNING_RECORD);
        record->setSigned32(ALARM_WARNING_CODE, static_cast<std::int32_t>(m_code));
        record->setWString(ALARM_WARNING_DESCRIPTION, m_description);
    }
    record->setSubRecord(m_parameter.getID().serialize());
    record->setSubRecord(alarmrecords::logTimeRecord(m_logTime, revision));
    record->setSubRecord(m_driveTime->serialize(revision));
    return record;
}

}  // namespace device

/*
 * Carries a drive's alarm log between the persona's lists and old project state text, with three
 * ordered sets of records in between. Writing first merges the persona's entries into the sets and
 * then writes the sets; reading fills the sets and then rebuilds the persona's lists from them.
 * The two sides differ in grain: a persona alarm or warning entry stands for one bit, a set record
 * for a whole word. Versions below 40 take the numeric layout for the log itself, but share the
 * class name and the expanded flag in front of it.
 */
#include "projshell/DrivesExplorer/AlarmFolder.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "parameters/Attribute.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyValue.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/Persona/Persona.h"

namespace {

constexpr const char* Where = "CAlarmFolder::setState";

std::uint32_t currentWord(const CParameterProxy& parameter) {
    return parameter.getProperty(property_name::Setup1)->getValue()->toDword();
}

// The word is the parameter's present "Setup 1" value; the entry's own bit is not looked at. Two
// entries for bits 0 and 2 of a parameter holding 5, with the same times, thus give the same
// record twice, and the set keeps one.
CAlarmWarning recordOf(const device::AlarmWarning& entry) {
    return CAlarmWarning(currentWord(entry.getParameter()), entry.getParameter().getID(),
                         entry.getDriveTime()->toString(), entry.getLogTime().asSystemtime());
}

// A clone of the parameter's "Setup 1" value holding the text. A text the
// value refuses widens its range when it can.
std::shared_ptr<IPropertyValue> valueHolding(const CParameterProxy& parameter, const std::string& text) {
    std::shared_ptr<IPropertyValue> value = parameter.getProperty(property_name::Setup1)->getValue()->clone();
    // The range is widened only after the value has refused the text. The result of the second
    // assignment is not looked at, so a text refused twice raises no error here.
    if (!(*value = text) && value->extendRange(text)) {
        *value = text;
    }
    return value;
}

date_time::DateTime logTimeOf(const platform::SystemTime& time) {
    platform::FileTime value;
    // A time that cannot be converted becomes the zero file time, so one bad time does not stop
    // the whole log from loading.
    if (!platform::systemTimeToFileTime(time, value)) {
        value = platform::FileTime{};
    }
    return date_time::DateTime(value);
}

// One entry per set bit, in rising bit order; a word 0 gives none.
void appendBits(IPersona& persona, const AlarmWarningSet& records, std::vector<device::AlarmWarning>& entries) {
    for (const CAlarmWarning& record : records) {
        const std::uint32_t word = record.getWordValue();
        if (word == 0) {
            continue;
        }
        // One value for the record's drive time, handed to every entry made from its bits.
        std::shared_ptr<IPropertyValue> driveTime =
            persona.getDriveTimeParameter().getProperty(property_name::Setup1)->getValue()->clone();
        *driveTime = record.getDriveTimeText();
        const date_time::DateTime time = logTimeOf(record.getTime());
        const CParameterProxy& parameter = persona.getParameterProxyById(record.getParameterID());
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            // The shift binds tighter than the mask. Word 5 is binary 101, so bits 0 and 2 each
            // give an entry and the other 30 give none.
            if ((word >> bit & 1u) != 0) {
                entries.emplace_back(time, parameter, driveTime, bit);
            }
        }
    }
}

void writeRecords(CState& state, const auto& records, const std::locale& locale, int version,
                  const CParameter* parameter) {
    state << static_cast<unsigned long>(records.size()) << '\t';
    for (const auto& record : records) {
        record.getState(state, locale, version, parameter);
    }
}

// Records read before a failure stay in the set.
template <class Record, class Set>
void readRecords(CState& state, Set& records, const std::locale& locale, int version, CParameter* parameter) {
    // The number read leaves the TAB behind it in the stream; the get() takes it off, so that the
    // first record starts at its own first character.
    const std::uint32_t count = alarmlog::readCount(state, Where);
    state.get();
    records.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        Record record;
        record.setState(state, locale, version, parameter);
        // A record joins the set only once it is read whole. One that ties with an earlier record
        // in the set's order is dropped, so the set can end up smaller than the count.
        records.insert(record);
    }
}

}  // namespace

IPersona& CAlarmFolder::persona() const {
    // A drive folder says itself when it has no persona.
    if (const auto* drive = dynamic_cast<const CDriveFolder*>(getParent())) {
        return *drive->getPersona();
    }
    // A missing parent and a parent without persona end in the same exception.
    IPersona* persona = getParent() != nullptr ? getParent()->getDrivePersona() : nullptr;
    if (persona == nullptr) {
        throw std::logic_error("CAlarmFolder: parent is not a drive folder");
    }
    return *persona;
}

void CAlarmFolder::getState(CState& state, std::locale locale, int version, const CParameter* parameter) const {
    collectFromPersona();
    state.imbue(locale);
    state << "CAlarmFolder" << '\t' << (m_expanded ? 1 : 0) << '\t';
    // Version 39 still goes to the numeric layout, 40 is the first with full records. The folder's
    // name is not written; setState takes it from nameFromOldState.
    if (version < RecordLayoutVersion) {
        writeOldAlarmLog(state, locale, version);
        return;
    }
    writeRecords(state, m_faults, locale, version, parameter);
    writeRecords(state, m_alarms, locale, version, parameter);
    writeRecords(state, m_warnings, locale, version, parameter);
}

void CAlarmFolder::setState(CState& state, std::locale locale, int version, CParameter* parameter) {
    state.imbue(locale);
    skipClassName(state);
    m_name = nameFromOldState();
    m_expanded = alarmlog::readNumber<bool>(state, Where);
    if (version < RecordLayoutVersion) {
        readOldAlarmLog(state, locale, version);
    } else {
        // Faults, alarms, warnings: the order getState writes them in. Alarms and warnings have
        // the same record format, so swapping them would go unnoticed.
        readRecords<CFault>(state, m_faults, locale, version, parameter);
        readRecords<CAlarmWarning>(state, m_alarms, locale, version, parameter);
        readRecords<CAlarmWarning>(state, m_warnings, locale, version, parameter);
    }
    pushToPersona();
}

// Nothing is cleared first. Inserting a record that ties with one already held changes nothing, so
// a second call on an unchanged persona adds nothing.
void CAlarmFolder::collectFromPersona() const {
    const IPersona& drive = persona();
    for (const device::AlarmWarning& entry : drive.getAlarms()) {
        m_alarms.insert(recordOf(entry));
    }
    for (const device::AlarmWarning& entry : drive.getWarnings()) {
        m_warnings.insert(recordOf(entry));
    }
    for (const device::Fault& entry : drive.getFaults()) {
        CFault record;
        record.setFaultCodeText(entry.getValue(0)->toString());
        record.setFaultValueText(entry.getValue(1)->toString());
        record.setFaultTimeText(entry.getValue(2)->toString());
        record.setDriveTimeText(entry.getDriveTime()->toString());
        // The first of the fault's three parameters supplies the log index. An index of -1 is
        // recorded as 0, other values are kept.
        const int index = entry.getParameters()[0].getID().getIndex();
        record.setLogIndex(index == -1 ? 0 : index);
        record.setTime(entry.getLogTime().asSystemtime());
        m_faults.insert(record);
    }
}

// Builds the new lists in local vectors and hands them over at the end, so an exception on the way
// leaves the persona's three lists as they were. Parameter texts already set for earlier faults
// stay set.
void CAlarmFolder::pushToPersona() {
    IPersona& drive = persona();
    std::vector<device::AlarmWarning> alarms;
    std::vector<device::AlarmWarning> warnings;
    std::vector<device::Fault> faults;
    appendBits(drive, m_alarms, alarms);
    appendBits(drive, m_warnings, warnings);
    if (!m_faults.empty()) {
        // The definitions matter only when there is a fault to rebuild; a log of alarms and
        // warnings alone loads without them.
        if (drive.getFaultDefinitions().empty()) {
            throw std::out_of_range("invalid vector<T> subscript");
        }
        const FaultParameterProxies& definition = drive.getFaultDefinitions().front();
        int numbers[3];
        for (std::size_t k = 0; k < 3; ++k) {
            // Only the parameter numbers come from the definition; the index comes from each
            // record. A fault with log index 3 gets all three parameters at index 3.
            numbers[k] = definition[k].getID().getNumber();
        }
        for (const CFault& record : m_faults) {
            const std::string texts[3] = {record.getFaultCodeText(), record.getFaultValueText(),
                                          record.getFaultTimeText()};
            FaultParameterProxies parameters;
            parameters.assign(drive.getParameterProxyById(CParameterID(numbers[0], "", record.getLogIndex())),
                              drive.getParameterProxyById(CParameterID(numbers[1], "", record.getLogIndex())),
                              drive.getParameterProxyById(CParameterID(numbers[2], "", record.getLogIndex())));
            const auto driveTime = valueHolding(drive.getDriveTimeParameter(), record.getDriveTimeText());
            std::shared_ptr<IPropertyValue> values[3];
            // All three values are built before any of this fault's parameters is written, so a
            // failure among them leaves those parameters alone.
            for (std::size_t k = 0; k < 3; ++k) {
                values[k] = valueHolding(parameters[k], texts[k]);
            }
            for (std::size_t k = 0; k < 3; ++k) {
                parameters[k].setValueText(property_name::Setup1, texts[k]);
            }
            // The description is not part of the record; it is looked up again from the numeric
            // fault code.
            const std::wstring description = drive.getFaultText(values[0]->toDword());
            faults.emplace_back(logTimeOf(record.getTime()), driveTime, description, parameters, values[0], values[1],
                                values[2]);
        }
    }
    drive.getAlarms() = std::move(alarms);
    drive.getWarnings() = std::move(warnings);
    drive.getFaults() = std::move(faults);
}

// The alarm folder's log in the numeric layout of state versions below 40:
// bare numbers in groups of a few word parameters, chosen by the persona.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/AlarmFolder.h"
#include "projshell/Persona/Persona.h"

namespace {

constexpr const char* Where = "CAlarmFolder::readOldAlarmLog";

struct WordGroup {
    bool alarms;  // else warnings
    int parameterNumber;
};

// The word parameters of the first two groups, and whether the persona has
// the groups after the fault group.
struct Layout {
    int alarmWord;
    int warningWord;
    bool wellspring;
};

Layout layoutOf(const IPersona& persona) {
    if (persona.isExactly(PersonaKind::Wellspring)) {
        return {1690, 1692, true};
    }
    if (persona.isExactly(PersonaKind::OrrinDialog)) {
        const std::string& series = persona.getDescriptor().getSeries();
        for (const char* part : {"6000", "7300", "KXD", "KXM"}) {
            if (series.find(part) != std::string::npos) {
                return {538, 540, false};
            }
        }
        return {529, 531, false};
    }
    throw std::logic_error("Cannot save to this format");
}

// The groups after the fault group; writing and reading differ in the
// version the first of them needs.
std::vector<WordGroup> laterGroups(const Layout& layout, int version, bool reading) {
    std::vector<WordGroup> groups;
    if (!layout.wellspring) {
        return groups;
    }
    if (!reading || version >= 32) {
        groups.push_back({false, 1694});
    }
    if (version >= 38) {
        groups.push_back({false, 3470});
        groups.push_back({false, 3471});
    }
    if (version >= 39) {
        groups.push_back({true, 1691});
        groups.push_back({false, 1693});
        groups.push_back({false, 1695});
    }
    return groups;
}

// atoi and atof as the C library reads texts: the leading number, 0 without
// one. strtol clamps where atoi would overflow.
std::int32_t leadingInt(const std::string& text) {
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}
double leadingReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string formatted(const char* format, auto value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The minute stands twice; the second one wins when read.
void writeTime(CState& state, const platform::SystemTime& time) {
    for (std::uint16_t field : {time.year, time.month, time.dayOfWeek, time.day, time.hour, time.minute, time.second,
                                time.milliseconds, time.minute}) {
        state << field << '\t';
    }
}

platform::SystemTime readTime(CState& state) {
    platform::SystemTime time;
    for (std::uint16_t* field : {&time.year, &time.month, &time.dayOfWeek, &time.day, &time.hour, &time.minute,
                                 &time.second, &time.milliseconds, &time.minute}) {
        *field = alarmlog::readNumber<std::uint16_t>(state, Where);
    }
    return time;
}

void writeWordGroup(CState& state, const AlarmWarningSet& records, int parameterNumber) {
    unsigned long count = 0;
    for (const CAlarmWarning& record : records) {
        count += record.getParameterID().getNumber() == parameterNumber ? 1 : 0;
    }
    state << count << '\t';
    for (const CAlarmWarning& record : records) {
        if (record.getParameterID().getNumber() != parameterNumber) {
            continue;
        }
        // In whatever precision the stream has at this moment.
        state << record.getWordValue() << '\t' << leadingReal(record.getDriveTimeText()) << '\t';
        writeTime(state, record.getTime());
    }
}

// Records read before a failure stay in the set.
void readWordGroup(CState& state, AlarmWarningSet& records, int parameterNumber) {
    const std::uint32_t count = alarmlog::readCount(state, Where);
    for (std::uint32_t i = 0; i < count; ++i) {
        CAlarmWarning record;
        record.setWordValue(alarmlog::readNumber<std::uint32_t>(state, Where));
        record.setDriveTimeText(formatted("%.1f", alarmlog::readNumber<double>(state, Where)));
        record.setTime(readTime(state));
        record.setParameterID(CParameterID(parameterNumber, "", -1));
        records.insert(record);
    }
}

void writeFaultGroup(CState& state, const FaultSet& faults) {
    state << static_cast<unsigned long>(faults.size()) << '\t';
    for (const CFault& fault : faults) {
        state << fault.getLogIndex() << '\t';
        state << static_cast<std::uint32_t>(leadingInt(fault.getFaultCodeText())) << '\t';
        state << leadingInt(fault.getFaultValueText()) << '\t';
        // Stays in force for what follows, as the files written so far have it.
        state.precision(14);
        state << leadingReal(fault.getFaultTimeText()) << '\t';
        state.precision(14);
        state << leadingReal(fault.getDriveTimeText()) << '\t';
        writeTime(state, fault.getTime());
    }
}

void readFaultGroup(CState& state, FaultSet& faults) {
    const std::uint32_t count = alarmlog::readCount(state, Where);
    for (std::uint32_t i = 0; i < count; ++i) {
        CFault fault;
        fault.setLogIndex(alarmlog::readNumber<std::int32_t>(state, Where));
        fault.setFaultCodeText(
            formatted("%d", static_cast<std::int32_t>(alarmlog::readNumber<std::uint32_t>(state, Where))));
        fault.setFaultValueText(formatted("%d", alarmlog::readNumber<std::int32_t>(state, Where)));
        fault.setFaultTimeText(formatted("%.1f", alarmlog::readNumber<double>(state, Where)));
        fault.setDriveTimeText(formatted("%.1f", alarmlog::readNumber<double>(state, Where)));
        fault.setTime(readTime(state));
        faults.insert(fault);
    }
}

}  // namespace

void CAlarmFolder::writeOldAlarmLog(CState& state, const std::locale& locale, int version) const {
    const Layout layout = layoutOf(persona());
    state.imbue(locale);
    writeWordGroup(state, m_alarms, layout.alarmWord);
    writeWordGroup(state, m_warnings, layout.warningWord);
    writeFaultGroup(state, m_faults);
    for (const WordGroup& group : laterGroups(layout, version, false)) {
        writeWordGroup(state, group.alarms ? m_alarms : m_warnings, group.parameterNumber);
    }
}

void CAlarmFolder::readOldAlarmLog(CState& state, const std::locale& locale, int version) {
    const Layout layout = layoutOf(persona());
    m_alarms.clear();
    m_warnings.clear();
    m_faults.clear();
    state.imbue(locale);
    readWordGroup(state, m_alarms, layout.alarmWord);
    readWordGroup(state, m_warnings, layout.warningWord);
    readFaultGroup(state, m_faults);
    for (const WordGroup& group : laterGroups(layout, version, true)) {
        readWordGroup(state, group.alarms ? m_alarms : m_warnings, group.parameterNumber);
    }
}

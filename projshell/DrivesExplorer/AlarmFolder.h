#pragma once

#include <string>

#include "projshell/DrivesExplorer/AlarmLogRecords.h"
#include "projshell/DrivesExplorer/Folder.h"

// The alarm log of a drive, right below its drive folder. The log lives in
// the persona's alarm, warning and fault lists, which TLV files store with
// the device; old project files store it as this folder's state text. The
// folder copies the persona's lists into its sets before it writes its state
// and rebuilds the persona's lists from its sets after it has read one.
//
// Every operation that reaches the persona throws std::logic_error: below a
// drive folder without persona "CDriveFolder::getPersona() -- NULL persona",
// below any other folder that gives none "CAlarmFolder: parent is not a
// drive folder".
class CAlarmFolder : public IFolder {
public:
    static constexpr int Type = 15;
    // Below this state version the log is kept in the numeric layout.
    static constexpr int RecordLayoutVersion = 40;

    CAlarmFolder() = default;

    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    std::string nameFromOldState() const override { return "Alarms"; }
    int getType() const override { return Type; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer&) const override { return nullptr; }

    // Collects from the persona first, whatever the version.
    void getState(CState& state, std::locale locale, int version, const CParameter* parameter) const override;
    // A state text that ends early or holds a bad count or field: device::Error
    // 7 "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT"; the records read before stay
    // in the sets and the persona keeps its lists.
    void setState(CState& state, std::locale locale, int version, CParameter* parameter) override;

    // Adds the persona's lists to the sets.
    void collectFromPersona() const;
    // Replaces the persona's lists by lists built from the sets.
    void pushToPersona();

    // The numeric layout below version 40. Both throw std::logic_error
    // "Cannot save to this format" before writing or reading anything for a
    // persona that is neither a Wellspring nor a legacy dialog persona.
    void writeOldAlarmLog(CState& state, const std::locale& locale, int version) const;
    void readOldAlarmLog(CState& state, const std::locale& locale, int version);

    const AlarmWarningSet& getAlarms() const noexcept { return m_alarms; }
    const AlarmWarningSet& getWarnings() const noexcept { return m_warnings; }
    const FaultSet& getFaults() const noexcept { return m_faults; }
    AlarmWarningSet& getAlarms() noexcept { return m_alarms; }
    AlarmWarningSet& getWarnings() noexcept { return m_warnings; }
    FaultSet& getFaults() noexcept { return m_faults; }

private:
    IPersona& persona() const;

    std::string m_name;
    // Filled inside the const getState.
    mutable AlarmWarningSet m_alarms;
    mutable AlarmWarningSet m_warnings;
    mutable FaultSet m_faults;
};

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "TLV/TLV_Record.h"
#include "common/State.h"
#include "parameters/ParameterID.h"
#include "projshell/DrivesExplorer/ChannelData.h"
#include "projshell/DrivesExplorer/Folder.h"

// The trigger of a scope recording. Mode 1 triggers at once; otherwise, in
// state 2, the level between the two compared values triggers according to
// the edge direction of the type.
class CScopeMachine : public IMemento {
public:
    static constexpr std::uint32_t Triggered = 3;
    static constexpr std::uint32_t Armed = 2;

    CScopeMachine() = default;
    CScopeMachine(std::uint32_t type_, std::uint32_t mode_, std::uint32_t state_, double first, double level_,
                  double second)
        : type(type_), mode(mode_), state(state_), firstValue(first), level(level_), secondValue(second) {}

    void update();

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    tlv::RecordPtr serialize() const;
    // std::runtime_error for a record of another tag; missing children raise
    // the record's tlv::Error.
    void deserialize(const tlv::RecordConstPtr& scopeMachineRecord);

    std::uint32_t type = 0;
    std::uint32_t mode = 1;
    std::uint32_t state = 0;
    // The compared values are samples of the running recording, never stored.
    double firstValue = 0.0;
    double level = 0.0;
    double secondValue = 0.0;
};

// How a scope recording is shown and polled; the scope folder stores these.
struct ScopeSettings {
    std::uint32_t channelTypeMode = 0;
    std::string ringBufferDrivePath;
    std::int32_t fullParameterNumber = -1;
    std::uint32_t lastChannelId = 1;
    double secondsPerDivision = 1.0;
    std::uint32_t pollingRate = 100;
    std::uint32_t maximumSamples = 1000;
    std::uint8_t triggerPosition = 0;
    bool specificPollingRateEnabled = true;
    std::int32_t timeFormatSpecifier = 3;
    std::string timeFormat = "hh:nn:ss:zzz";
    std::int32_t cursorStyle = 2;
    double pointer1Position = 40.0;
    double pointer2Position = 60.0;
    std::uint32_t cursorColor = 0xFFFF00;
    double triggerFiredTime = 0.0;
    std::uint32_t useRingBufferTrigger = 0;
};

// One scope recording: its channels, display settings and trigger, and for
// recordings from a drive's ring buffer the drive and the parameters that
// feed it.
class CScopeFolder : public IFolder {
public:
    static constexpr int Type = 14;

    CScopeFolder();

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Throws std::runtime_error when a count claims more than the text holds.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    void setParent(IFolder* parent) override;
    int getType() const override { return Type; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // The drive folder the ring-buffer drive path names, or null; takes the
    // drive's current path as the ring-buffer drive path.
    IFolder* resolveRingBufferDrive() const;
    // A drive folder moved from the old path to the new one.
    void replaceDrivePath(const std::string& oldPath, const std::string& newPath);

    ScopeSettings& settings() noexcept { return m_settings; }
    const ScopeSettings& settings() const noexcept { return m_settings; }
    CScopeMachine& trigger() noexcept { return m_trigger; }
    const CScopeMachine& trigger() const noexcept { return m_trigger; }
    std::map<std::int32_t, CChannelData>& channels() noexcept { return m_channels; }
    const std::map<std::int32_t, CChannelData>& channels() const noexcept { return m_channels; }
    std::map<CParameterID, std::int32_t>& ringBufferParameters() noexcept { return m_ringBufferParameters; }
    const std::map<CParameterID, std::int32_t>& ringBufferParameters() const noexcept { return m_ringBufferParameters; }
    // Numbers the scope notes created below this folder.
    int takeNoteNumber() noexcept { return m_noteCounter++; }
    int getNoteCounter() const noexcept { return m_noteCounter; }
    const std::string& getParentPath() const noexcept { return m_parentPath; }

private:
    int m_noteCounter = 0;
    std::map<CParameterID, std::int32_t> m_ringBufferParameters;
    mutable std::recursive_mutex m_lock;
    std::string m_name;
    std::string m_parentPath;
    // Not owned; checked against the tree before each use.
    mutable IFolder* m_ringBufferDrive = nullptr;
    std::map<std::int32_t, CChannelData> m_channels;
    // Mutable: resolving the drive takes its current path.
    mutable ScopeSettings m_settings;
    CScopeMachine m_trigger;
};

// Lets every scope folder of the subtree (pre-order) follow a drive folder
// from the old path to the new one; a null start does nothing.
void moveDrivePathInScopeFolders(IFolder* start, const std::string& oldPath, const std::string& newPath);
// The same from the root folder of the document's project tree.
void moveDrivePathInProject(const std::string& oldPath, const std::string& newPath);

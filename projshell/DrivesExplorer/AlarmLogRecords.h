#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/State.h"
#include "parameters/ParameterID.h"
#include "platform/FileTime.h"

// One logged fault of a drive as the alarm folder keeps it in old project
// files: the texts of the three captured fault parameters (code, value,
// time), the drive's own time stamp, the logging time and the index of the
// fault in the drive's log.
class CFault : public IMemento {
public:
    CFault() = default;
    CFault(const CFault&) = default;
    CFault& operator=(const CFault&) = default;
    ~CFault() override = default;

    std::string getFaultCodeText() const { return m_faultCode; }
    std::string getFaultValueText() const { return m_faultValue; }
    std::string getFaultTimeText() const { return m_faultTime; }
    std::string getDriveTimeText() const { return m_driveTime; }
    void setFaultCodeText(std::string text) { m_faultCode = std::move(text); }
    void setFaultValueText(std::string text) { m_faultValue = std::move(text); }
    void setFaultTimeText(std::string text) { m_faultTime = std::move(text); }
    void setDriveTimeText(std::string text) { m_driveTime = std::move(text); }
    platform::SystemTime getTime() const noexcept { return m_time; }
    void setTime(const platform::SystemTime& time) noexcept { m_time = time; }
    int getLogIndex() const noexcept { return m_logIndex; }
    void setLogIndex(int index) noexcept { m_logIndex = index; }
    // Texts that only travel inside the entry's own state text.
    const std::map<std::int32_t, std::string>& getAdditionalTexts() const noexcept { return m_additionalTexts; }
    void setAdditionalText(std::int32_t key, std::string text) { m_additionalTexts[key] = std::move(text); }

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // A text that ends early or holds a bad field: device::Error 7
    // "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT"; the fields read before keep
    // their new values.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    friend bool operator==(const CFault& a, const CFault& b);

private:
    std::string m_faultValue;
    std::string m_faultTime;
    std::string m_faultCode;
    std::map<std::int32_t, std::string> m_additionalTexts;
    std::string m_driveTime;
    platform::SystemTime m_time;
    std::int32_t m_logIndex = -1;
};

// One logged alarm or warning word: each set bit is one active alarm or
// warning of the word parameter.
class CAlarmWarning : public IMemento {
public:
    // Word 0, no parameter, no drive time, all time fields 0.
    CAlarmWarning() = default;
    CAlarmWarning(std::uint32_t wordValue, const CParameterID& parameterId, std::string driveTimeText,
                  const platform::SystemTime& time);
    CAlarmWarning(const CAlarmWarning&) = default;
    CAlarmWarning& operator=(const CAlarmWarning&) = default;
    ~CAlarmWarning() override = default;

    std::uint32_t getWordValue() const noexcept { return m_wordValue; }
    void setWordValue(std::uint32_t value) noexcept { m_wordValue = value; }
    CParameterID getParameterID() const { return m_parameterId; }
    void setParameterID(const CParameterID& id);
    std::string getDriveTimeText() const { return m_driveTime; }
    void setDriveTimeText(std::string text) { m_driveTime = std::move(text); }
    platform::SystemTime getTime() const noexcept { return m_time; }
    void setTime(const platform::SystemTime& time) noexcept { m_time = time; }

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Failures as CFault::setState.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    friend bool operator==(const CAlarmWarning& a, const CAlarmWarning& b);

private:
    std::uint32_t m_wordValue = 0;
    CParameterID m_parameterId;
    std::string m_driveTime;
    platform::SystemTime m_time;
};

// The log orders, latest and largest first: true when x goes before y.
bool compareFaults(const CFault& x, const CFault& y);
bool compareAlarmWarnings(const CAlarmWarning& x, const CAlarmWarning& y);

struct FaultOrder {
    bool operator()(const CFault& x, const CFault& y) const { return compareFaults(x, y); }
};
struct AlarmWarningOrder {
    bool operator()(const CAlarmWarning& x, const CAlarmWarning& y) const { return compareAlarmWarnings(x, y); }
};
using FaultSet = std::set<CFault, FaultOrder>;
using AlarmWarningSet = std::set<CAlarmWarning, AlarmWarningOrder>;

// Checked reading of the alarm log's state texts: every failure is
// device::Error 7 "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT" naming where it
// happened, so no unread count or length is ever used.
namespace alarmlog {

[[noreturn]] void throwCorrupt(const char* where);

// One number by the stream's formatted extraction.
template <class T>
T readNumber(CState& state, const char* where) {
    T value{};
    if (!(state >> value)) {
        throwCorrupt(where);
    }
    return value;
}
// A record count: a number from 0 to 2^32-1.
std::uint32_t readCount(CState& state, const char* where);
// A counted text as CState::readCString reads it.
std::string readText(CState& state, const char* where);

}  // namespace alarmlog

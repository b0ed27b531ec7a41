#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TLV/TLV_Record.h"
#include "common/State.h"
#include "platform/FileTime.h"

class CParameter;

// One recorded point as the files carry it: the time as FILETIME words and the
// value.
struct ChannelPoint {
    platform::FileTime time;
    double value = 0.0;
};

// One recorded channel of a scope recording: how it is shown, when it was
// recorded and its points. A value type; copies share the source parameter.
class CChannelData : public IMemento {
public:
    static constexpr std::size_t PointSize = 16;
    // Points a DATA_POINT_ARRAY can hold; older points are not written.
    static constexpr std::size_t MaxArrayPoints = 40'000;
    // From this revision the points are one binary element.
    static constexpr int BinaryPointsFromRevision = 79;
    static constexpr int InterpolationFromRevision = 77;
    static constexpr int RingIndexFromVersion = 35;

    CChannelData();
    // Throws std::runtime_error for a record of another tag; missing children
    // raise the record's tlv::Error.
    CChannelData(tlv::RecordConstPtr channelDataRecord, int revision);

    tlv::RecordPtr serialize(int revision) const;
    // The locale is not used: the text takes the stream as the caller set it
    // up, precision included.
    void getState(CState& state, std::locale locale, int version, const CParameter* parameter) const override;
    // Throws std::runtime_error when a count claims more than the text holds.
    void setState(CState& state, std::locale locale, int version, CParameter* parameter) override;

    const std::string& getName() const noexcept { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getAlias() const noexcept { return m_alias; }
    void setAlias(const std::string& alias) { m_alias = alias; }

    std::uint32_t getColor() const noexcept { return m_color; }
    void setColor(std::uint32_t color) noexcept { m_color = color; }
    std::int32_t getPositionY() const noexcept { return m_positionY; }
    void setPositionY(std::int32_t position) noexcept { m_positionY = position; }
    std::uint32_t getMarkersVisible() const noexcept { return m_markersVisible; }
    void setMarkersVisible(std::uint32_t visible) noexcept { m_markersVisible = visible; }
    std::uint32_t getTriggerEnabled() const noexcept { return m_triggerEnabled; }
    void setTriggerEnabled(std::uint32_t enabled) noexcept { m_triggerEnabled = enabled; }
    double getUnitPerDivision() const noexcept { return m_unitPerDivision; }
    void setUnitPerDivision(double units) noexcept { m_unitPerDivision = units; }
    double getCurrentValue() const noexcept { return m_currentValue; }
    void setCurrentValue(double value) noexcept { m_currentValue = value; }
    // The day of the week is not kept.
    const platform::SystemTime& getTime() const noexcept { return m_time; }
    void setTime(const platform::SystemTime& time) noexcept { m_time = time; }
    std::uint32_t getRingBufferChannelIndex() const noexcept { return m_ringBufferChannelIndex; }
    void setRingBufferChannelIndex(std::uint32_t index) noexcept { m_ringBufferChannelIndex = index; }
    std::uint32_t getInterpolationStyle() const noexcept { return m_interpolationStyle; }
    void setInterpolationStyle(std::uint32_t style) noexcept { m_interpolationStyle = style; }
    // The drive parameter the alias names, found by the last old-state read.
    const std::shared_ptr<CParameter>& getSourceParameter() const noexcept { return m_sourceParameter; }

    std::size_t getPointCount() const noexcept { return m_points.size(); }
    bool hasNoPoints() const noexcept { return m_points.empty(); }
    std::size_t getPointStorageSize() const noexcept { return m_points.size() * PointSize; }
    const ChannelPoint* getFirstPoint() const noexcept { return m_points.empty() ? nullptr : m_points.data(); }
    const std::vector<ChannelPoint>& getPoints() const noexcept { return m_points; }
    // Point i as calendar parts; a time that has none gives all parts 0.
    void getPoint(std::size_t i, platform::SystemTime& time, double& value) const;
    // A time that is no valid calendar time is stored as FILETIME 0.
    void addPoint(const platform::SystemTime& time, double value);
    void addPoint(const ChannelPoint& point) { m_points.push_back(point); }

private:
    void writePoints(tlv::Record& record, int revision) const;
    tlv::ArrayPtr buildPointArray() const;
    void readPoints(const tlv::Record& record, int revision);
    void resolveSourceParameter();

    std::string m_name;
    std::string m_alias;
    std::uint32_t m_color = 0;
    std::int32_t m_positionY = 0;
    std::uint32_t m_markersVisible = 0;
    std::uint32_t m_triggerEnabled = 0;
    double m_unitPerDivision = 1.0;
    double m_currentValue = 0.0;
    // 1601-01-01 00:00:00.000 until a reader fills it.
    platform::SystemTime m_time{1601, 1, 1, 1, 0, 0, 0, 0};
    std::shared_ptr<CParameter> m_sourceParameter;
    std::uint32_t m_ringBufferChannelIndex = 0xFFFFFFFF;
    std::vector<ChannelPoint> m_points;
    std::uint32_t m_interpolationStyle = 0;
};

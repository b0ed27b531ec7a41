#pragma once

#include <cstdint>
#include <string>

#include "parameters/PropertyValue.h"

// A time span: days and the milliseconds of a further part-day.
struct PropertyTimeDifferenceValueType {
    std::uint32_t milliseconds = 0;  // below 86400000 in every accepted value
    std::uint16_t days = 0;

    friend bool operator==(const PropertyTimeDifferenceValueType&, const PropertyTimeDifferenceValueType&) = default;
    // Days first, then milliseconds.
    friend bool operator<(const PropertyTimeDifferenceValueType& a, const PropertyTimeDifferenceValueType& b) {
        return a.days < b.days || (a.days == b.days && a.milliseconds < b.milliseconds);
    }
};

// Value, limits, default, previous and texts of a value type; the storage
// forms come from the class that derives from it.
template <class T>
class GenericInterpreter;

template <>
class GenericInterpreter<PropertyTimeDifferenceValueType> : public IPropertyValue {
public:
    using Value = PropertyTimeDifferenceValueType;
    static constexpr std::uint32_t MillisecondsPerDay = 86400000;

    GenericInterpreter() = default;
    GenericInterpreter(const GenericInterpreter&) = default;
    GenericInterpreter& operator=(const GenericInterpreter&) = delete;

    // Only when the default lies within the limits.
    void resetToDefault() override;
    bool isDefault() const override;
    // "3723004;2"; empty for a millisecond count of a day or more.
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    // A span of the same class only.
    bool operator=(const IPropertyValue& other) override;
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
    // The storage text.
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    void setDefault(const std::string& text) override;
    void setDefault(double number) override;
    void setDefault(int number) override;

    bool extendRange(const IPropertyValue& other) override;
    bool extendRange(const std::string& text) override;
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    void restorePrevious() override;
    // "2d 01:02:03.004"; "???" for a millisecond count of a day or more.
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;

    const Value& getValue() const noexcept { return m_value; }
    const Value& getMaximum() const noexcept { return m_maximum; }

protected:
    // The range check and assignment of every accepted span.
    bool assign(Value candidate);

    Value m_value;
    Value m_previous;
    Value m_maximum{MillisecondsPerDay - 1, 65535};
    Value m_minimum;
    Value m_default;
    mutable std::string m_displayText;
    mutable bool m_invalid = false;
};

// The time-difference value (data type 53). Until revision 85 only the
// milliseconds are stored, as an integer value; from 85 the whole span as
// six bytes.
class PropertyTimeDifferenceValueInterpreter : public GenericInterpreter<PropertyTimeDifferenceValueType> {
public:
    PropertyTimeDifferenceValueInterpreter() = default;
    PropertyTimeDifferenceValueInterpreter(const PropertyTimeDifferenceValueInterpreter&) = default;
    PropertyTimeDifferenceValueInterpreter& operator=(const PropertyTimeDifferenceValueInterpreter&) = delete;
    using GenericInterpreter::operator=;

    // The old state text of an integer value ("CPropertyIntValue", ...).
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;
    std::unique_ptr<IPropertyValue> clone() const override;
};

#pragma once

#include "parameters/PropertyValue.h"

// A calendar time (data types 12 and 50): seconds since 1970 in the
// zero-offset zone. No range.
class CPropertyDateValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyDateValue";

    explicit CPropertyDateValue(std::int32_t time);
    CPropertyDateValue(const CPropertyDateValue&) = default;
    CPropertyDateValue& operator=(const CPropertyDateValue&) = delete;

    // The drive's six-byte form in the program's Base64.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    // "1/2/1984 12:00:01 AM".
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    bool operator=(std::uint32_t raw) override;
    // Refused below 0 and above 2147483647.
    bool operator=(double number) override;
    bool operator=(int number) override;
    // A text with a blank is a date text (refused when unreadable); any
    // other is a number of seconds.
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    // Default and value both.
    void setDefault(const std::string& text) override;
    void setDefault(double number) override;
    void setDefault(int number) override;

    using IPropertyValue::extendRange;
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    void restorePrevious() override;
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    std::int32_t getDefault() const noexcept { return m_default; }

private:
    std::int32_t m_value;
    std::int32_t m_default;
    std::int32_t m_previous;
};

// A time of day (data type 52) in milliseconds since midnight, with limits.
// Its texts are clock texts of that time of day. In project files it is the
// time of that clock reading on 2007-01-01 at revision 76 and the
// milliseconds from 77.
class CPropertyTimeValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyTimeValue";

    CPropertyTimeValue(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum);
    CPropertyTimeValue(const CPropertyTimeValue&) = default;
    CPropertyTimeValue& operator=(const CPropertyTimeValue&) = delete;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    // "12:34:56 PM".
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    // The milliseconds.
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
    // A clock text (with ':') or a number of milliseconds, without a range
    // test; an unreadable clock text is refused.
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    void setDefault(const std::string& text) override;
    void setDefault(double number) override;
    void setDefault(int number) override;

    using IPropertyValue::extendRange;
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    void restorePrevious() override;
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;
    // std::runtime_error below revision 76, which uses the state text.
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setMaxValue(std::uint32_t maximum);
    virtual void setMinValue(std::uint32_t minimum);
    virtual std::uint32_t getMaxValue() const;
    virtual std::uint32_t getMinValue() const;

    std::uint32_t getDefault() const noexcept { return m_default; }
    bool isRangeExtended() const noexcept { return m_rangeExtended; }

    // The time of the value's clock reading on 2007-01-01.
    std::int32_t time2007() const;

private:
    bool accept(std::uint32_t number);

    bool m_rangeExtended = false;
    std::uint32_t m_value;
    std::uint32_t m_default;
    std::uint32_t m_minimum;
    std::uint32_t m_maximum;
    std::uint32_t m_previous;
};

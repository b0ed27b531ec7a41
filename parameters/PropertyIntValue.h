#pragma once

#include "parameters/PropertyValue.h"

// A signed 32-bit value with limits and a display format: 0 decimal,
// 1 binary digits, 2 hexadecimal, 3 list of set bits, 7 and 100 minutes and
// seconds; any other format shows like decimal and takes any number.
class CPropertyIntValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyIntValue";

    // Full 32-bit range, value 0, decimal.
    CPropertyIntValue();
    explicit CPropertyIntValue(int value);
    CPropertyIntValue(int value, int minimum, int maximum);
    CPropertyIntValue(int displayFormat, int value, int minimum, int maximum, int defaultValue);
    CPropertyIntValue(const CPropertyIntValue&) = default;
    // Values are assigned through the IPropertyValue contract only.
    CPropertyIntValue& operator=(const CPropertyIntValue&) = delete;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    void setDefault(const std::string& text) override;
    void setDefault(double number) override;
    void setDefault(int number) override;

    using IPropertyValue::extendRange;
    bool extendRange(const std::string& text) override;
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    void restorePrevious() override;
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setMaxValue(int maximum);
    virtual void setMinValue(int minimum);
    virtual int getMaxValue() const;
    virtual int getMinValue() const;
    virtual bool isTimeFormat() const;

    int getDisplayFormat() const noexcept { return m_displayFormat; }
    bool isRangeExtended() const noexcept { return m_rangeExtended; }
    int getDefault() const noexcept { return m_default; }

    // The state items after the class name and the value record's reading,
    // which the time-difference kind borrows.
    void readStateItems(CState& state, std::locale locale, const CParameter* parameter);
    void writeStateItems(CState& state, std::locale locale, const CParameter* parameter) const;
    void readValueRecord(const tlv::RecordConstPtr& record, const char* className);

private:
    // The number a text stands for under the display format, and whether the
    // format checks it against the limits.
    struct Parsed {
        int number;
        bool checked;
        // False for a clock text beyond 32 bits, which nothing may take.
        bool representable = true;
    };
    Parsed parse(const std::string& text) const;
    bool acceptNumber(int number);
    bool inRange(int number) const noexcept { return number >= m_minimum && number <= m_maximum; }
    bool widen(int number);

    bool m_rangeExtended = false;
    int m_value = 0;
    int m_default = 0;
    int m_minimum;
    int m_maximum;
    int m_displayFormat = 0;
    bool m_timeFormat = false;
    int m_previous = 0;
};

#pragma once

#include "parameters/PropertyValue.h"

// A real number in display units (raw server number x scale) with a number
// of decimals, or, as a clock value, milliseconds shown as hh:mm:ss.mmm.
// Limit tests allow a relative tolerance of one thousandth, so values that
// went through their decimal text stay inside their own limits.
class CPropertyDoubleValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyDoubleValue";

    // Value 0, 3 decimals, scale 1, range [smallest positive float, largest
    // float]: 0 and negative numbers lie below it until the limits are set.
    CPropertyDoubleValue();
    // The property factory's form; signed limits.
    CPropertyDoubleValue(int decimals, bool timeFormat, double value, double defaultValue, double scale,
                         double maximum, double minimum);
    CPropertyDoubleValue(int decimals, double value, double scale, double minimum, double maximum, bool signedLimits);
    CPropertyDoubleValue(const CPropertyDoubleValue&) = default;
    CPropertyDoubleValue& operator=(const CPropertyDoubleValue&) = delete;

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    // Equal at the shown decimals.
    bool isDefault() const override;
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    // value / scale rounded half away from zero.
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
    // Never refused, but an unreadable clock text throws std::range_error.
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

    virtual void setMaxValue(std::int32_t raw);
    virtual void setMinValue(std::int32_t raw);
    virtual std::int32_t getMaxValue() const;
    virtual std::int32_t getMinValue() const;

    // -1 below the minimum, +1 above the maximum (each with the tolerance), else 0.
    int compareWithRange(double number) const;

    double getMaximum() const noexcept { return m_maximum; }
    double getMinimum() const noexcept { return m_minimum; }
    double getDefault() const noexcept { return m_default; }
    double getScale() const noexcept { return m_scale; }
    int getDecimals() const noexcept { return m_decimals; }
    bool isRangeExtended() const noexcept { return m_rangeExtended; }

private:
    void writeScaledValue(CState& state, int revision, const CParameter& parameter) const;
    double fromRaw(std::uint32_t raw) const;
    double readText(const std::string& text) const;
    std::string displayText(double number) const;
    bool accept(double number);
    bool widen(double number);

    bool m_rangeExtended = false;
    double m_value = 0;
    double m_default = 0;
    double m_scale = 1.0;
    int m_decimals = 3;
    double m_maximum;
    double m_minimum;
    bool m_signedLimits = false;
    bool m_timeFormat = false;
    double m_previous = 0;
};

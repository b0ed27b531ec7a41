#pragma once

#include "parameters/PropertyValue.h"

// An unsigned 32-bit value (data type 7) with limits and a display format:
// 0 decimal, 1 binary digits, 2 hexadecimal, 3 list of set bits. Decimal
// texts show the bits as a signed number, so 4294967295 shows as -1.
// Its project-file field changed between revisions 76 and 77.
class CPropertyUnsignedIntValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyUnsignedIntValue";

    CPropertyUnsignedIntValue(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, int displayFormat);
    CPropertyUnsignedIntValue(const CPropertyUnsignedIntValue&) = default;
    CPropertyUnsignedIntValue& operator=(const CPropertyUnsignedIntValue&) = delete;

    // Both throw std::invalid_argument for a null parameter.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    // Takes the other value's raw number, not its text.
    bool operator=(const IPropertyValue& other) override;
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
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
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;
    // Below revision 76 there is no record: std::runtime_error. At 76 the
    // field is signed unless the document is writing an Orrin dialog drive;
    // from 77 it is unsigned.
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setMaxValue(std::uint32_t maximum);
    virtual void setMinValue(std::uint32_t minimum);
    virtual std::uint32_t getMaxValue() const;
    virtual std::uint32_t getMinValue() const;

    bool isRangeExtended() const noexcept { return m_rangeExtended; }
    std::uint32_t getDefault() const noexcept { return m_default; }

private:
    bool acceptNumber(std::uint32_t number);
    bool widen(std::uint32_t number);

    bool m_rangeExtended = false;
    std::uint32_t m_value;
    std::uint32_t m_default;
    std::uint32_t m_minimum;
    std::uint32_t m_maximum;
    int m_displayFormat;
    std::uint32_t m_previous;
};

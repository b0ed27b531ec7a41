#pragma once

#include "parameters/PropertyValue.h"

// The value of a text parameter (data type 9). No range: numbers become
// their decimal text.
class CPropertyStringValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyStringValue";

    CPropertyStringValue() = default;
    explicit CPropertyStringValue(const std::string& text);
    CPropertyStringValue(const CPropertyStringValue&) = default;
    CPropertyStringValue& operator=(const CPropertyStringValue&) = delete;

    // Below revision 24 the value is a CLocaleString (locale name and text).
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
    // "%u": -1 becomes "4294967295".
    bool operator=(int number) override;
    bool operator=(const std::string& text) override;

    // Both throw std::logic_error: a text has no limits.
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
    // The text whole, as UTF-16.
    tlv::RecordPtr serialize(int revision) const override;
    // The text up to its first NUL.
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    // The numeric kinds' range operations, without effect.
    virtual void setMaxValue(std::int32_t);
    virtual void setMinValue(std::int32_t);
    virtual std::int32_t getMaxValue() const;
    virtual std::int32_t getMinValue() const;

    const std::string& getDefault() const noexcept { return m_default; }

private:
    bool accept(const std::string& text);

    std::string m_default;
    std::string m_value;
    std::string m_previous;
};

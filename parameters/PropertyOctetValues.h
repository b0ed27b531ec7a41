#pragma once

#include <cstdint>
#include <vector>

#include "parameters/PropertyValue.h"

// A byte string of fixed length shown as separated numbers (decimal with
// format 0, hexadecimal with format 2), such as an IP or MAC address.
class CPropertyOctetToNStringValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyOctetToNStringValue";

    CPropertyOctetToNStringValue(char separator, const std::vector<std::uint8_t>& octets, int displayFormat);
    CPropertyOctetToNStringValue(const CPropertyOctetToNStringValue&) = default;
    CPropertyOctetToNStringValue& operator=(const CPropertyOctetToNStringValue&) = delete;

    // The octets in the program's Base64; no persona block.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    // "192|168|0|1".
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    // The three numeric assignments throw std::logic_error.
    bool operator=(std::uint32_t raw) override;
    bool operator=(double number) override;
    bool operator=(int number) override;
    // The storage text, of any length.
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    void setDefault(const std::string& text) override;
    void setDefault(double number) override;
    void setDefault(int number) override;

    using IPropertyValue::extendRange;
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    // Only when the previous octets have the current length.
    void restorePrevious() override;
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    // The same number of octets, separated by the separator; a part that is
    // no number or beyond 255 throws std::range_error, other mistakes give
    // false.
    bool fromDisplayString(const std::string& text) override;
    tlv::RecordPtr serialize(int revision) const override;
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setDefaultOctets(const std::vector<std::uint8_t>& octets);
    virtual void setMaxValue(std::int32_t);
    virtual void setMinValue(std::int32_t);
    virtual std::int32_t getMaxValue() const;
    virtual std::int32_t getMinValue() const;
    virtual bool isAllDigits(const std::string& text) const;

    const std::vector<std::uint8_t>& getOctets() const noexcept { return m_value; }

private:
    int m_displayFormat;
    char m_separator;
    std::vector<std::uint8_t> m_value;
    std::vector<std::uint8_t> m_previous;
    std::vector<std::uint8_t> m_default;
};

// Two octets shown as {a,b}.
class CPropertyOctetString2Value : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyOctetString2Value";

    CPropertyOctetString2Value() = default;
    CPropertyOctetString2Value(const CPropertyOctetString2Value&) = default;
    CPropertyOctetString2Value& operator=(const CPropertyOctetString2Value&) = delete;

    // The octets as raw characters. Below revision 27 the default is a
    // counted text and the value follows a counted text.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Starts right after the TAB that ends the class name.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    std::string toString() const override;
    int toInt() const override;
    // {3,5} gives 3.5, {3,12} 3.12, {3,200} 3.2.
    double toDouble() const override;
    // first x 256 + second.
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    // Bits 8..15 and 0..7 of the number.
    bool operator=(std::uint32_t raw) override;
    // Throws std::logic_error.
    bool operator=(double number) override;
    bool operator=(int number) override;
    // "{a,b}" (blanks allowed) or a text of exactly two characters.
    bool operator=(const std::string& text) override;

    void setMax(std::int32_t raw) override;
    void setMin(std::int32_t raw) override;
    // The first two characters; std::invalid_argument for an empty text.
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
    // An array of fewer than two elements is refused with std::runtime_error.
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setMaxValue(std::int32_t);
    virtual void setMinValue(std::int32_t);
    virtual std::int32_t getMaxValue() const;
    virtual std::int32_t getMinValue() const;

    std::uint8_t first() const noexcept { return m_first; }
    std::uint8_t second() const noexcept { return m_second; }

private:
    void keepPrevious() noexcept;

    std::uint8_t m_first = 0;
    std::uint8_t m_second = 0;
    std::uint8_t m_previousFirst = 0;
    std::uint8_t m_previousSecond = 0;
    std::uint8_t m_defaultFirst = 0;
    std::uint8_t m_defaultSecond = 0;
};

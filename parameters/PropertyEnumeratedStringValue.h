#pragma once

#include <string>
#include <utility>
#include <vector>

#include "parameters/PropertyValue.h"

// A choice among numbered texts: the value is an item number, shown and
// typed as the item's text. Numbers and texts need not be unique; the first
// match wins. The limits are the server's and are only stored.
class CPropertyEnumeratedStringValue : public IPropertyValue {
public:
    static constexpr const char* ClassName = "CPropertyEnumeratedStringValue";

    CPropertyEnumeratedStringValue() = default;
    explicit CPropertyEnumeratedStringValue(int value);
    CPropertyEnumeratedStringValue(int defaultValue, int minimum, int value, int maximum);
    CPropertyEnumeratedStringValue(const CPropertyEnumeratedStringValue&) = default;
    CPropertyEnumeratedStringValue& operator=(const CPropertyEnumeratedStringValue&) = delete;

    // Items read are appended to those the value has.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    void resetToDefault() override;
    bool isDefault() const override;
    // The item text; std::range_error "Invalid m_value" when no item has the value.
    std::string toString() const override;
    int toInt() const override;
    double toDouble() const override;
    std::uint32_t toDword() const override;

    using IPropertyValue::operator=;
    // Refused (false) when no item has the number or text.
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
    bool extendRange(double number) override;
    bool extendRange(std::uint32_t raw) override;

    void restorePrevious() override;
    std::unique_ptr<IPropertyValue> clone() const override;
    std::string toDisplayString() const override;
    bool fromDisplayString(const std::string& text) override;
    tlv::RecordPtr serialize(int revision) const override;
    // Takes the stored number without an item check.
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) override;

    virtual void setMaxValue(std::int32_t maximum);
    virtual void setMinValue(std::int32_t minimum);
    virtual std::int32_t getMaxValue() const;
    virtual std::int32_t getMinValue() const;

    void addItem(const std::string& text, int number);
    // Replaces the whole choice list (pairs of number and text).
    void setItems(std::vector<std::pair<int, std::string>> items) { m_items = std::move(items); }
    // std::range_error "Invalid index" when no item has the number.
    std::string getItemText(int number) const;
    bool hasItem(int number) const;

    const std::vector<std::pair<int, std::string>>& getItems() const noexcept { return m_items; }
    int getDefault() const noexcept { return m_default; }
    int getMinimum() const noexcept { return m_minimum; }
    int getMaximum() const noexcept { return m_maximum; }

private:
    const std::string* findText(int number) const;
    bool accept(int number);

    int m_value = 0;
    int m_default = 0;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_previous = 0;
    std::vector<std::pair<int, std::string>> m_items;
};

// One item as the oldest state texts (up to revision 24) hold it.
class CPropertyEnumeratedStringValueItem {
public:
    virtual ~CPropertyEnumeratedStringValueItem() = default;
    // Text (with the full layout; a CLocaleString up to revision 23), then
    // the number.
    virtual void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const;
    virtual void setState(CState& state, std::locale locale, int revision, CParameter* parameter);

    int number = 0;
    std::string text;
};

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/State.h"
#include "parameters/EnumeratedString.h"
#include "parameters/PropertyValue.h"

class CParameter;

// One named property of a parameter: it owns one typed value and carries a
// code and a flag. Copies clone the value.
class CAttribute : public IMemento {
public:
    // No value, code 1, the registered empty name, flag false.
    CAttribute();
    CAttribute(const IPropertyValue& value, const CEnumeratedString& name, int code, bool flag);
    CAttribute(std::unique_ptr<IPropertyValue> value, const CEnumeratedString& name, int code, bool flag);
    CAttribute(const CAttribute& other);
    CAttribute& operator=(const CAttribute&) = delete;
    ~CAttribute() override;

    std::shared_ptr<CAttribute> cloneShared() const;

    IPropertyValue* getValue() const noexcept { return m_value.get(); }
    CEnumeratedString getName() const noexcept { return m_name; }
    void setName(const CEnumeratedString& name) noexcept { m_name = name; }
    bool getFlag() const noexcept { return m_flag; }
    int getCode() const noexcept { return m_code; }
    void setCode(int code) noexcept { m_code = code; }

    // Forwarded to the value; std::logic_error when there is none.
    std::string toString() const;
    int toInt() const;
    double toDouble() const;
    std::uint32_t toDword() const;

    // Code, flag, name (plain text below revision 70, counted from 70), then
    // the value's own state.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Rebuilds the value from the stored class name, converting it into the
    // kind the parameter has now where the drive database changed it. An
    // unusable record throws device::Error code 7.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    // For records that are read only to be passed over: a fresh value of the
    // stored class reads the state.
    void readPlainState(CState& state, std::locale locale, int revision, CParameter* parameter);

    // The value of the right kind for a parameter built from its server.
    static std::unique_ptr<IPropertyValue> createPropertyValue(const CParameter& parameter);

private:
    const IPropertyValue& value() const;
    // Steps common to both readers: code, flag, name; the stored class name.
    std::string readHead(CState& state, int revision);

    std::unique_ptr<IPropertyValue> m_value;
    int m_code = 1;
    CEnumeratedString m_name;
    bool m_flag = false;
};

// The class name a value stores itself under in the old state text.
std::string storedClassName(const IPropertyValue& value);

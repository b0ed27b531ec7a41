#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "TLV/TLV_Record.h"
#include "common/ProjectFile.h"
#include "common/State.h"
#include "parameters/ValueContext.h"

// The typed value of one parameter property (a setup's value, the factory
// value, a special limit). Every kind shows, parses, limits and stores itself
// in the old state text (IMemento) and in a PARAMETER_VALUE_RECORD. Numbers
// that come from or go to the parameter server ("raw" numbers, the server's
// DWORD) are std::uint32_t. An accepted assignment keeps the value it
// replaced, so restorePrevious can undo an assignment the server refuses.
class IPropertyValue : public IMemento {
public:
    IPropertyValue() = default;
    ~IPropertyValue() override = default;

    virtual void resetToDefault() = 0;
    virtual bool isDefault() const = 0;
    // The storage text: what the old state and copies between values use.
    virtual std::string toString() const = 0;
    virtual int toInt() const = 0;
    virtual double toDouble() const = 0;
    virtual std::uint32_t toDword() const = 0;

    // Assigns the other value's storage text through the text assignment.
    virtual bool operator=(const IPropertyValue& other);
    virtual bool operator=(std::uint32_t raw) = 0;
    virtual bool operator=(double number) = 0;
    virtual bool operator=(int number) = 0;
    virtual bool operator=(const std::string& text) = 0;

    virtual void setMax(std::int32_t raw) = 0;
    virtual void setMin(std::int32_t raw) = 0;
    virtual void setDefault(const std::string& text) = 0;
    virtual void setDefault(double number) = 0;
    virtual void setDefault(int number) = 0;

    // Widen the limits so that the number lies inside; the result is the
    // range-extended flag unless a kind says otherwise.
    virtual bool extendRange(const IPropertyValue& other);  // through the storage text
    virtual bool extendRange(const std::string& text);      // base: false, nothing changes
    virtual bool extendRange(double number) = 0;
    virtual bool extendRange(std::uint32_t raw) = 0;

    virtual void restorePrevious() = 0;
    virtual std::unique_ptr<IPropertyValue> clone() const = 0;
    virtual std::string toDisplayString() const = 0;
    virtual bool fromDisplayString(const std::string& text) = 0;

    // A new PARAMETER_VALUE_RECORD for a project file of that revision.
    virtual tlv::RecordPtr serialize(int revision) const = 0;
    // Reads a PARAMETER_VALUE_RECORD; the reader gives the file's revision.
    virtual void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader) = 0;

protected:
    IPropertyValue(const IPropertyValue&) = default;
};

// Helpers the kinds share.
namespace parameters {

// Reads a number through a stream imbued with the program locale; a failed
// reading gives 0.
template <class T>
T localeRead(const std::string& text) {
    std::istringstream in(text);
    in.imbue(programLocale());
    T value{};
    in >> value;
    return in.fail() ? T{} : value;
}

// A stream for number texts, imbued with the program locale.
std::ostringstream numberStream();

bool holdsPointOrComma(const std::string& text);

// Real numbers to integers by truncation toward zero. NaN and numbers that
// the target cannot hold give nothing: the caller refuses them.
std::optional<std::int32_t> truncateToInt32(double number);
// Truncated to 64 bits, of which the low 32 remain.
std::optional<std::uint32_t> truncateToLow32(double number);

tlv::RecordPtr newValueRecord();
// std::runtime_error "Invalid record at <className>::deserialize(
// tlv::RecordConstPtr parameterValueRecord )" unless the record is a
// PARAMETER_VALUE_RECORD.
void checkValueRecord(const tlv::RecordConstPtr& record, const char* className);
bool isValueRecord(const tlv::RecordConstPtr& record);

// The text assignment for user input: a std::range_error from inside
// becomes false.
bool assignCatchingRangeError(IPropertyValue& value, const std::string& text);

// "Unknown exception" at the information level, as every swallowing
// handler logs it.
void logUnknownException();

// Moves a limit out to the number; each move sets the range-extended flag,
// which is the result.
template <class T>
bool widenLimits(T number, T& minimum, T& maximum, bool& extended) {
    if (number < minimum) {
        minimum = number;
        extended = true;
    }
    if (number > maximum) {
        maximum = number;
        extended = true;
    }
    return extended;
}

// Limits and value of an integer kind in the old state text, after its class
// name: [default, maximum, minimum when the layout is full] value, flag,
// [minimum, maximum when the flag is set].
template <class T>
void writeIntegerState(CState& state, bool fullLayout, T defaultValue, T maximum, T minimum, T value, bool extended) {
    if (fullLayout) {
        state << defaultValue << '\t' << maximum << '\t' << minimum << '\t';
    }
    state << value << '\t' << (extended ? 1 : 0) << '\t';
    if (extended) {
        state << minimum << '\t' << maximum << '\t';
    }
}
template <class T>
void readIntegerState(CState& state, bool fullLayout, T& defaultValue, T& maximum, T& minimum, T& value, bool& extended) {
    if (fullLayout) {
        state >> defaultValue >> maximum >> minimum;
    }
    state >> value >> extended;
    if (extended) {
        state >> minimum >> maximum;
    }
}

// Bit texts shared by the integer kinds.
std::string binaryText(std::uint32_t value, std::uint32_t maximum);
std::string bitListText(std::uint32_t value);
// "{0,3}" -> bits 0 and 3; bit numbers are taken modulo 32.
std::uint32_t readBitList(std::string text);

}  // namespace parameters

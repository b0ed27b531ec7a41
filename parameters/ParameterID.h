#pragma once

#include <cstdint>
#include <string>

#include "TLV/TLV_Record.h"

// Names one drive parameter: its number, the element index of an array
// parameter and the text the drive shows in place of the number. Order and
// equality look at number and index only; the customer text is for display
// and is never stored in project files.
class CParameterID {
public:
    // Number -1, index -1, no customer text.
    CParameterID();
    CParameterID(int number, const std::string& customerText, int index);
    // The text form "001" or "001.2"; see fromString.
    explicit CParameterID(const std::string& text);
    explicit CParameterID(const char* text);
    // Reads a PARAMETER_ID_RECORD.
    explicit CParameterID(const tlv::RecordConstPtr& record);

    CParameterID(const CParameterID&) = default;
    // Takes number and index, and the other's display text as customer text,
    // so the target always displays what the source displayed.
    CParameterID& operator=(const CParameterID& other);

    // "" for number -1, else the number with at least three digits and, when
    // there is an index, a point and the index ("016.3").
    std::string toString() const;
    // Number and index from the text form, read as atoi reads; the text after
    // the first '.' gives the index. The customer text stays.
    void fromString(const std::string& text);
    // The customer text, else toString(), else "--".
    std::string getText() const;

    tlv::RecordPtr serialize() const;
    // Throws std::runtime_error for a record of another tag; a missing child
    // throws the record's tlv::Error.
    void deserialize(const tlv::RecordConstPtr& record);

    int getNumber() const noexcept { return m_number; }
    int getIndex() const noexcept { return m_index; }
    const std::string& getCustomerText() const noexcept { return m_customerText; }
    // Number and index as one value, equal exactly when the IDs are: a hash
    // key for the large lookups of a drive's parameters.
    std::uint64_t key() const noexcept {
        return (std::uint64_t{static_cast<std::uint32_t>(m_number)} << 32) | static_cast<std::uint32_t>(m_index);
    }

    friend bool operator==(const CParameterID& a, const CParameterID& b) noexcept {
        return a.m_number == b.m_number && a.m_index == b.m_index;
    }
    friend bool operator<(const CParameterID& a, const CParameterID& b) noexcept {
        return a.m_number < b.m_number || (a.m_number == b.m_number && a.m_index < b.m_index);
    }

private:
    std::int32_t m_number = -1;
    std::int32_t m_index = -1;
    std::string m_customerText;
};

// Parameter 4289 without index, which the project folder tree looks up in a
// drive's parameter list.
const CParameterID& parameter4289();

#pragma once

#include <map>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/State.h"
#include "parameters/EnumeratedString.h"

// Distinct types for the two last arguments of addColumn, so a call that
// swaps width and visibility does not compile.
enum class ColumnVisibility { Hidden, Visible };
struct ColumnWidth {
    constexpr explicit ColumnWidth(int pixels) noexcept : value(pixels) {}
    int value;
};

// One column of a parameter folder's table. The international name is the
// column's fixed key ("ID", "Name", the setup names ...); the display name is
// what the user sees and may change.
class CColumn : public IMemento {
public:
    CColumn() = default;
    CColumn(std::string name, std::string internationalName,
            ColumnVisibility visibility = ColumnVisibility::Hidden, ColumnWidth width = ColumnWidth(0));
    // Reads a COLUMN_RECORD; std::runtime_error for a record of another tag.
    explicit CColumn(const tlv::RecordConstPtr& columnRecord);

    bool isVisible() const noexcept { return m_visible; }
    const std::string& getName() const noexcept { return m_name; }
    std::string getInternationalName() const { return m_internationalName; }
    int getWidth() const noexcept { return m_width; }
    void setName(const std::string& name) { m_name = name; }

    tlv::RecordPtr serialize() const;
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // The fixed columns ("ID", "Name", "Factory Setup", "Unit", any case)
    // take their international name as display name.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

private:
    bool m_visible = false;
    std::string m_name;
    std::string m_internationalName;
    int m_width = 0;
};

// The ordered columns of a parameter folder.
class CColumnManager : public IMemento {
public:
    // Appends a column unless one with that display name exists (exact
    // comparison).
    void addColumn(const std::string& name, const std::string& internationalName, ColumnVisibility visibility,
                   ColumnWidth width);
    // Position of the first column with that international name (exact), -1
    // when none.
    int findColumn(const std::string& internationalName) const;
    std::vector<CColumn> getColumns() const { return m_columns; }
    // Display name of the column with that international name; "" when none.
    std::string getColumnName(const std::string& internationalName) const;
    // For each entry in key order: the column whose international name is
    // the registered text of the key gets the entry's name as display name.
    // Entries with an invalid or empty name, or without a matching column,
    // change nothing.
    void renameColumns(const std::map<int, CEnumeratedString>& names);

    tlv::ArrayPtr serialize() const;
    // Replaces the list; std::runtime_error for an array of another tag (the
    // list stays). A bad record throws with the columns before it read.
    void deserialize(const tlv::ArrayConstPtr& columnArray);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

private:
    std::vector<CColumn> m_columns;
};

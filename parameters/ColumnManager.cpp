/*
 * Keeps an ordered list of columns, each with a display name, an international name, a visibility
 * and a width, and stores it in two forms. The serialize and deserialize pair uses tagged records,
 * the getState and setState pair uses TAB-separated text whose fields must be read in the order
 * they were written. Lookups and renaming find a column by its international name, while addColumn
 * recognises duplicates by display name. Both loading methods replace the list instead of adding
 * to it.
 */
#include "parameters/ColumnManager.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The form with both ends also compares lengths, so a mere prefix does not match. Only A to Z
    // are folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

CColumn::CColumn(std::string name, std::string internationalName, ColumnVisibility visibility, ColumnWidth width)
    : m_visible(visibility == ColumnVisibility::Visible),
      m_name(std::move(name)),
      m_internationalName(std::move(internationalName)),
      m_width(width.value) {}

CColumn::CColumn(const tlv::RecordConstPtr& columnRecord) {
    using namespace projectfile;
    // The null test comes first, because the tag can be asked only of an existing record.
    if (!columnRecord || columnRecord->tag() != COLUMN_RECORD) {
        throw std::runtime_error("Invalid record type at CColumn::CColumn( tlv::RecordConstPtr columnRecord )");
    }
    // Only 1 means visible in a record, whereas the text form takes any number but 0.
    m_visible = columnRecord->getUnsigned32(COLUMN_VISIBLE) == 1;
    m_internationalName = WStringToString(columnRecord->getWString(COLUMN_INTERNATIONAL_NAME));
    m_width = columnRecord->getSigned32(COLUMN_WIDTH);
    m_name = WStringToString(columnRecord->getWString(COLUMN_NAME));
}

tlv::RecordPtr CColumn::serialize() const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(COLUMN_RECORD);
    record->setUnsigned32(COLUMN_VISIBLE, m_visible ? 1 : 0);
    record->setWString(COLUMN_NAME, StringToWString(m_name));
    record->setWString(COLUMN_INTERNATIONAL_NAME, StringToWString(m_internationalName));
    record->setSigned32(COLUMN_WIDTH, m_width);
    return record;
}

void CColumn::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state.writeCString(m_name);
    state.writeCString(m_internationalName);
    // setState stops reading in front of the TAB behind the width. The manager skips that TAB
    // before it reads the next column.
    state << (m_visible ? 1 : 0) << '\t' << m_width << '\t';
}

void CColumn::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    std::string storedName;
    state.readCString(storedName);
    state.readCString(m_internationalName);
    // These columns always show their international name, and the display name from the file is
    // read only to get past it. With "Einheit" and "unit" stored, the column is called "unit", in
    // the stored spelling.
    const bool fixed = equalsIgnoringCase(m_internationalName, "ID") || equalsIgnoringCase(m_internationalName, "Name") ||
                       equalsIgnoringCase(m_internationalName, property_name::FactorySetup.getText()) ||
                       equalsIgnoringCase(m_internationalName, "Unit");
    m_name = fixed ? m_internationalName : storedName;
    int visible = 0;
    state >> visible >> m_width;
    m_visible = visible != 0;
}

void CColumnManager::addColumn(const std::string& name, const std::string& internationalName,
                               ColumnVisibility visibility, ColumnWidth width) {
    const bool present =
        std::any_of(m_columns.begin(), m_columns.end(), [&](const CColumn& c) { return c.getName() == name; });
    // A second column with the same display name is dropped silently, and the first keeps its
    // width and visibility.
    if (!present) {
        m_columns.emplace_back(name, internationalName, visibility, width);
    }
}

int CColumnManager::findColumn(const std::string& internationalName) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // The comparison is exact, including case, and the first match wins if two columns share
        // an international name.
        if (m_columns[i].getInternationalName() == internationalName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string CColumnManager::getColumnName(const std::string& internationalName) const {
    const int index = findColumn(internationalName);
    if (index < 0) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        // An unknown column yields an empty text and a log entry, not an exception.
        return {};
    }
    return m_columns[static_cast<std::size_t>(index)].getName();
}

void CColumnManager::renameColumns(const std::map<int, CEnumeratedString>& names) {
    for (const auto& [key, name] : names) {
        // An invalid or empty name leaves the column's present name alone.
        if (!name.isValid() || name.getLength() == 0) {
            continue;
        }
        // The map's key is the number of a registered string, and that string is compared with the
        // international names.
        const int index = findColumn(CEnumeratedString::lookupString(key));
        // A setup without a column of its own is skipped, so one missing
        // column never leaves the others half renamed.
        if (index >= 0) {
            m_columns[static_cast<std::size_t>(index)].setName(name.getText());
        }
    }
}

tlv::ArrayPtr CColumnManager::serialize() const {
    auto array = std::make_shared<tlv::Array>(projectfile::COLUMN_ARRAY);
    for (const CColumn& column : m_columns) {
        array->push_back(column.serialize());
    }
    return array;
}

void CColumnManager::deserialize(const tlv::ArrayConstPtr& columnArray) {
    if (!columnArray || columnArray->tag() != projectfile::COLUMN_ARRAY) {
        throw std::runtime_error(
            "Invalid record type at CColumnManager::deserialize( tlv::ArrayConstPtr columnArray )");
    }
    // Cleared only after the tag check, so a wrong array leaves the old columns in place. The
    // CColumn constructor checks each record and throws on a wrong one.
    m_columns.clear();
    for (std::uint32_t i = 0; i < columnArray->size(); ++i) {
        m_columns.emplace_back(columnArray->getRecord(i));
    }
}

void CColumnManager::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    state.imbue(locale);
    state << static_cast<unsigned long>(m_columns.size()) << '\t';
    for (const CColumn& column : m_columns) {
        column.getState(state, locale, revision, parameter);
    }
}

void CColumnManager::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    m_columns.clear();
    long count = 0;
    state >> count;
    // A count that the text does not back ends with the text, not after
    // billions of empty columns.
    for (long i = 0; i < count && state; ++i) {
        // Skips the TAB that the previous number left behind: the one after the count for the
        // first column, the one after the width for later ones. Without it the next name would not
        // start where readCString expects it.
        state.ignore(std::numeric_limits<std::streamsize>::max(), '\t');
        CColumn column;
        column.setState(state, locale, revision, parameter);
        // A column cut off by the end of the text is discarded, and those read before it stay in
        // the list.
        if (!state) {
            break;
        }
        m_columns.push_back(std::move(column));
    }
}

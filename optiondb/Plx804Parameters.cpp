/*
 * Turns a version description file into the parameters that apply to one drive. createParameters
 * walks the parameter table and uses DescriptionReader to leave out what the drive's options hide
 * and to find texts in the wanted language. Names, units, help texts and choices stand in tables
 * of their own and are found by queries built from the parameter number or a table name. The first
 * fault ends the walk with its own code.
 */
#include <cctype>
#include <filesystem>

#include "common/Logger.h"
#include "common/XMLDocument.h"
#include "optiondb/Plx804Database.h"
#include "optiondb/TextNumbers.h"
#include "platform/CaseFold.h"
#include "parameters/PropertyNameTables.h"

using optiondb::readDecimal;

namespace {

// Both ends belong to the range: 1900 and 1999 are accepted, 1899 and 2000 end with code 4.
constexpr int kFirstParameter = 1900;
constexpr int kLastParameter = 1999;

struct Limits {
    std::int32_t min;
    std::int32_t max;
};

// Gives the range used when a record has no MinValue or MaxValue of its own. Data type 5, for
// instance, runs from 0 to 255.
Limits typeLimits(int dataType) {
    switch (dataType) {
        case 2: return {-128, 127};
        case 3: return {-32768, 32767};
        case 4: return {INT32_MIN, INT32_MAX};
        case 5: return {0, 255};
        case 6: return {0, 65535};
        default: return {0, -1};  // 4294967295 in the signed field
    }
}

// "english" and "ENGLISH" name the element English.
std::string languageElement(const std::string& key) {
    std::string name = platform::asciiToLower(key);
    // An empty key has no first letter to change. It stays empty and matches no element, so lookUp
    // goes on to English.
    if (!name.empty()) {
        name[0] = platform::asciiUpper(name[0]);
    }
    return name;
}

std::string lowerCase(const std::string& text) { return platform::asciiToLower(text); }

// Reads one version description file for one drive.
class DescriptionReader {
public:
    DescriptionReader(CXMLDocument& document, const std::string& language, const std::set<std::string>& options)
        : m_document(document), m_language(languageElement(language)), m_options(options) {}

    // The text of the record's child in the language, else in English.
    // Whether either node exists is kept in found.
    std::string lookUp(const std::string& record, bool& found) {
        std::string text;
        found = childText(record, m_language, text);
        if (text.empty()) {
            // childText stands before found because it must run to fill text. The other way round,
            // an existing but empty language node would skip the English text.
            found = childText(record, "English", text) || found;
        }
        return text;
    }

    // Hidden when the record's OptionUIDs list options and none is the
    // drive's.
    bool isHidden(const std::string& record) {
        CXMLNode uids;
        // Without OptionUIDs, or with an empty one, the record applies to every drive.
        if (!m_document.selectSingleNode(uids, record + "/OptionUIDs") || !uids.hasChildNodes()) {
            return false;
        }
        const CXMLNodeList children = uids.childNodes();
        for (std::size_t i = 0; i < children.length(); ++i) {
            const CXMLNode child = children.item(i);
            std::string text;
            if (child.nodeType() != CXMLNode::Element || !m_document.getNodeText(text, child) || text.empty()) {
                continue;
            }
            // The options come in lower case, so the text from the file is lowered before the
            // search. One match is enough to show the record.
            if (m_options.count(lowerCase(text)) != 0) {
                return false;
            }
        }
        return true;
    }

    bool attribute(const CXMLNode& node, const char* name, std::string& value) {
        return m_document.getAttribute(name, value, node);
    }

    CXMLDocument& document() { return m_document; }

private:
    // The language element is matched by a quoted name, so no key can change
    // what the query selects.
    bool childText(const std::string& record, const std::string& name, std::string& text) {
        // Clears what an earlier lookup left, since lookUp takes an empty text as the sign to try
        // English.
        text.clear();
        return m_document.getText(text, record + "/*[name()=" + CXMLDocument::quoteLiteral(name) + "]");
    }

    // The document and the options are held by reference and must outlive the reader. The language
    // name is a copy.
    CXMLDocument& m_document;
    std::string m_language;
    const std::set<std::string>& m_options;
};

// The number has been read as an int, so its text holds only digits here and needs no quoting,
// unlike the table names below.
std::string parameterRecord(int number) {
    return "/root/ParametersTable/ParameterRecord[@ParamID=\"" + std::to_string(number) + "\"]";
}

std::string choiceTable(const std::string& table) {
    return "/root/ChoiceTable/ChoiceTableRecord[@ChoiceTableName=" + CXMLDocument::quoteLiteral(table) + "]";
}

// Takes the value as written in the file, not the parsed number, so that "01" is looked for as
// "01".
std::string choiceRecord(const std::string& table, const std::string& value) {
    return choiceTable(table) + "/ChoiceRecord[@ChoiceValue=" + CXMLDocument::quoteLiteral(value) + "]";
}

}  // namespace

int PLX804Application::createParameters(const std::string& language,
                                        std::vector<std::shared_ptr<PLX804Parameter>>& parameters,
                                        const std::set<std::string>& options) const {
    using KV::Log::ERR;
    std::error_code ec;
    CXMLDocument document;
    // The checks take an error code, so a path that cannot be examined ends with code 1 and not
    // with an exception.
    if (!std::filesystem::exists(descriptionFile, ec) || std::filesystem::is_directory(descriptionFile, ec) ||
        !document.load(descriptionFile)) {
        KV_LOG(ERR) << "Version description " << descriptionFile << " not found or corrupted.";
        return 1;
    }
    CXMLNode table;
    if (!document.selectSingleNode(table, "/root/ParametersTable")) {
        KV_LOG(ERR) << "ParametersTable is missing.";
        return 2;
    }
    if (!table.hasChildNodes()) {
        KV_LOG(ERR) << "ParametersTable is empty.";
        return 3;
    }
    DescriptionReader reader(document, language, options);
    const CXMLNodeList records = table.childNodes();
    for (std::size_t i = 0; i < records.length(); ++i) {
        const CXMLNode record = records.item(i);
        if (record.nodeType() != CXMLNode::Element) {
            continue;
        }
        auto p = std::make_shared<PLX804Parameter>();
        std::string value;
        if (!reader.attribute(record, "ParamID", value)) {
            KV_LOG(ERR) << "ParamID tag is missing for item " << i << " of ParametersTable.";
            return 5;
        }
        const int number = readDecimal(value);
        // Comes before the hidden check, so a number out of range is a fault even in a record that
        // this drive would not see.
        if (number < kFirstParameter || number > kLastParameter) {
            KV_LOG(ERR) << "ParamID " << number << " is out of 19xx range.";
            return 4;
        }
        p->number = number;
        // Hidden records are left before their other attributes are read, so a missing Datatype
        // there is no fault for this drive.
        if (reader.isHidden(parameterRecord(number))) {
            continue;
        }

        if (!reader.attribute(record, "Datatype", value)) {
            KV_LOG(ERR) << "Datatype is missing for parameter " << number << ".";
            return 8;
        }
        const std::optional<int> dataType = parameters::dataTypeByName(value);
        if (!dataType) {
            KV_LOG(ERR) << "Unsupported datatype for parameter " << number << ".";
            return 10;
        }
        p->dataType = *dataType;
        if (reader.attribute(record, "DisplayFormat", value)) {
            // An unknown display format falls back to 0, while an unknown data type above ends the
            // walk.
            p->displayFormat = parameters::displayFormatByName(value).value_or(0);
        }
        const Limits limits = typeLimits(p->dataType);
        // Each limit falls back on its own: data type 5 with only MinValue 10 gives 10 to 255.
        p->minValue = reader.attribute(record, "MinValue", value) ? readDecimal(value) : limits.min;
        p->maxValue = reader.attribute(record, "MaxValue", value) ? readDecimal(value) : limits.max;
        if (p->minValue > p->maxValue) {
            KV_LOG(ERR) << "Database incongruence: min value bigger than max value for parameter " << number << ".";
            return 6;
        }
        // The parameter that holds the software version gets the version of this record as its
        // default. It needs no DefaultValue, and the limits are not applied to it.
        if (number == versionParameter) {
            p->defaultValue = version;
        } else {
            if (!reader.attribute(record, "DefaultValue", value)) {
                KV_LOG(ERR) << "missing default value for parameter " << number << ".";
                return 7;
            }
            p->defaultValue = readDecimal(value);
            if (p->defaultValue < p->minValue || p->defaultValue > p->maxValue) {
                KV_LOG(ERR) << "Default value out of limits for parameter " << number << ".";
                return 9;
            }
        }
        p->scalingFactor = reader.attribute(record, "ScalingFactor", value) ? readDecimal(value) : 0;
        // Any text other than "0" counts as set. A missing or empty attribute means the parameter
        // can be written.
        p->readOnly = reader.attribute(record, "ReadOnly", value) && !value.empty() && value != "0";

        bool found = false;
        const std::string numberText = std::to_string(number);
        // A missing name is no fault: it stays empty, and found is not looked at here.
        p->name = reader.lookUp(
            "/root/ParametersNameTable/ParametersNameRecord[@ParamID=\"" + numberText + "\"]", found);

        std::string tableName;
        // A missing or empty table name means a parameter without choices. A name that leads to no
        // table is a fault.
        if (reader.attribute(record, "ChoiceTableName", tableName) && !tableName.empty()) {
            CXMLNode choiceList;
            if (!document.selectSingleNode(choiceList, choiceTable(tableName))) {
                KV_LOG(ERR) << "ChoiceTable " << tableName << " for parameter " << number << " not found.";
                return 11;
            }
            const CXMLNodeList choices = choiceList.childNodes();
            for (std::size_t c = 0; c < choices.length(); ++c) {
                const CXMLNode choice = choices.item(c);
                if (choice.nodeType() != CXMLNode::Element) {
                    continue;
                }
                std::string choiceValue;
                if (!reader.attribute(choice, "ChoiceValue", choiceValue)) {
                    KV_LOG(ERR) << "ChoiceValue attribute not found for parameter " << number << ".";
                    return 12;
                }
                // The number becomes the key in choices and is compared with the default. The
                // query below keeps the text.
                const int valueNumber = readDecimal(choiceValue);
                const std::string selection = choiceRecord(tableName, choiceValue);
                if (reader.isHidden(selection)) {
                    // The default must not be a choice the drive cannot see: a hidden 3 with
                    // default 3 ends with 23. Other hidden choices are just left out.
                    if (valueNumber == p->defaultValue) {
                        KV_LOG(ERR) << "Default value correspond to a hidden choice for parameter " << number
                                    << ".";
                        return 23;
                    }
                    continue;
                }
                std::string text = reader.lookUp(selection, found);
                // Without a text in either language the value itself is shown, such as "3". If two
                // records read as the same number, the later one replaces the earlier.
                p->choices[valueNumber] = found ? text : choiceValue;
            }
        }

        if (reader.attribute(record, "UnitTableName", tableName)) {
            p->unit = reader.lookUp("/root/UnitTable/UnitTableRecord[@UnitTableName=" +
                                        CXMLDocument::quoteLiteral(tableName) + "]",
                                    found);
            // Once a unit table is named, its text must exist in the language or in English. A
            // parameter without the attribute simply has no unit.
            if (p->unit.empty()) {
                KV_LOG(ERR) << "UnitTable " << tableName << " for parameter " << number << " not found.";
                return 13;
            }
        }
        p->helpText = reader.lookUp(
            "/root/ParametersHelpTextTable/ParametersHelpTextRecord[@ParamID=\"" + numberText + "\"]", found);
        // Added only after all checks, so parameters never receives a half-filled entry.
        parameters.push_back(std::move(p));
    }
    return 0;
}

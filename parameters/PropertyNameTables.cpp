/*
 * Turns names of data types and display formats into numbers: both lookups pass their own fixed
 * table to one shared search.
 */
#include "parameters/PropertyNameTables.h"

namespace parameters {

namespace {

std::optional<int> find(const std::map<std::string, int>& table, const std::string& name) {
    const auto it = table.find(name);
    if (it == table.end()) {
        // Zero could not mark a miss, since it is the number of DF_DECIMAL.
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

const std::map<std::string, int>& dataTypeNames() {
    // Built at the first call and shared by later ones, so the returned reference stays valid.
    static const std::map<std::string, int> table{
        {"DT_INTEGER8", 2},  {"DT_INTEGER16", 3},  {"DT_INTEGER32", 4},
        {"DT_UNSIGNED8", 5}, {"DT_UNSIGNED16", 6}, {"DT_UNSIGNED32", 7},
    };
    return table;
}

const std::map<std::string, int>& displayFormatNames() {
    static const std::map<std::string, int> table{{"DF_DECIMAL", 0}, {"DF_BINARY", 1}, {"DF_HEX", 2}};
    return table;
}

std::optional<int> dataTypeByName(const std::string& name) { return find(dataTypeNames(), name); }

std::optional<int> displayFormatByName(const std::string& name) { return find(displayFormatNames(), name); }

}  // namespace parameters

/*
 * Keeps three flags as numbers in TAB-separated text, and gives an enumerated value the item that
 * its stored number needs. getState and setState walk the same array in the same order, so
 * position alone tells which flag a number belongs to. The two repair functions stand apart from
 * the class: each returns true only after appending an item.
 */
#include "parameters/ParameterDependencies.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLParameter.h"
#include "parameters/PropertyEnumeratedStringValue.h"

void CParameterDependencies::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    for (const bool flag : m_flags) {
        state << (flag ? 1 : 0) << '\t';
    }
}

void CParameterDependencies::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    for (bool& flag : m_flags) {
        int number = 0;
        state >> number;
        flag = number != 0;
    }
}

bool addChoiceFromServer(int setup, int stored, CParameterID id, IPropertyValue* value,
                         std::shared_ptr<DLLParameter> server) {
    auto* enumeration = dynamic_cast<CPropertyEnumeratedStringValue*>(value);
    if (enumeration == nullptr || !server) {
        return false;
    }
    // An id without an index (-1) asks for element 0, an id with index 2 for element 2.
    const int element = id.getIndex() == -1 ? 0 : id.getIndex();
    if (server->getValue(setup, element) == stored) {
        return false;
    }
    std::vector<std::pair<int, std::string>> choices;
    server->getChoices(0, 0, choices);
    for (const auto& [number, text] : choices) {
        if (number == stored) {
            enumeration->addItem(text, stored);
            return true;
        }
    }
    return false;
}

bool acceptValueForOldSoftware(std::string version, std::string series, IPropertyValue* value, int stored) {
    auto* enumeration = dynamic_cast<CPropertyEnumeratedStringValue*>(value);
    if (enumeration == nullptr || series != "KX-707") {
        return false;
    }
    // Without a point the whole text serves as both parts: "1" gives major 1 and minor 1 and is
    // accepted, "2" is not. "01.61" gives 1 and 61 and passes, "01.62" fails.
    const auto point = version.find('.');
    const std::string majorText = point == std::string::npos ? version : version.substr(0, point);
    const std::string minorText = point == std::string::npos ? version : version.substr(point + 1);
    const long major = std::strtol(majorText.c_str(), nullptr, 10);
    const long minor = std::strtol(minorText.c_str(), nullptr, 10);
    if (!(major < 1 || (major == 1 && minor <= 61))) {
        return false;
    }
    enumeration->addItem("", stored);
    return true;
}

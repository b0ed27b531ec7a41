#include "projshell/Persona/OptionCombinationLoader.h"

#include "common/StringHelpers.h"
#include "optiondb/TextNumbers.h"
#include "platform/CaseFold.h"

namespace {

using optiondb::trimBlanks;

std::string indexKey(const std::string& name) {
    return narrowString(platform::toUpperCase(widenString(trimBlanks(name))));
}

}  // namespace

COptionCombinationLoader& COptionCombinationLoader::getInstance() {
    static COptionCombinationLoader loader;
    return loader;
}

COptionCombinationLoader::COptionCombinationLoader() {
    addName("No Option");
    for (const char* alias : {"", "NONE", "No option"}) {
        addAlias(alias, "No Option");
    }
    addAlias("profibus", "Profibus DP V1");
    addAlias("devicenet", "DeviceNet");
}

int COptionCombinationLoader::addName(const std::string& name) {
    const int index = static_cast<int>(m_names.size());
    m_names.push_back(trimBlanks(name));
    m_nameIndex[indexKey(name)] = index;
    return index;
}

int COptionCombinationLoader::getIndex(const std::string& name) {
    const auto found = m_nameIndex.find(indexKey(name));
    if (found != m_nameIndex.end()) {
        return found->second;
    }
    return addName(name);
}

std::string COptionCombinationLoader::getName(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size()) {
        return m_names.front();
    }
    return m_names[static_cast<std::size_t>(index)];
}

void COptionCombinationLoader::addAlias(const std::string& alias, const std::string& name) {
    const int index = getIndex(name);
    m_nameIndex[indexKey(alias)] = index;
}

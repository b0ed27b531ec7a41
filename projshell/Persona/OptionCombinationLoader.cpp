/*
 * Gives option names one written form and keeps, per database, extra combinations of four options
 * with the parameter ranges each leaves out. A name's position in the list is its index, and a map
 * leads from the folded key of a name or alias to that position. The first getInstance() call sets
 * up the built-in names, then reads a text file and passes its entries to registerCombination().
 * findCombination() looks at these entries first and asks the database afterwards.
 */
#include "projshell/Persona/OptionCombinationLoader.h"

#include <sstream>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "common/Directories.h"
#include "common/InstalledFile.h"
#include "common/ProductProfile.h"
#include "common/StringHelpers.h"
#include "projshell/Persona/DriveOption.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "optiondb/TextNumbers.h"
#include "platform/CaseFold.h"

namespace {

using optiondb::trimBlanks;

// Registration and lookup both use this key, so " Profibus " and "PROFIBUS" reach the same entry.
std::string indexKey(const std::string& name) {
    return narrowString(platform::toUpperCase(widenString(trimBlanks(name))));
}

}  // namespace

COptionCombinationLoader& COptionCombinationLoader::getInstance() {
    static COptionCombinationLoader loader;
    // Marked before reading: the options read from the file are normalised
    // through this same loader.
    static bool extrasRead = false;
    if (!extrasRead) {
        // A nested call made while the file is being read skips this block and gets the loader
        // with its built-in names and the combinations stored so far.
        extrasRead = true;
        loader.readExtraCombinations();
    }
    return loader;
}

COptionCombinationLoader::COptionCombinationLoader() {
    // Has to be the first name added, because getName() answers with the front of the list for a
    // bad index.
    addName("No Option");
    for (const char* alias : {"", "NONE", "No option"}) {
        addAlias(alias, "No Option");
    }
    addAlias("profibus", "Profibus DP V1");
    addAlias("devicenet", "DeviceNet");
}

// Does not look for an existing entry: a name given twice takes a second position and its key
// moves there. Going through getIndex() avoids this.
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

namespace {

constexpr std::size_t MaxLine = 259;

// One line of at most MaxLine characters; false at the end of the file or
// at a longer line.
bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // The carriage return is gone before the length is tested, so 259 characters plus "\r\n" still
    // pass.
    return line.size() <= MaxLine;
}

bool sameOptions(const std::vector<CDriveOption>& a, const std::vector<CDriveOption>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Options are compared by position, so the same names in other slots make a different
    // combination.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!optionTextEquals(a[i].getName(), b[i].getName())) {
            return false;
        }
    }
    return true;
}

}  // namespace

void COptionCombinationLoader::readExtraCombinations() {
    const std::string path = GetCompanyCommonFilesDirectory() + "/" + GetProductProfile().sharedDatabaseFolder +
                             "/OptionCombinations.txt";
    const auto bytes = installed::readOptionalFile(path, installed::TextSizeLimit);
    if (!bytes) {
        return;
    }
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    const CWellspringDriveSoftware software(CWellspringDriveSeries("KX-807"),
                                            CWellspringDriveVersion::fromString4CharNotation("0100"));
    std::string name;
    std::string numbers;
    // Lines come in pairs, a name for option 3 and then its number ranges. A last name without a
    // second line is dropped, and an overlong line ends the reading.
    while (readLine(in, name) && readLine(in, numbers)) {
        const CDriveOption option3(name, 3);
        OptionRangeTable table;
        table.parse(numbers);
        // Parsing an empty text still puts the value 0 in the table, so a pair without numbers is
        // left out here.
        if (numbers.empty()) {
            continue;
        }
        auto& set = CWellspringDatabasesManager::getInstance();
        if (CWellspringDatabasesManager::ensureDatabase(software) && set.find(software) != set.end()) {
            registerCombination(option3, table, software, CDriveOption("No Option", 4), CDriveOption("No Option", 5),
                                CDriveOption("No Option", 6));
        }
    }
}

void COptionCombinationLoader::reloadForTests() {
    // Has to come before the reading, since registerCombination() keeps an entry it already has
    // and would ignore changed ranges. Names and aliases stay.
    m_combinations.clear();
    readExtraCombinations();
}

void COptionCombinationLoader::registerCombination(const CDriveOption& option3, const OptionRangeTable& table,
                                                   const CWellspringDriveSoftware& software,
                                                   const CDriveOption& option4, const CDriveOption& option5,
                                                   const CDriveOption& option6) {
    CWellspringDatabasesManager::ensureDatabase(software);
    auto& set = CWellspringDatabasesManager::getInstance();
    if (set.find(software) == set.end()) {
        return;
    }
    // Softwares whose databases have the same key share one list.
    auto& list = m_combinations[CWellspringDatabasesManager::getDatabaseForSoftware(software).getKey()];
    std::vector<CDriveOption> options{option3, option4, option5, option6};
    for (const auto& combination : list) {
        if (sameOptions(combination.options, options)) {
            return;
        }
    }
    list.push_back({std::move(options), table});
}

bool COptionCombinationLoader::findCombination(const CWellspringDriveSoftware& software, const CDriveOption& option3,
                                               const CDriveOption& option4, const CDriveOption& option5,
                                               const CDriveOption& option6, OptionRangeTable& out) {
    auto& database = CWellspringDatabasesManager::getDatabaseForSoftware(software);
    const std::string key = database.getKey();
    if (key.empty()) {
        return false;
    }
    const std::vector<CDriveOption> options{option3, option4, option5, option6};
    const auto found = m_combinations.find(key);
    if (found != m_combinations.end()) {
        for (const auto& combination : found->second) {
            if (sameOptions(combination.options, options)) {
                // This is the one place that writes out. When the database answers below, out
                // keeps what the caller had in it.
                out = combination.table;
                return true;
            }
        }
    }
    std::vector<OptionCombination> announced;
    return database.findOptionCombinations(announced, options);
}

#pragma once

#include <map>
#include <string>
#include <vector>

#include "projshell/Persona/OptionRangeTable.h"

class CDriveOption;
class CWellspringDriveSoftware;

// The process-wide keeper of option names: every option name is written the
// way it was first registered, whatever case or surrounding blanks a project
// file or a parameter server uses.
class COptionCombinationLoader {
public:
    virtual ~COptionCombinationLoader() = default;

    // Built on first use with the built-in names and their aliases.
    static COptionCombinationLoader& getInstance();

    // Appends the trimmed name and returns its index.
    int addName(const std::string& name);
    // The index of the trimmed name in any case; an unknown name is added.
    int getIndex(const std::string& name);
    // "No Option" for an index outside the list.
    std::string getName(int index) const;
    // Makes the alias find the name's index.
    void addAlias(const std::string& alias, const std::string& name);

    // The canonical written form of an option name.
    std::string canonicalName(const std::string& name) { return getName(getIndex(name)); }

    // An extra combination of the software's database and the option
    // parameters it leaves out; the first registration of four options wins.
    // A software without an installed database registers nothing.
    void registerCombination(const CDriveOption& option3, const OptionRangeTable& table,
                             const CWellspringDriveSoftware& software, const CDriveOption& option4,
                             const CDriveOption& option5, const CDriveOption& option6);
    // True when an extra combination (its table goes to out) or one the
    // database's server announces allows the four options. device::Error
    // code 8 when the software has no database.
    bool findCombination(const CWellspringDriveSoftware& software, const CDriveOption& option3,
                         const CDriveOption& option4, const CDriveOption& option5, const CDriveOption& option6,
                         OptionRangeTable& out);

    // Forgets the extra combinations and reads the installation's file again.
    void reloadForTests();

private:
    struct Combination {
        std::vector<CDriveOption> options;
        OptionRangeTable table;
    };

    COptionCombinationLoader();
    // The installation's "OptionCombinations.txt".
    void readExtraCombinations();

    std::vector<std::string> m_names;
    std::map<std::string, int> m_nameIndex;
    std::map<std::string, std::vector<Combination>> m_combinations;
};

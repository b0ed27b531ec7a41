#pragma once

#include <map>
#include <string>
#include <vector>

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

private:
    COptionCombinationLoader();

    std::vector<std::string> m_names;
    std::map<std::string, int> m_nameIndex;
};

#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/DeviceError.h"
#include "optiondb/IniFileReader.h"

// One parameter of the INI option database.
class PlxIniParameter {
public:
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name);
    const std::string& getUnit() const { return m_unit; }
    void setUnit(const std::string& unit);
    int getScale() const { return m_scale; }
    void setScale(int scale) { m_scale = scale; }
    std::int32_t getMinValue() const { return m_minValue; }
    void setMinValue(std::int32_t value) { m_minValue = value; }
    // The maximum is compared as an unsigned 32-bit number.
    std::int32_t getMaxValue() const { return m_maxValue; }
    void setMaxValue(std::int32_t value) { m_maxValue = value; }
    std::int32_t getDefaultValue() const { return m_defaultValue; }
    void setDefaultValue(std::int32_t value) { m_defaultValue = value; }
    bool getHasChoiceList() const { return m_hasChoiceList; }
    void setHasChoiceList(bool has) { m_hasChoiceList = has; }
    std::map<int, std::string> getChoices() const { return m_choices; }
    void setChoices(std::map<int, std::string> choices) { m_choices = std::move(choices); }
    void removeChoice(int value) { m_choices.erase(value); }
    bool getReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool getPersonaFlag() const { return m_personaFlag; }
    void setPersonaFlag() { m_personaFlag = true; }

private:
    std::string m_name;
    std::string m_unit;
    int m_scale = 0;
    std::int32_t m_minValue = INT32_MIN;
    std::int32_t m_maxValue = INT32_MAX;
    std::int32_t m_defaultValue = 0;
    bool m_hasChoiceList = false;
    std::map<int, std::string> m_choices;
    bool m_readOnly = false;
    bool m_personaFlag = false;
};

// A drive-level error of the INI option database, with the place it was
// raised as "file(line)".
class PlxIniError : public device::Error {
public:
    PlxIniError(const std::string& message, std::int32_t code, const std::string& id, const std::string& first,
                const std::string& second, std::string location)
        : device::Error(message, code, id, first, second), m_location(std::move(location)) {}
    PlxIniError(const std::string& message, std::int32_t code, const std::string& id, const std::string& argument,
                std::string location)
        : device::Error(message, code, id, argument), m_location(std::move(location)) {}
    const std::string& location() const noexcept { return m_location; }

private:
    std::string m_location;
};

// The INI database of the PLX807 option: "<name>.ini" in the PLX807 folder
// of the shared parameter databases. Every call reads the file anew.
class CPlxIniFile {
public:
    // Builds the path; touches no file.
    explicit CPlxIniFile(const std::string& name);

    // Section "PLX807" has a "versionparam" from 1900 to 1999.
    bool isValid() const;
    // "read_delay" held to 5 .. 5000; "200" when unset.
    std::string getReadDelay() const;
    std::string getVersionParameter() const;

    // Selects a version section, following one "link". Throws PlxIniError
    // code 5 for a section without keys, 1 for a link to a linked section.
    void setVersion(const std::string& section);
    // Throws std::logic_error while no section is selected.
    bool isMultiSetup() const;
    // Fills the table from the selected section's "seqNNNN" list; on error
    // the table is left empty.
    void buildParameters();

    const std::map<int, PlxIniParameter>& getParameters() const { return m_parameters; }
    const std::string& getVersionSection() const { return m_versionSection; }
    const std::string& getFileName() const { return m_reader.fileName(); }

private:
    void buildAll();

    IniFileReader m_reader;
    std::string m_versionSection;
    std::map<int, PlxIniParameter> m_parameters;
};

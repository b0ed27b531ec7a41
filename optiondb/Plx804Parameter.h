#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

// One parameter of a PLX804 option software version, as its version
// description file describes it for one drive.
class PLX804Parameter {
public:
    int getParamID() const { return number; }
    std::string getName() const { return name; }
    std::string getUnit() const { return unit; }
    int getScalingFactor() const { return scalingFactor; }
    std::int32_t getMinValue() const { return minValue; }
    std::int32_t getMaxValue() const { return maxValue; }
    std::int32_t getDefaultValue() const { return defaultValue; }
    int getDataType() const { return dataType; }
    const std::map<int, std::string>& getChoices() const { return choices; }
    bool hasChoices() const { return !choices.empty(); }
    bool getReadOnly() const { return readOnly; }
    int getDisplayFormat() const { return displayFormat; }
    const std::string& getHelpText() const { return helpText; }

private:
    friend class PLX804Application;

    int number = 0;
    std::string name;
    std::string unit;
    int scalingFactor = 0;
    std::int32_t minValue = 0;
    std::int32_t maxValue = 0;
    std::int32_t defaultValue = 0;
    int dataType = 0;
    std::map<int, std::string> choices;
    bool readOnly = false;
    int displayFormat = 0;
    std::string helpText;
};

// Raised by a persona whose PLX804 parameters cannot be built; the message
// carries the code.
class CorruptedPLX804DatabaseException : public std::runtime_error {
public:
    explicit CorruptedPLX804DatabaseException(const std::string& message) : std::runtime_error(message) {}
};

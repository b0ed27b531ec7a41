#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ServerModel.h"

class DLLDevice;

// One parameter as its server describes it. Every property call goes
// through the crash guard and asks the server anew; nothing is cached.
// Unless noted, a failed call throws std::runtime_error "Function call
// failed", a crashed server DLLBrokenException, and an answer of an
// unexpected kind std::logic_error "Invalid data type from DLL".
class DLLParameter {
public:
    // object: an enumerated parameter item. The device must outlive the
    // parameter.
    DLLParameter(const pdll::ComPtr<pdll::IUnknown>& object, DLLDevice* device);
    ~DLLParameter();
    DLLParameter(const DLLParameter&) = delete;
    DLLParameter& operator=(const DLLParameter&) = delete;

    int getNumber();
    // A failed call throws DriveSupportBrokenException "getDefault call failed".
    int getDefault();
    // "" for no text and for a server that does not implement it.
    std::string getDefaultString();
    int getDataType();
    int getDisplayFormat();
    // Only access code 1 is writable.
    bool isReadOnly();
    bool isLcpAccessible();
    bool isArray();
    int getArraySize();
    bool getFlag17();
    bool getFlag18();
    bool isAvailable();
    int isScaled();
    bool isEnumerated();
    // The factor cut down to eight decimals.
    double getScalingFactor();

    // "" when the call fails or the answer is no text.
    std::string getName();
    std::string getHelpText();
    std::string getUnit();

    // The low 32 bits of an integer answer; 0 for other kinds.
    int getValue(int setup, int index);
    std::string getValueText(int setup, int index);
    // As getValue, but a failed call reads what came back (0 when nothing).
    int getMin(int setup, int index);
    int getMax(int setup, int index);

    bool isChoiceAvailable(int setup, int index, int value);
    // With force 0, the current value is allowed without asking the server.
    // A failed call gives false.
    bool isValueAllowed(int setup, int index, int value, int force);
    // The available choices in the server's order; false (and an empty list)
    // when there are none or the call fails.
    bool getChoices(int setup, int index, std::vector<std::pair<int, std::string>>& choices);

    // Metaparameters.
    bool isNotWhileRunning();
    char getComponentSeparator();
    int getComponentCount();
    std::string getCustomerNumber();

    std::vector<unsigned char> getOctetComponents(int index);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

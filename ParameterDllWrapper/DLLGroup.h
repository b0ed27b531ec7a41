#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ServerModel.h"

class DLLDevice;

namespace device {

// One parameter group of a server.
class DLLGroup {
public:
    // object must be a group: otherwise "Assumption failed: (0 != m_pData)"
    // (std::runtime_error). The device must outlive the group.
    DLLGroup(const pdll::ComPtr<pdll::IUnknown>& object, DLLDevice* device);
    ~DLLGroup();
    DLLGroup(const DLLGroup&) = delete;
    DLLGroup& operator=(const DLLGroup&) = delete;

    std::string getName(int languageID);
    std::string getHelpText(int languageID);
    int getID();
    // Appends the group's numbers; false when the call fails. True when the
    // list is not empty afterwards, counting what it held before.
    bool getParameterNumbers(std::vector<int>& numbers);
    // Appends the subgroups; objects that are no group are skipped.
    bool getSubGroups(std::vector<std::shared_ptr<DLLGroup>>& groups);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace device

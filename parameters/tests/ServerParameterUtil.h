#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "parameters/Parameter.h"

namespace paramtest {

// A parameter for each one the device lists, in the server's order, until
// one cannot be built; its exception goes to 'failure'.
inline std::vector<std::shared_ptr<CParameter>> buildEach(DLLDevice& device, IPersonaServices& persona,
                                                          int elementIndex, std::exception_ptr& failure) {
    std::vector<std::shared_ptr<CParameter>> built;
    const auto all = device.getAllParameters();
    try {
        while (auto p = all->next()) {
            built.push_back(std::make_shared<CParameter>(&persona, elementIndex, p));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    return built;
}

}  // namespace paramtest

#include "parameters/PersonaServices.h"

bool hasDescriptorFlag(const IPersonaServices* persona) { return persona != nullptr && persona->getDescriptorFlag(); }

std::map<int, int>& parameterRankTable() {
    static std::map<int, int> table;
    return table;
}

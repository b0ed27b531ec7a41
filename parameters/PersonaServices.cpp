#include "parameters/PersonaServices.h"

bool hasDescriptorFlag(const IPersonaServices* persona) { return persona != nullptr && persona->getDescriptorFlag(); }

FlatIntMap<int>& parameterRankTable() {
    static FlatIntMap<int> table;
    return table;
}

/*
 * Reads a persona's descriptor flag, testing the pointer before the virtual call.
 */
#include "parameters/PersonaServices.h"

bool hasDescriptorFlag(const IPersonaServices* persona) { return persona != nullptr && persona->getDescriptorFlag(); }

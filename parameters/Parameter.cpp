#include "parameters/Parameter.h"

#include <stdexcept>

CParameter::CParameter(int perSetup, IPersonaServices* persona) : m_perSetup(perSetup != 0), m_persona(persona) {}

CParameter::CParameter(IPersonaServices* persona) : m_persona(persona) {
    if (persona == nullptr) {
        throw std::logic_error("do not pass NULL personaes to CParameter.");
    }
}

bool usesFullStateLayout(const CParameter* parameter) {
    return parameter != nullptr && hasDescriptorFlag(parameter->getPersona());
}

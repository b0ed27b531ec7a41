#pragma once

#include "parameters/PersonaServices.h"

// A drive parameter as far as its values need it: the owning persona (not
// owned; may be null, which counts as descriptor flag false) and whether its
// name is fixed by the persona.
class CParameter {
public:
    CParameter(int perSetup, IPersonaServices* persona);
    // std::logic_error "do not pass NULL personaes to CParameter." for null.
    explicit CParameter(IPersonaServices* persona);
    virtual ~CParameter() = default;

    IPersonaServices* getPersona() const noexcept { return m_persona; }
    void setPersona(IPersonaServices* persona) noexcept { m_persona = persona; }
    bool isPerSetup() const noexcept { return m_perSetup; }
    bool isFixedName() const noexcept { return m_fixedName; }
    void setFixedName() noexcept { m_fixedName = true; }

private:
    bool m_perSetup = true;
    IPersonaServices* m_persona = nullptr;
    bool m_fixedName = false;
};

// The persona's descriptor flag; false for a missing parameter or persona.
bool usesFullStateLayout(const CParameter* parameter);

#pragma once

#include <memory>
#include <string>

#include "common/State.h"
#include "parameters/ParameterID.h"

class DLLParameter;
class IPropertyValue;

// Three flags a parameter keeps in the old state text; the oldest files
// store its special defaults in this form.
class CParameterDependencies : public IMemento {
public:
    CParameterDependencies() = default;
    CParameterDependencies(bool first, bool second, bool third) : m_flags{first, second, third} {}

    // Each flag as 1 or 0 and a TAB, at every revision.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Three integers; a flag is set by any number but 0.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    bool getFlag(int i) const { return m_flags[i]; }

private:
    bool m_flags[3] = {false, false, false};
};

// Repairs of an enumerated value whose stored number the drive's choice list
// lacks. Both append an item to the value (a CPropertyEnumeratedStringValue;
// any other value is left alone and false returned).

// Takes the missing choice's text from the server's choice list (setup 0,
// element 0) unless the server's current value for the setup and the id's
// element is the stored one anyway.
bool addChoiceFromServer(int setup, int stored, CParameterID id, IPropertyValue* value,
                         std::shared_ptr<DLLParameter> server);

// Accepts the number with an empty text for "KX-707" drives of software up
// to 01.61.
bool acceptValueForOldSoftware(std::string version, std::string series, IPropertyValue* value, int stored);

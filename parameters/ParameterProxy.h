#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/State.h"
#include "parameters/EnumeratedString.h"
#include "parameters/ParameterID.h"
#include "parameters/PersonaServices.h"

class CAttribute;
class CParameter;

// A handle on a parameter that does not keep it alive. Every accessor throws
// std::runtime_error naming what is missing once the parameter is gone.
class CParameterProxy : public IMemento {
public:
    // Bound to nothing: behaves as a proxy whose parameter is gone.
    CParameterProxy() = default;
    // std::runtime_error "Can't create parameter proxy" for an empty pointer.
    explicit CParameterProxy(const std::shared_ptr<CParameter>& parameter);
    CParameterProxy(const CParameterProxy&) = default;
    CParameterProxy& operator=(const CParameterProxy&) = default;
    ~CParameterProxy() override = default;

    std::weak_ptr<CParameter> getParameterRef() const { return m_parameter; }
    // The parameter's pending-record flag.
    bool isDeleted() const;
    IPersonaServices* getPersona() const;
    // Valid while the parameter lives.
    const CParameterID& getID() const;
    CAttribute* getProperty(const CEnumeratedString& name) const;
    std::string getUnit() const;
    int getGroupID() const;
    // The parameter's text assignment; "No parameter, no value." when gone.
    bool setValueText(const CEnumeratedString& name, const std::string& text) const;

    // "dummy_drive" and the identity's number form, each as a counted text.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Reads both texts and drops them; the proxy keeps its parameter.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

private:
    std::shared_ptr<CParameter> lock(const char* missing) const;

    std::weak_ptr<CParameter> m_parameter;
};

// Searches over proxy lists sorted by identity; every proxy looked at must
// still have its parameter.
using ProxyIterator = std::vector<CParameterProxy>::const_iterator;

void sortByIdentity(std::vector<CParameterProxy>::iterator first, std::vector<CParameterProxy>::iterator last);
// The first proxy whose number is not below / above the number.
ProxyIterator lowerBoundByParameterNumber(ProxyIterator first, ProxyIterator last, int number);
ProxyIterator upperBoundByParameterNumber(ProxyIterator first, ProxyIterator last, int number);
// The start and the end of the numbers 1900 to 1999.
ProxyIterator upperBoundByParameterNumber1899(ProxyIterator first, ProxyIterator last);
ProxyIterator upperBoundByParameterNumber1999(ProxyIterator first, ProxyIterator last);

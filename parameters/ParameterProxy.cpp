/*
 * Forwards calls to a parameter held by weak pointer, and sorts and searches lists of such
 * handles. Each accessor goes through lock, which yields a shared pointer for that call or throws
 * with the accessor's own text. The number searches are binary, so a list has to be sorted by
 * identity before them.
 */
#include "parameters/ParameterProxy.h"

#include <algorithm>
#include <stdexcept>

#include "parameters/Attribute.h"
#include "parameters/Parameter.h"

CParameterProxy::CParameterProxy(const std::shared_ptr<CParameter>& parameter) : m_parameter(parameter) {
    if (!parameter) {
        throw std::runtime_error("Can't create parameter proxy");
    }
}

std::shared_ptr<CParameter> CParameterProxy::lock(const char* missing) const {
    std::shared_ptr<CParameter> parameter = m_parameter.lock();
    if (!parameter) {
        throw std::runtime_error(missing);
    }
    return parameter;
}

bool CParameterProxy::isDeleted() const { return lock("No parameter, no deleted state.")->isStoreRecordPending(); }

IPersonaServices* CParameterProxy::getPersona() const { return lock("No parameter, no persona.")->getPersona(); }

const CParameterID& CParameterProxy::getID() const { return lock("No parameter, no ID.")->getID(); }

// The shared pointer from lock ends with this statement, so the returned attribute is usable only
// while another owner keeps the parameter.
CAttribute* CParameterProxy::getProperty(const CEnumeratedString& name) const {
    return &lock("No parameter, no Attributes.")->getProperty(name);
}

std::string CParameterProxy::getUnit() const { return lock("No parameter, no unit.")->getUnit(); }

int CParameterProxy::getGroupID() const { return lock("No parameter, no group ID.")->getGroupNumber(); }

bool CParameterProxy::setValueText(const CEnumeratedString& name, const std::string& text) const {
    return lock("No parameter, no value.")->setValue(name, text);
}

void CParameterProxy::getState(CState& state, std::locale locale, int, const CParameter*) const {
    const std::shared_ptr<CParameter> parameter = lock("No parameter, no state.");
    state.imbue(locale);
    state.writeString("dummy_drive");
    state.writeString(parameter->getID().toString());
}

void CParameterProxy::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    std::string drive;
    std::string id;
    state.readCString(drive);
    state.readString(id);
}

void sortByIdentity(std::vector<CParameterProxy>::iterator first, std::vector<CParameterProxy>::iterator last) {
    // Proxies with equal identities may end up in either order, as std::sort is not stable.
    std::sort(first, last, [](const CParameterProxy& a, const CParameterProxy& b) { return a.getID() < b.getID(); });
}

ProxyIterator lowerBoundByParameterNumber(ProxyIterator first, ProxyIterator last, int number) {
    return std::lower_bound(first, last, number,
                            [](const CParameterProxy& p, int n) { return p.getID().getNumber() < n; });
}

// upper_bound passes the number first and the element second, the reverse of lower_bound, hence
// the swapped arguments.
ProxyIterator upperBoundByParameterNumber(ProxyIterator first, ProxyIterator last, int number) {
    return std::upper_bound(first, last, number,
                            [](int n, const CParameterProxy& p) { return n < p.getID().getNumber(); });
}

// With numbers 1850, 1900, 1950 and 2000 this gives the proxy of 1900, and the 1999 search that of
// 2000. Together they bound a half-open range, empty when both are equal.
ProxyIterator upperBoundByParameterNumber1899(ProxyIterator first, ProxyIterator last) {
    return upperBoundByParameterNumber(first, last, 1899);
}

ProxyIterator upperBoundByParameterNumber1999(ProxyIterator first, ProxyIterator last) {
    return upperBoundByParameterNumber(first, last, 1999);
}

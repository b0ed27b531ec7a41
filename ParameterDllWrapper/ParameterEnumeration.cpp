/*
 * Walks the parameter and group objects of a server enumerator, and holds the setup numbers taken
 * from two Variant lists. Both walkers fetch through nextOf, which returns an object only if it
 * has the wanted role, and wrap it in a new DLLParameter or DLLGroup.
 */
#include "ParameterDllWrapper/ParameterEnumeration.h"

#include <stdexcept>

#include "ParameterDllWrapper/DLLDevice.h"

using namespace pdll;

namespace {

// Fetches one object and checks its role.
template <typename Role>
ComPtr<IUnknown> nextOf(IEnumUnknown* items, DLLDevice* device) {
    IUnknown* object = nullptr;
    const HRESULT hr = device->callServer([&] { return items->Next(1, &object, nullptr); });
    // Takes over the reference Next handed out, before the result is looked at, so it is released
    // on each way out.
    auto held = ComPtr<IUnknown>::attach(object);
    // The end of the list is S_FALSE, a success code that failed() would let through.
    if (hr != S_OK) {
        return {};
    }
    return device->query<Role>(held) ? std::move(held) : ComPtr<IUnknown>();
}

}  // namespace

CAllParametersEnumerator::CAllParametersEnumerator(ComPtr<IEnumUnknown> items, DLLDevice* device)
    : m_items(std::move(items)), m_device(device) {
    IEnumUnknown* e = m_items.get();
    if (!e || failed(m_device->callServer([&] { return e->Reset(); }))) {
        throw std::runtime_error("Can't reset parameter enumerator");
    }
}

std::shared_ptr<DLLParameter> CAllParametersEnumerator::next() {
    const auto object = nextOf<IParameterDllItem>(m_items.get(), m_device);
    // Constructing the parameter can throw, so an exception here is distinct from the empty
    // pointer that ends the walk.
    return object ? std::make_shared<DLLParameter>(object, m_device) : nullptr;
}

CParameterGroupEnumerator::CParameterGroupEnumerator(ComPtr<IEnumUnknown> items, DLLDevice* device)
    : m_items(std::move(items)), m_device(device) {
    // There is no Reset here: the walk starts wherever the enumerator stands.
    if (!m_items) {
        throw std::runtime_error(
            "Invalid argument at CParameterGroupEnumerator::CParameterGroupEnumerator( CComPtr<IEnumUnknown> "
            "enumUnknown )");
    }
}

std::shared_ptr<device::DLLGroup> CParameterGroupEnumerator::next() {
    const auto object = nextOf<IParameterDllGroup>(m_items.get(), m_device);
    return object ? std::make_shared<device::DLLGroup>(object, m_device) : nullptr;
}

CAllowedParameterSetups::CAllowedParameterSetups(const std::vector<Variant>& allowed,
                                                 const std::vector<Variant>& range) {
    for (const Variant& item : allowed) {
        // Order and duplicates are kept: 1, -1, 2 gives 1, 2.
        if (item.vt == VT_I4 && item.low32() != -1) {
            m_allowed.push_back(item.low32());
        }
    }
    for (const Variant& item : range) {
        if (item.vt == VT_I4) {
            m_range.push_back(item.low32());
        }
    }
}

// First and last by position, not smallest and largest.
int CAllowedParameterSetups::getFirstSetup() { return m_range.empty() ? -1 : m_range.front(); }

int CAllowedParameterSetups::getLastSetup() { return m_range.empty() ? -1 : m_range.back(); }

bool CAllowedParameterSetups::getFirstAllowedSetup(int& out) {
    out = -1;
    if (m_allowed.empty()) {
        return false;
    }
    // Restarts the one cursor the object has, so two walks cannot be interleaved.
    m_cursor = 0;
    out = m_allowed.front();
    return true;
}

bool CAllowedParameterSetups::getNextAllowedSetup(int& out) {
    out = -1;
    const int size = static_cast<int>(m_allowed.size());
    if (size == 0 || m_cursor >= size) {
        return false;
    }
    // Moves before reading, so getFirstAllowedSetup has to come first or the first entry is
    // missed. With 1, 2, 4 the calls give 1, 2, 4 and then false, the cursor resting at 3.
    if (++m_cursor >= size) {
        return false;
    }
    out = m_allowed[m_cursor];
    return true;
}

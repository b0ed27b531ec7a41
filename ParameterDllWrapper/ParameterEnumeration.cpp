#include "ParameterDllWrapper/ParameterEnumeration.h"

#include <stdexcept>

#include "ParameterDllWrapper/DLLDevice.h"

using namespace pdll;

namespace {

// One root call that hands out an enumerator; empty on failure.
template <typename Enum, typename Read>
ComPtr<Enum> fetch(DLLDevice& device, Read read) {
    IParameterDll* root = device.getRoot();
    if (!root) {
        return {};
    }
    ComPtr<Enum> items;
    if (failed(device.callServer([&] { return (root->*read)(items.put()); }))) {
        return {};
    }
    return items;
}

std::shared_ptr<CAllParametersEnumerator> parameters(DLLDevice& device,
                                                     HRESULT (IParameterDll::*read)(IEnumUnknown**)) {
    auto items = fetch<IEnumUnknown>(device, read);
    return items ? std::make_shared<CAllParametersEnumerator>(items, &device) : nullptr;
}

// Fetches one object and checks its role.
template <typename Role>
ComPtr<IUnknown> nextOf(IEnumUnknown* items, DLLDevice* device) {
    IUnknown* object = nullptr;
    if (device->callServer([&] { return items->Next(1, &object, nullptr); }) != S_OK) {
        if (object) {
            object->Release();
        }
        return {};
    }
    auto held = ComPtr<IUnknown>::attach(object);
    return held.query<Role>() ? held : ComPtr<IUnknown>();
}

}  // namespace

std::shared_ptr<CAllParametersEnumerator> DLLDevice::getAllParameters() {
    return parameters(*this, &IParameterDll::GetParameters);
}

std::shared_ptr<CAllParametersEnumerator> DLLDevice::getDependentParameters() {
    return parameters(*this, &IParameterDll::GetDependentParameters);
}

std::shared_ptr<CAllParametersEnumerator> DLLDevice::getOptionParameters() {
    return parameters(*this, &IParameterDll::GetOptionParameters);
}

std::shared_ptr<CParameterGroupEnumerator> DLLDevice::getGroups() {
    auto items = fetch<IEnumUnknown>(*this, &IParameterDll::GetGroups);
    return items ? std::make_shared<CParameterGroupEnumerator>(items, this) : nullptr;
}

std::shared_ptr<CAllowedParameterSetups> DLLDevice::getAllowedSetups() {
    auto allowed = fetch<IEnumVARIANT>(*this, &IParameterDll::GetAllowedSetups);
    if (!allowed) {
        return nullptr;
    }
    auto range = fetch<IEnumVARIANT>(*this, &IParameterDll::GetSetupRange);
    if (!range) {
        return nullptr;
    }
    const auto allowedItems = readAll(allowed.get());
    allowed.reset();
    return std::make_shared<CAllowedParameterSetups>(allowedItems, readAll(range.get()));
}

CAllParametersEnumerator::CAllParametersEnumerator(ComPtr<IEnumUnknown> items, DLLDevice* device)
    : m_items(std::move(items)), m_device(device) {
    IEnumUnknown* e = m_items.get();
    if (!e || failed(m_device->callServer([&] { return e->Reset(); }))) {
        throw std::runtime_error("Can't reset parameter enumerator");
    }
}

std::shared_ptr<DLLParameter> CAllParametersEnumerator::next() {
    const auto object = nextOf<IParameterDllItem>(m_items.get(), m_device);
    return object ? std::make_shared<DLLParameter>(object, m_device) : nullptr;
}

CParameterGroupEnumerator::CParameterGroupEnumerator(ComPtr<IEnumUnknown> items, DLLDevice* device)
    : m_items(std::move(items)), m_device(device) {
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

int CAllowedParameterSetups::getFirstSetup() { return m_range.empty() ? -1 : m_range.front(); }

int CAllowedParameterSetups::getLastSetup() { return m_range.empty() ? -1 : m_range.back(); }

bool CAllowedParameterSetups::getFirstAllowedSetup(int& out) {
    out = -1;
    if (m_allowed.empty()) {
        return false;
    }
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
    if (++m_cursor >= size) {
        return false;
    }
    out = m_allowed[m_cursor];
    return true;
}

bool DLLDevice::loadApplicationValues(std::map<std::string, int>& values) {
    const auto root2 = m_instance->root.query<IParameterDll2>();
    if (!root2) {
        return false;
    }
    ComPtr<IEnumVARIANT> items;
    if (failed(callServer([&] { return root2->GetApplicationValues(items.put()); }))) {
        return false;
    }
    for (const Variant& item : readAll(items.get())) {
        if (item.vt != VT_BSTR || item.text.isNull()) {
            return false;
        }
        std::vector<std::string> pieces;
        const std::string text = item.text.toUtf8();
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find(';', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end > start) {
                pieces.push_back(text.substr(start, end - start));
            }
            start = end + 1;
        }
        if (!pieces.empty()) {
            values[pieces[0]] = pieces.size() > 1 ? std::atoi(pieces[1].c_str()) : 0;
        }
    }
    return true;
}

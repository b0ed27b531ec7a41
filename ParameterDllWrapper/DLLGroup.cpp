/*
 * Wraps one group object of a parameter server and reads its names, id, parameter numbers and
 * subgroups. Every call runs through callServer of the device, so a fault here marks the whole
 * device instance as crashed. Texts and the id throw when the call fails, whereas the two list
 * methods return false.
 */
#include "ParameterDllWrapper/DLLGroup.h"

#include <stdexcept>

#include "ParameterDllWrapper/DLLDevice.h"
#include "common/Logger.h"

using namespace pdll;

namespace device {

struct DLLGroup::Impl {
    // Members are set in the order of their declaration, m_pData first, so the query has to use
    // the parameter d: the member device has no value yet.
    Impl(const ComPtr<IUnknown>& object, DLLDevice* d) : m_pData(d->query<IParameterDllGroup>(object)), device(d) {
        KV::Log::assume<std::runtime_error>(m_pData.get() != nullptr, "(0 != m_pData)");
    }

    std::string text(HRESULT (IParameterDllGroup::*read)(const Variant&, Variant*), int languageID,
                     const char* operation) {
        const Variant language = Variant::i4(languageID);
        Variant v;
        IParameterDllGroup* group = m_pData.get();
        // The member pointer selects name or help text, and operation only serves to name the
        // caller in the error texts.
        if (failed(device->callServer([&] { return (group->*read)(language, &v); }))) {
            throw std::runtime_error(std::string("Function call failed at ") + operation);
        }
        if (v.vt != VT_BSTR) {
            throw std::runtime_error(std::string("Invalid data type from dll at ") + operation);
        }
        return v.text.toUtf8();
    }

    ComPtr<IParameterDllGroup> m_pData;
    DLLDevice* device;
};

DLLGroup::DLLGroup(const ComPtr<IUnknown>& object, DLLDevice* device)
    : m_impl(std::make_unique<Impl>(object, device)) {}

DLLGroup::~DLLGroup() = default;

std::string DLLGroup::getName(int languageID) {
    return m_impl->text(&IParameterDllGroup::GetName, languageID, "DLLGroup::getName( int languageID )");
}

std::string DLLGroup::getHelpText(int languageID) {
    return m_impl->text(&IParameterDllGroup::GetHelpText, languageID, "DLLGroup::getHelpText( int languageID )");
}

int DLLGroup::getID() {
    int id = 0;
    IParameterDllGroup* group = m_impl->m_pData.get();
    if (failed(m_impl->device->callServer([&] { return group->GetId(&id); }))) {
        throw std::runtime_error("Function call failed at DLLGroup::getID()");
    }
    return id;
}

bool DLLGroup::getParameterNumbers(std::vector<int>& numbers) {
    ComPtr<IEnumVARIANT> items;
    IParameterDllGroup* group = m_impl->m_pData.get();
    if (failed(m_impl->device->callServer([&] { return group->GetParameterNumbers(items.put()); }))) {
        return false;
    }
    for (const Variant& item : m_impl->device->readAll(items.get())) {
        if (item.vt != VT_I4) {
            // Numbers appended before the wrong item stay in the caller's list when this throws.
            throw std::runtime_error("Invalid data type at DLLGroup::getParameterNumbers()");
        }
        numbers.push_back(item.low32());
    }
    return !numbers.empty();
}

bool DLLGroup::getSubGroups(std::vector<std::shared_ptr<DLLGroup>>& groups) {
    ComPtr<IEnumUnknown> items;
    IParameterDllGroup* group = m_impl->m_pData.get();
    if (failed(m_impl->device->callServer([&] { return group->GetSubGroups(items.put()); }))) {
        return false;
    }
    for (const auto& object : m_impl->device->readAll(items.get())) {
        // The constructor of DLLGroup throws for an object without the group role, so the role is
        // asked for here first and such an object is passed over.
        if (m_impl->device->query<IParameterDllGroup>(object)) {
            groups.push_back(std::make_shared<DLLGroup>(object, m_impl->device));
        }
    }
    // Groups that were in the list before the call count too, so true does not prove that a
    // subgroup was added.
    return !groups.empty();
}

}  // namespace device

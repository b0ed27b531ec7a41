#include "ParameterDllWrapper/DLLDevice.h"

#include <cstdlib>
#include <stdexcept>

#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "platform/ServerActivation.h"

using namespace pdll;

namespace {

constexpr std::size_t ProgIdPrefixLength = 13;  // "ParameterDLL."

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
    return items ? std::make_shared<CAllParametersEnumerator>(std::move(items), &device) : nullptr;
}

}  // namespace

DLLBrokenException DLLBrokenException::forProgId(const std::string& progId) {
    return DLLBrokenException(progId.size() < ProgIdPrefixLength ? progId : progId.substr(ProgIdPrefixLength));
}

DLLInstance::DLLInstance(const std::string& id) : progId(id) {
    const HRESULT hr = createInstance(progId, root);
    if (hr == CO_E_SERVER_EXEC_FAILURE) {
        throw DLLBrokenException(UnableToCreateDriveText);
    }
    if (failed(hr) || !root) {
        throw InstallationBrokenException(progId);
    }
}

DLLDevice::DLLDevice(const std::string& progId) : m_instance(std::make_unique<DLLInstance>(progId)) {}

namespace {

std::unique_ptr<DLLInstance> copyOf(DLLInstance* source) {
    if (!source) {
        return nullptr;
    }
    try {
        return std::make_unique<DLLInstance>(*source);
    } catch (const ServerFault&) {
        source->crashed = true;
        throw DLLBrokenException::forProgId(source->progId);
    }
}

}  // namespace

DLLDevice::DLLDevice(const DLLDevice& other) : m_instance(copyOf(other.m_instance.get())) {}

DLLDevice::~DLLDevice() = default;

void DLLDevice::checkGuardResult(int result) const {
    if (result == GuardFailed) {
        throw std::runtime_error("Function call failed");
    }
    if (result == GuardCrashed) {
        throwBroken();
    }
}

void DLLDevice::throwBroken() const { throw DLLBrokenException::forProgId(m_instance ? m_instance->progId : ""); }

std::vector<Variant> DLLDevice::readAll(IEnumVARIANT* items) {
    std::vector<Variant> result;
    if (!items) {
        return result;
    }
    for (;;) {
        Variant item;
        if (callServer([&] { return items->Next(1, &item, nullptr); }) != S_OK) {
            return result;
        }
        result.push_back(std::move(item));
    }
}

std::vector<ComPtr<IUnknown>> DLLDevice::readAll(IEnumUnknown* items) {
    std::vector<ComPtr<IUnknown>> result;
    if (!items) {
        return result;
    }
    for (;;) {
        IUnknown* item = nullptr;
        if (callServer([&] { return items->Next(1, &item, nullptr); }) != S_OK) {
            return result;
        }
        result.push_back(ComPtr<IUnknown>::attach(item));
    }
}

void DLLDevice::loadParameterNumbers() {
    DLLInstance& instance = *m_instance;
    if (!instance.numbers.empty()) {
        return;
    }
    auto options = query<IParameterDllOptions>(instance.root);
    if (!options) {
        return;
    }
    ComPtr<IEnumVARIANT> items;
    if (failed(callServer([&] {
            const HRESULT hr = options->GetParameterNumbers(items.put());
            options.reset();
            return hr;
        })) ||
        !items) {
        return;
    }
    int position = 0;
    for (const Variant& item : readAll(items.get())) {
        if (item.vt != VT_I4) {
            continue;
        }
        const int number = item.low32();
        instance.positions[number] = ++position;
        addNumber(number);
    }
    for (int number = 1900; number <= 1999; ++number) {
        addNumber(number);
    }
}

void DLLDevice::addNumber(int number) {
    DLLInstance& instance = *m_instance;
    // Counted as they come: scanning the list for each number made reading
    // a drive's list quadratic in its length.
    const std::uint16_t occurrence = instance.seen[number]++;
    instance.numbers.push_back(number);
    instance.occurrences[{number, occurrence}] = static_cast<int>(instance.numbers.size() - 1);
    if (occurrence != 0) {
        instance.repeats[number] = static_cast<std::uint16_t>(occurrence + 1);
    }
}

HRESULT DLLDevice::loadLanguageFile(const std::string& path) {
    const Variant file = Variant::bstr(path);
    return callServer([&] { return getRoot()->LoadLanguageFile(file); });
}

HRESULT DLLDevice::loadPudFile(const std::string& path) {
    const Variant file = Variant::bstr(path);
    return callServer([&] { return getRoot()->LoadPudFile(file); });
}

bool DLLDevice::prepareSetup() {
    auto setup = query<IParameterDllSetup>(m_instance->root);
    if (!setup) {
        return false;
    }
    callServer([&] {
        const HRESULT hr = setup->Prepare();
        setup.reset();
        return hr;
    });
    return true;
}

HRESULT DLLDevice::applyOptions(const std::string& option3, const std::string& option4, const std::string& option5) {
    if (auto options = query<IParameterDllOptions>(m_instance->root)) {
        const std::u16string o3 = utf8ToUtf16(option3);
        const std::u16string o4 = utf8ToUtf16(option4);
        const std::u16string o5 = utf8ToUtf16(option5);
        return callServer([&] {
            const HRESULT hr = options->ApplyOptions(o3, o4, o5);
            options.reset();
            return hr;
        });
    }
    return callServer([&] { return getRoot()->ApplyOptions(); });
}

bool DLLDevice::getOptionCombinationText(std::string& text) {
    Variant answer;
    if (failed(callServer([&] { return getRoot()->GetOptionCombinations(&answer); })) ||
        (answer.vt != VT_BSTR && answer.vt != VT_EMPTY)) {
        return false;
    }
    // An empty answer is a server without combinations, not a failure.
    text = answer.vt == VT_BSTR ? answer.text.toUtf8() : std::string();
    return true;
}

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
    return items ? std::make_shared<CParameterGroupEnumerator>(std::move(items), this) : nullptr;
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
    return std::make_shared<CAllowedParameterSetups>(allowedItems, readAll(range.get()));
}

bool DLLDevice::loadApplicationValues(std::map<std::string, int>& values) {
    const auto root2 = query<IParameterDll2>(m_instance->root);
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

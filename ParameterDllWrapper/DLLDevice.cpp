#include "ParameterDllWrapper/DLLDevice.h"

#include "ParameterDllWrapper/Activation.h"

namespace {

constexpr std::size_t ProgIdPrefixLength = 13;  // "ParameterDLL."

}  // namespace

DLLBrokenException DLLBrokenException::forProgId(const std::string& progId) {
    return DLLBrokenException(progId.size() < ProgIdPrefixLength ? progId : progId.substr(ProgIdPrefixLength));
}

DLLInstance::DLLInstance(const std::string& id) : progId(id) {
    const pdll::HRESULT hr = pdll::createInstance(progId, root);
    if (hr == pdll::CO_E_SERVER_EXEC_FAILURE) {
        throw DLLBrokenException::forProgId(progId);
    }
    if (pdll::failed(hr) || !root) {
        throw InstallationBrokenException(progId);
    }
}

DLLDevice::DLLDevice(const std::string& progId) : m_instance(std::make_unique<DLLInstance>(progId)) {}

DLLDevice::DLLDevice(const DLLDevice& other)
    : m_instance(other.m_instance ? std::make_unique<DLLInstance>(*other.m_instance) : nullptr) {}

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

std::vector<pdll::Variant> DLLDevice::readAll(pdll::IEnumVARIANT* items) {
    std::vector<pdll::Variant> result;
    if (!items) {
        return result;
    }
    for (;;) {
        pdll::Variant item;
        if (callServer([&] { return items->Next(1, &item, nullptr); }) != pdll::S_OK) {
            return result;
        }
        result.push_back(std::move(item));
    }
}

std::vector<pdll::ComPtr<pdll::IUnknown>> DLLDevice::readAll(pdll::IEnumUnknown* items) {
    std::vector<pdll::ComPtr<pdll::IUnknown>> result;
    if (!items) {
        return result;
    }
    for (;;) {
        pdll::IUnknown* item = nullptr;
        if (callServer([&] { return items->Next(1, &item, nullptr); }) != pdll::S_OK) {
            return result;
        }
        result.push_back(pdll::ComPtr<pdll::IUnknown>::attach(item));
    }
}

void DLLDevice::loadParameterNumbers() {
    DLLInstance& instance = *m_instance;
    if (!instance.numbers.empty()) {
        return;
    }
    const auto options = instance.root.query<pdll::IParameterDllOptions>();
    if (!options) {
        return;
    }
    pdll::ComPtr<pdll::IEnumVARIANT> items;
    if (pdll::failed(callServer([&] { return options->GetParameterNumbers(items.put()); })) || !items) {
        return;
    }
    int position = 0;
    for (const pdll::Variant& item : readAll(items.get())) {
        if (item.vt != pdll::VT_I4) {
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
    std::uint16_t occurrence = 0;
    for (int known : instance.numbers) {
        if (known == number) {
            ++occurrence;
        }
    }
    instance.numbers.push_back(number);
    instance.occurrences[{number, occurrence}] = static_cast<int>(instance.numbers.size() - 1);
    if (occurrence != 0) {
        instance.repeats[number] = static_cast<std::uint16_t>(occurrence + 1);
    }
}

pdll::HRESULT DLLDevice::loadLanguageFile(const std::string& path) {
    const pdll::Variant file = pdll::Variant::bstr(path);
    return callServer([&] { return getRoot()->LoadLanguageFile(file); });
}

pdll::HRESULT DLLDevice::loadPudFile(const std::string& path) {
    const pdll::Variant file = pdll::Variant::bstr(path);
    return callServer([&] { return getRoot()->LoadPudFile(file); });
}

bool DLLDevice::prepareSetup() {
    const auto setup = m_instance->root.query<pdll::IParameterDllSetup>();
    if (!setup) {
        return false;
    }
    callServer([&] { return setup->Prepare(); });
    return true;
}

pdll::HRESULT DLLDevice::applyOptions(const std::string& option3, const std::string& option4,
                                      const std::string& option5) {
    if (const auto options = m_instance->root.query<pdll::IParameterDllOptions>()) {
        const std::u16string o3 = pdll::utf8ToUtf16(option3);
        const std::u16string o4 = pdll::utf8ToUtf16(option4);
        const std::u16string o5 = pdll::utf8ToUtf16(option5);
        return callServer([&] { return options->ApplyOptions(o3, o4, o5); });
    }
    return callServer([&] { return getRoot()->ApplyOptions(); });
}

bool DLLDevice::getOptionCombinationText(std::string& text) {
    pdll::Variant answer;
    if (pdll::failed(callServer([&] { return getRoot()->GetOptionCombinations(&answer); })) ||
        (answer.vt != pdll::VT_BSTR && answer.vt != pdll::VT_EMPTY)) {
        return false;
    }
    // An empty answer is a server without combinations, not a failure.
    text = answer.vt == pdll::VT_BSTR ? answer.text.toUtf8() : std::string();
    return true;
}

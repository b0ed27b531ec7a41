/*
 * Drives one parameter server through guarded calls and turns its answers into strings, lists and
 * lookup tables. A DLLInstance holds the root object, the number tables and the crashed flag; the
 * methods here reach the server through callServer, directly or by way of query, fetch and
 * readAll, so one fault blocks the later guarded calls on that instance. Ordinary failures come
 * back as false, an empty pointer or an HRESULT, while faults surface as DLLBrokenException. The
 * number tables stay empty until loadParameterNumbers has run.
 */
#include "ParameterDllWrapper/DLLDevice.h"

#include <algorithm>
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
    // The method to call arrives as a member pointer, so one guarded path serves all the lists. A
    // success code without an enumerator leaves items empty, which callers see as a failure too.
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
    // Cuts by length and does not compare the prefix: "ParameterDLL.ABC" gives "ABC". A ProgID of
    // exactly 13 characters gives an empty text, as substr may start at the end.
    return DLLBrokenException(progId.size() < ProgIdPrefixLength ? progId : progId.substr(ProgIdPrefixLength));
}

DLLInstance::DLLInstance(const std::string& id) : progId(id) {
    const HRESULT hr = createInstance(progId, root);
    // This code is itself a failure HRESULT, so it has to be tested before the general check,
    // which would report a broken installation instead.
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
        // The copy also takes over the number tables and the crashed flag, so tables already
        // loaded are not read from the server again.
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
        // Anything but S_OK ends the list, failure codes included, and the items read so far are
        // returned. A fault leaves through the exception instead, and the partial list is lost.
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
        // Next hands out a reference that the caller owns; attach takes it over without adding
        // another, which would never be released.
        result.push_back(ComPtr<IUnknown>::attach(item));
    }
}

void DLLDevice::loadParameterNumbers() {
    DLLInstance& instance = *m_instance;
    // A filled list marks the load as done. Because 1900..1999 are appended after a successful
    // read, this holds even for a server that lists nothing, while a failed attempt leaves the
    // list empty and is tried again on the next call.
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
            // Dropping the pointer inside the operation puts its Release under the guard as well;
            // left to the destructor, it would run outside.
            options.reset();
            return hr;
        })) ||
        !items) {
        return;
    }
    // (number, position): the last position of a repeated number is its own.
    FlatIntMap<int>::sequence_type placed;
    int position = 0;
    for (const Variant& item : readAll(items.get())) {
        if (item.vt != VT_I4) {
            continue;
        }
        const int number = item.low32();
        // Only items of type VT_I4 advance the position, so a skipped item leaves no gap in the
        // counting.
        placed.emplace_back(number, ++position);
        instance.numbers.push_back(number);
    }
    // These numbers get no entry in positions. If the server already lists 1950, it now stands in
    // numbers twice and counts as repeated.
    for (int number = 1900; number <= 1999; ++number) {
        instance.numbers.push_back(number);
    }
    std::sort(placed.begin(), placed.end());
    // Working from the back keeps the highest position of each number. The list 5, 7, 5 sorts to
    // (5,1), (5,3), (7,2); the kept pairs (5,3), (7,2) gather at the end, still in ascending order
    // as fromSorted needs, and the erase removes what is left in front.
    const auto last = std::unique(placed.rbegin(), placed.rend(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; });
    placed.erase(placed.begin(), last.base());
    instance.positions = FlatIntMap<int>::fromSorted(std::move(placed));
    indexNumbers();
}

void DLLDevice::indexNumbers() {
    DLLInstance& instance = *m_instance;
    // Sorted by number, equal numbers in list order: an occurrence is its
    // place in its run.
    std::vector<std::pair<int, int>> byNumber;
    byNumber.reserve(instance.numbers.size());
    for (std::size_t i = 0; i < instance.numbers.size(); ++i) {
        byNumber.emplace_back(instance.numbers[i], static_cast<int>(i));
    }
    std::sort(byNumber.begin(), byNumber.end());
    FlatMap<std::pair<int, std::uint16_t>, int>::sequence_type occurrences;
    FlatIntMap<std::uint16_t>::sequence_type repeats;
    occurrences.reserve(byNumber.size());
    // The count is 16 bits: past 65,536 occurrences of one number it wraps,
    // and each wrapped occurrence takes over the entry of the one it meets.
    constexpr std::size_t Wrap = std::size_t{1} << 16;
    for (std::size_t run = 0; run < byNumber.size();) {
        const int number = byNumber[run].first;
        std::size_t end = run;
        while (end < byNumber.size() && byNumber[end].first == number) {
            ++end;
        }
        const std::size_t count = end - run;
        for (std::size_t occurrence = 0; occurrence < std::min(count, Wrap); ++occurrence) {
            // Picks the last occurrence that wraps to this count. With 65,538 occurrences, 0 leads
            // to 65,536 and 1 to 65,537, while 2 stays at 2.
            const std::size_t latest = occurrence + (count - 1 - occurrence) / Wrap * Wrap;
            occurrences.emplace_back(std::pair<int, std::uint16_t>(number, static_cast<std::uint16_t>(occurrence)),
                                     byNumber[run + latest].second);
        }
        if (count > 1) {
            // Set at each occurrence but a wrapped first one, to it plus one.
            const std::size_t latest = (count - 1) % Wrap != 0 ? count - 1 : count - 2;
            repeats.emplace_back(number, static_cast<std::uint16_t>(latest % Wrap + 1));
        }
        run = end;
    }
    instance.occurrences = FlatMap<std::pair<int, std::uint16_t>, int>::fromSorted(std::move(occurrences));
    instance.repeats = FlatIntMap<std::uint16_t>::fromSorted(std::move(repeats));
}

HRESULT DLLDevice::loadLanguageFile(const std::string& path) {
    // The text is converted before the guarded call, because an exception thrown inside it would
    // mark the instance as crashed.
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
    // True says only that the setup role exists; the HRESULT of Prepare is not passed on.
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
    // Read into a local first, since the order in which function arguments are evaluated is not
    // fixed and both reads call the server.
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
    // Success without an enumerator gives an empty list here, so the result is true and the map
    // stays as it was.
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
            // Empty pieces are dropped, so "Speed;;3" reads as Speed = 3 and ";7" as a name "7"
            // with the value 0. Pieces after the second are ignored.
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

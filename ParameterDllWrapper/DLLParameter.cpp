/*
 * Reads one parameter's properties from a parameter server through its item, static and dynamic
 * roles. The constructor obtains these roles up front and throws when one is missing, so the
 * getters use them without null checks. A getter passes a lambda to the device's guardedCall, lets
 * checkGuardResult turn a bad outcome into an exception, and then converts the Variant or integer
 * the server filled in. Getters that forgive a failed call test for GuardFailed before that check.
 * The optional second roles are looked up on demand.
 */
#include "ParameterDllWrapper/DLLParameter.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ParameterDllWrapper/DLLDevice.h"

using namespace pdll;

namespace {

// The table is scanned in order, and a name outside it throws std::out_of_range, so a new
// metaparameter needs its entry here first.
const Bstr& metaKey(std::string_view name) {
    // The keys live as long as the process, as the servers may keep them.
    // Asked for several times per parameter: found without building a text.
    static const std::pair<std::string_view, Bstr> keys[] = {
        {"NOTWHILERUNNING", Bstr::fromUtf8("NOTWHILERUNNING")},
        {"COMPONENTSEPARATOR", Bstr::fromUtf8("COMPONENTSEPARATOR")},
        {"COMPONENTCOUNT", Bstr::fromUtf8("COMPONENTCOUNT")},
        {"GETCUSTOMERNUMBER", Bstr::fromUtf8("GETCUSTOMERNUMBER")},
    };
    for (const auto& [text, key] : keys) {
        if (text == name) {
            return key;
        }
    }
    throw std::out_of_range("metaKey");
}

[[noreturn]] void wrongType() { throw std::logic_error("Invalid data type from DLL"); }

// A VT_I8 answer loses its upper half: 4294967301 (0x100000005) gives 5. Kinds outside these three
// give 0 rather than an exception.
int integerOf(const Variant& v) {
    return v.vt == VT_I4 || v.vt == VT_UI4 || v.vt == VT_I8 ? v.low32() : 0;
}

// VT_BSTR: its text; VT_EMPTY: ""; anything else is the wrong type.
std::string textOrEmpty(const Variant& v) {
    if (v.vt == VT_BSTR) {
        return v.text.toUtf8();
    }
    if (v.vt != VT_EMPTY) {
        wrongType();
    }
    return {};
}

// Stricter than textOrEmpty: VT_EMPTY throws here too.
std::string textOnly(const Variant& v) {
    if (v.vt != VT_BSTR) {
        wrongType();
    }
    return v.text.toUtf8();
}

}  // namespace

struct DLLParameter::Impl {
    ComPtr<IParameterDllItem> item;
    ComPtr<IStaticParameterProperties> statics;
    ComPtr<IDynamicParameterProperties> dynamics;
    // Not owned.
    DLLDevice* device;

    // One static integer property through the guard, failures thrown.
    int staticInt(HRESULT (IStaticParameterProperties::*read)(int*)) {
        // Stays 0 when a call succeeds without writing a value.
        int value = 0;
        IStaticParameterProperties* s = statics.get();
        device->checkGuardResult(device->guardedCall([&] { return (s->*read)(&value); }));
        return value;
    }

    // A dynamic value-like property; failOk keeps what came back on failure.
    Variant dynamicVariant(HRESULT (IDynamicParameterProperties::*read)(int, int, Variant*), int setup, int index,
                           bool failOk) {
        Variant v;
        IDynamicParameterProperties* d = dynamics.get();
        const int result = device->guardedCall([&] { return (d->*read)(setup, index, &v); });
        // Only GuardFailed is forgiven. Other bad outcomes still reach checkGuardResult and throw,
        // even with failOk set.
        if (!(failOk && result == GuardFailed)) {
            device->checkGuardResult(result);
        }
        return v;
    }

    // A metaparameter; result is the guard's result (the answer in v).
    int metaparameter(const char* key, const ComPtr<IStaticParameterProperties2>& statics2, Variant& v) {
        // Looked up before the guard is entered, so an unknown key throws std::out_of_range from
        // here and not from inside the guarded call.
        const Bstr& k = metaKey(key);
        return device->guardedCall([&] { return statics2->GetMetaparameter(k, &v); });
    }

    // An object's roles stay what they are for its life: the second static
    // role, once found, is kept rather than asked for on every read.
    const ComPtr<IStaticParameterProperties2>& statics2() {
        // Only a successful query is remembered; an object without the role is asked again at the
        // next call. Callers may hold the returned reference, since it refers to a member of this
        // Impl.
        if (!foundStatics2) {
            foundStatics2 = device->query<IStaticParameterProperties2>(statics);
        }
        return foundStatics2;
    }
    ComPtr<IStaticParameterProperties2> foundStatics2;

    // A metaparameter the server must have, of the given kind.
    Variant requiredMetaparameter(const char* key, VARTYPE kind) {
        // A missing role is an error here, whereas isNotWhileRunning and getCustomerNumber take it
        // as a plain "no" or "".
        const auto& s2 = statics2();
        if (!s2) {
            throw std::runtime_error("Failed getting IStaticParameterProperties2");
        }
        Variant v;
        device->checkGuardResult(metaparameter(key, s2, v));
        // The kind must match exactly: a count sent as VT_I4 is rejected when VT_UI8 is required,
        // although it is an integer as well.
        if (v.vt != kind) {
            wrongType();
        }
        return v;
    }
};

// A throw at any step frees the partly filled Impl through m_impl, so there is no half-built
// parameter to handle.
DLLParameter::DLLParameter(const ComPtr<IUnknown>& object, DLLDevice* device) : m_impl(std::make_unique<Impl>()) {
    m_impl->device = device;
    m_impl->item = device->query<IParameterDllItem>(object);
    if (!m_impl->item) {
        throw std::runtime_error("Function call failed");
    }
    IParameterDllItem* item = m_impl->item.get();
    // Serves for both property objects in turn. The typed pointers queried from it hold their own
    // references, so reusing it does not disturb statics.
    ComPtr<IUnknown> part;
    // callServer gives back the HRESULT itself, so failure is tested with failed() here instead of
    // checkGuardResult.
    if (failed(device->callServer([&] { return item->GetStaticProperties(part.put()); }))) {
        throw std::runtime_error("Function call failed");
    }
    m_impl->statics = device->query<IStaticParameterProperties>(part);
    if (!m_impl->statics) {
        throw std::runtime_error("Failed to create StaticProperties");
    }
    if (failed(device->callServer([&] { return item->GetDynamicProperties(part.put()); }))) {
        throw std::runtime_error("Function call failed");
    }
    m_impl->dynamics = device->query<IDynamicParameterProperties>(part);
    if (!m_impl->dynamics) {
        throw std::runtime_error("Failed to create DynamicProperties");
    }
}

// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
DLLParameter::~DLLParameter() = default;

int DLLParameter::getNumber() { return m_impl->staticInt(&IStaticParameterProperties::GetNumber); }

int DLLParameter::getDefault() {
    int value = 0;
    IStaticParameterProperties* s = m_impl->statics.get();
    const int result = m_impl->device->guardedCall([&] { return s->GetDefault(&value); });
    // Must come before checkGuardResult, which would report the same failure with the general
    // exception.
    if (result == GuardFailed) {
        throw DriveSupportBrokenException("getDefault call failed");
    }
    m_impl->device->checkGuardResult(result);
    return value;
}

std::string DLLParameter::getDefaultString() {
    Variant v;
    IStaticParameterProperties* s = m_impl->statics.get();
    const int result = m_impl->device->guardedCall([&] { return s->GetDefaultText(&v); }, true);
    // Tested before checkGuardResult so that a server without this property yields no text instead
    // of an exception. An ordinary failure still throws.
    if (result == GuardNotImplemented) {
        return {};
    }
    m_impl->device->checkGuardResult(result);
    return textOrEmpty(v);
}

int DLLParameter::getDataType() { return m_impl->staticInt(&IStaticParameterProperties::GetDataType); }
int DLLParameter::getDisplayFormat() { return m_impl->staticInt(&IStaticParameterProperties::GetDisplayFormat); }
// Any code other than 1 counts as read-only, including the 0 that staticInt returns when nothing
// was written.
bool DLLParameter::isReadOnly() { return m_impl->staticInt(&IStaticParameterProperties::GetAccess) != 1; }
bool DLLParameter::isLcpAccessible() { return m_impl->staticInt(&IStaticParameterProperties::GetLcpAccess) != 0; }
bool DLLParameter::isArray() { return m_impl->staticInt(&IStaticParameterProperties::GetIsArray) != 0; }
int DLLParameter::getArraySize() { return m_impl->staticInt(&IStaticParameterProperties::GetArraySize); }
bool DLLParameter::getFlag17() { return m_impl->staticInt(&IStaticParameterProperties::GetFlag17) != 0; }
bool DLLParameter::getFlag18() { return m_impl->staticInt(&IStaticParameterProperties::GetFlag18) != 0; }
bool DLLParameter::isAvailable() { return m_impl->staticInt(&IStaticParameterProperties::GetAvailable) != 0; }
// Passes the server's integer on unchanged, unlike the yes/no getters around it.
int DLLParameter::isScaled() { return m_impl->staticInt(&IStaticParameterProperties::GetScaled); }
bool DLLParameter::isEnumerated() { return m_impl->staticInt(&IStaticParameterProperties::GetEnumerated) != 0; }

double DLLParameter::getScalingFactor() {
    float factor = 0.0f;
    IStaticParameterProperties* s = m_impl->statics.get();
    m_impl->device->checkGuardResult(m_impl->device->guardedCall([&] { return s->GetScalingFactor(&factor); }));
    // Widened to double before scaling, as a float cannot hold the digits needed. A factor of 0.1f
    // is really 0.10000000149; times 100000000 it is 10000000.149, floored to 10000000, which
    // gives 0.1. Negative factors round away from zero: -0.1f gives -0.10000001.
    return std::floor(static_cast<double>(factor) * 100000000.0) / 100000000.0;
}

std::string DLLParameter::getName() {
    Variant v;
    IDynamicParameterProperties* d = m_impl->dynamics.get();
    const int result = m_impl->device->guardedCall([&] { return d->GetName(&v); });
    // Only a failed call becomes ""; a crashed server is still reported by checkGuardResult.
    if (result == GuardFailed) {
        return {};
    }
    m_impl->device->checkGuardResult(result);
    return v.vt == VT_BSTR ? v.text.toUtf8() : std::string();
}

std::string DLLParameter::getHelpText() {
    Variant v;
    IDynamicParameterProperties* d = m_impl->dynamics.get();
    m_impl->device->checkGuardResult(m_impl->device->guardedCall([&] { return d->GetHelpText(&v); }));
    // An empty Variant throws here, while getName turns it into "".
    return textOnly(v);
}

std::string DLLParameter::getUnit() {
    Variant v;
    IDynamicParameterProperties* d = m_impl->dynamics.get();
    // The first argument is fixed at 0, so callers have no say in it.
    m_impl->device->checkGuardResult(m_impl->device->guardedCall([&] { return d->GetUnit(0, &v); }));
    return textOnly(v);
}

int DLLParameter::getValue(int setup, int index) {
    return integerOf(m_impl->dynamicVariant(&IDynamicParameterProperties::GetValue, setup, index, false));
}

std::string DLLParameter::getValueText(int setup, int index) {
    return textOrEmpty(m_impl->dynamicVariant(&IDynamicParameterProperties::GetValueText, setup, index, false));
}

int DLLParameter::getMin(int setup, int index) {
    // The true lets a failed call through; the Variant is then still empty unless the server
    // filled it, and integerOf makes 0 of that.
    return integerOf(m_impl->dynamicVariant(&IDynamicParameterProperties::GetMinimum, setup, index, true));
}

int DLLParameter::getMax(int setup, int index) {
    return integerOf(m_impl->dynamicVariant(&IDynamicParameterProperties::GetMaximum, setup, index, true));
}

bool DLLParameter::isChoiceAvailable(int setup, int index, int value) {
    int available = 0;
    IDynamicParameterProperties* d = m_impl->dynamics.get();
    m_impl->device->checkGuardResult(
        m_impl->device->guardedCall([&] { return d->IsChoiceAvailable(setup, index, value, &available); }));
    return available != 0;
}

bool DLLParameter::isValueAllowed(int setup, int index, int value, int force) {
    // A nonzero force skips this read and always puts the question to the server. The read itself
    // can throw, whereas a failed IsValueAllowed below only gives false.
    if (force == 0 && getValue(setup, index) == value) {
        return true;
    }
    int allowed = 0;
    IDynamicParameterProperties* d = m_impl->dynamics.get();
    const int result = m_impl->device->guardedCall([&] { return d->IsValueAllowed(setup, index, value, &allowed); });
    if (result == GuardFailed) {
        return false;
    }
    m_impl->device->checkGuardResult(result);
    return allowed != 0;
}

bool DLLParameter::getChoices(int setup, int index, std::vector<std::pair<int, std::string>>& choices) {
    // Cleared first so that a failed call leaves no old entries behind. An exception partway
    // through the loop leaves the choices added so far.
    choices.clear();
    ComPtr<IEnumVARIANT> items;
    IParameterDllItem* item = m_impl->item.get();
    const int result = m_impl->device->guardedCall([&] { return item->GetChoices(setup, index, items.put()); });
    if (result == GuardFailed) {
        return false;
    }
    m_impl->device->checkGuardResult(result);
    // Costs one further server call per entry, as isChoiceAvailable asks about each value
    // separately.
    for (const Variant& entry : m_impl->device->readAll(items.get())) {
        const std::string text = textOnly(entry);
        const auto colon = text.find(':');
        // Only the first colon splits: "3:Run" gives value 3 and text "Run", and "3:a:b" gives
        // "a:b". Without a colon the whole text serves as both, so "7" gives 7 and "7". Text that
        // does not start with a number gives 0.
        const int value = std::atoi(text.substr(0, colon).c_str());
        if (isChoiceAvailable(setup, index, value)) {
            choices.emplace_back(value, colon == std::string::npos ? text : text.substr(colon + 1));
        }
    }
    // Also false when the server listed choices but reported none of them as available.
    return !choices.empty();
}

bool DLLParameter::isNotWhileRunning() {
    const auto& statics2 = m_impl->statics2();
    // A server without the second static role cannot state the restriction, so the answer is
    // false.
    if (!statics2) {
        return false;
    }
    Variant v;
    m_impl->device->checkGuardResult(m_impl->metaparameter("NOTWHILERUNNING", statics2, v));
    if (v.vt != VT_BOOL) {
        wrongType();
    }
    // Only exactly VARIANT_TRUE counts; another nonzero value reads as false.
    return v.integer == VARIANT_TRUE;
}

char DLLParameter::getComponentSeparator() {
    // The low byte of the 16-bit answer is the character: 0x002E gives '.'.
    return static_cast<char>(m_impl->requiredMetaparameter("COMPONENTSEPARATOR", VT_UI2).integer & 0xFF);
}

// The 64-bit answer is cut to its low 32 bits.
int DLLParameter::getComponentCount() { return m_impl->requiredMetaparameter("COMPONENTCOUNT", VT_UI8).low32(); }

// A missing role, a failed call and an answer that is not text all give "". A crashed server still
// throws.
std::string DLLParameter::getCustomerNumber() {
    const auto& statics2 = m_impl->statics2();
    if (!statics2) {
        return {};
    }
    Variant v;
    const int result = m_impl->metaparameter("GETCUSTOMERNUMBER", statics2, v);
    if (result == GuardFailed) {
        return {};
    }
    m_impl->device->checkGuardResult(result);
    return v.vt == VT_BSTR ? v.text.toUtf8() : std::string();
}

std::vector<unsigned char> DLLParameter::getOctetComponents(int index) {
    // Queried at each call, unlike the second static role, which Impl keeps.
    const auto dynamics2 = m_impl->device->query<IDynamicParameterProperties2>(m_impl->dynamics);
    if (!dynamics2) {
        throw std::runtime_error("IDynamicParameterProperties2 is missing in DLL");
    }
    Variant v;
    // The setup is fixed at 0; only the index comes from the caller.
    m_impl->device->checkGuardResult(
        m_impl->device->guardedCall([&] { return dynamics2->GetOctetComponents(0, index, &v); }));
    // Any other kind, VT_EMPTY included, gives an empty list rather than the wrong-type exception.
    if (v.vt != (VT_ARRAY | VT_UI1)) {
        return {};
    }
    return {v.bytes.begin(), v.bytes.end()};
}

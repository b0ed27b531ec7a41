/*
 * Declares the abstract calls through which a client reads a drive's parameters from a server. A
 * client starts at the root object, takes enumerators of parameters and groups from it, and asks a
 * parameter for two further objects, one for fixed facts and one for values that depend on setup
 * and index. Those objects travel as plain IUnknown, so the client queries them for the role it
 * needs by the role's iid constant. A role that extends another has an iid of its own, since a
 * server may offer the shorter role alone.
 */
#pragma once

// The roles of a parameter server. Every operation returns an HRESULT;
// a negative one is a failure. Out parameters that receive objects receive
// a reference the caller releases. Dynamic operations take a setup number,
// then an array index.

#include <string>

#include "platform/ServerModel.h"

namespace pdll {

// The root object of a server.
class IParameterDll : public IUnknown {
public:
    // What a caller passes to QueryInterface for this role. A derived interface declares its own
    // iid, which hides this one, so T::iid names exactly the role T.
    static constexpr Iid iid = Iid::ParameterDll;
    virtual HRESULT GetParameters(IEnumUnknown** out) = 0;
    virtual HRESULT GetGroups(IEnumUnknown** out) = 0;
    virtual HRESULT GetAllowedSetups(IEnumVARIANT** out) = 0;
    virtual HRESULT GetSetupRange(IEnumVARIANT** out) = 0;
    virtual HRESULT GetOptionCombinations(Variant* out) = 0;
    virtual HRESULT GetDependentParameters(IEnumUnknown** out) = 0;
    virtual HRESULT GetOptionParameters(IEnumUnknown** out) = 0;
    // IParameterDllOptions has an operation of the same name that takes three texts. One object
    // can implement both, because the signatures differ.
    virtual HRESULT ApplyOptions() = 0;
    // A negative result refuses the file.
    virtual HRESULT LoadLanguageFile(const Variant& path) = 0;
    virtual HRESULT LoadPudFile(const Variant& path) = 0;
};

// The root of the servers that describe several drives, told by a drive-info
// text which one.
class IParameterDll2 : public IParameterDll {
public:
    static constexpr Iid iid = Iid::ParameterDll2;
    virtual HRESULT SelectDrive(const Bstr& settingsKey, const std::u16string& text1, const std::u16string& release,
                                const std::u16string& power, const std::u16string& voltage,
                                const std::u16string& language, const Variant& driveInfo) = 0;
    // Items: BSTR "name;number".
    virtual HRESULT GetApplicationValues(IEnumVARIANT** out) = 0;
    // Items: BSTR drive-info texts.
    virtual HRESULT GetSupportedDrives(const Bstr& settingsKey, IEnumVARIANT** out) = 0;
    virtual HRESULT GetStateProperty(int stateProperty, Variant* out) = 0;
};

// A role apart from IParameterDll: the client finds out with QueryInterface whether the root plays
// it, and E_NOINTERFACE means the server goes without.
class IParameterDllOptions : public IUnknown {
public:
    static constexpr Iid iid = Iid::ParameterDllOptions;
    virtual HRESULT GetParameterNumbers(IEnumVARIANT** out) = 0;
    virtual HRESULT ApplyOptions(const std::u16string& option3, const std::u16string& option4,
                                 const std::u16string& option5) = 0;
};

class IParameterDllSetup : public IUnknown {
public:
    static constexpr Iid iid = Iid::ParameterDllSetup;
    virtual HRESULT Prepare() = 0;
};

// One enumerated parameter.
class IParameterDllItem : public IUnknown {
public:
    static constexpr Iid iid = Iid::ParameterDllItem;
    // The object comes back as IUnknown and may not play the expected role, so query it for
    // IStaticParameterProperties and handle E_NOINTERFACE.
    virtual HRESULT GetStaticProperties(IUnknown** out) = 0;
    virtual HRESULT GetDynamicProperties(IUnknown** out) = 0;
    // Items: BSTR "value:text".
    virtual HRESULT GetChoices(int setup, int index, IEnumVARIANT** out) = 0;
};

// The operations here take no setup or index, so one answer holds for the parameter as a whole.
class IStaticParameterProperties : public IUnknown {
public:
    static constexpr Iid iid = Iid::StaticParameterProperties;
    virtual HRESULT GetNumber(int* out) = 0;
    virtual HRESULT GetDefault(int* out) = 0;
    // May answer E_NOTIMPL.
    virtual HRESULT GetDefaultText(Variant* out) = 0;
    virtual HRESULT GetDataType(int* out) = 0;
    virtual HRESULT GetDisplayFormat(int* out) = 0;
    virtual HRESULT GetAccess(int* out) = 0;
    virtual HRESULT GetLcpAccess(int* out) = 0;
    virtual HRESULT GetIsArray(int* out) = 0;
    virtual HRESULT GetArraySize(int* out) = 0;
    virtual HRESULT GetFlag17(int* out) = 0;
    virtual HRESULT GetFlag18(int* out) = 0;
    virtual HRESULT GetAvailable(int* out) = 0;
    virtual HRESULT GetScaled(int* out) = 0;
    virtual HRESULT GetEnumerated(int* out) = 0;
    virtual HRESULT GetScalingFactor(float* out) = 0;
};

class IStaticParameterProperties2 : public IStaticParameterProperties {
public:
    static constexpr Iid iid = Iid::StaticParameterProperties2;
    virtual HRESULT GetMetaparameter(const Bstr& key, Variant* out) = 0;
};

class IDynamicParameterProperties : public IUnknown {
public:
    static constexpr Iid iid = Iid::DynamicParameterProperties;
    virtual HRESULT GetValue(int setup, int index, Variant* out) = 0;
    virtual HRESULT GetUnit(int zero, Variant* out) = 0;
    virtual HRESULT GetMaximum(int setup, int index, Variant* out) = 0;
    virtual HRESULT GetMinimum(int setup, int index, Variant* out) = 0;
    virtual HRESULT GetValueText(int setup, int index, Variant* out) = 0;
    // Not a pure question in the test server, which may store the value it allows, so GetValue can
    // answer differently afterwards.
    virtual HRESULT IsValueAllowed(int setup, int index, int value, int* out) = 0;
    virtual HRESULT IsChoiceAvailable(int setup, int index, int value, int* out) = 0;
    virtual HRESULT GetName(Variant* out) = 0;
    virtual HRESULT GetHelpText(Variant* out) = 0;
};

class IDynamicParameterProperties2 : public IDynamicParameterProperties {
public:
    static constexpr Iid iid = Iid::DynamicParameterProperties2;
    // VT_ARRAY|VT_UI1 of the components.
    virtual HRESULT GetOctetComponents(int zero, int index, Variant* out) = 0;
};

class IParameterDllGroup : public IUnknown {
public:
    static constexpr Iid iid = Iid::ParameterDllGroup;
    // language: VT_I4.
    virtual HRESULT GetName(const Variant& language, Variant* out) = 0;
    virtual HRESULT GetHelpText(const Variant& language, Variant* out) = 0;
    // Groups form a tree: the items of this enumerator are again queried for IParameterDllGroup.
    virtual HRESULT GetSubGroups(IEnumUnknown** out) = 0;
    virtual HRESULT GetParameterNumbers(IEnumVARIANT** out) = 0;
    virtual HRESULT GetId(int* out) = 0;
};

}  // namespace pdll

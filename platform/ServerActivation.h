#pragma once

// Creating server objects by ProgID, and the one lookup of the library a
// ProgID names (used by activation and by update packages alike). An in-process factory table is asked
// first; otherwise the registry names the server's shared library:
// HKEY_CLASSES_ROOT\<ProgID>\CLSID holds the class id, and
// HKEY_CLASSES_ROOT\CLSID\<class id>\InprocServer32 the library's path. The
// library is loaded once and asked for the object through its exported
// entry point (ServerEntryPointName).

#include <functional>
#include <string>

#include "platform/ServerModel.h"

namespace pdll {

// The one function a server library exports, with C linkage:
// HRESULT kvParameterServerGetObject(const char* classId, const char* modulePath, IUnknown** out).
// classId is the registry form "{...}"; modulePath the path the registry
// names. The object comes back with one reference for the caller.
using ServerEntryPoint = HRESULT (*)(const char* classId, const char* modulePath, IUnknown** out);
inline constexpr const char* ServerEntryPointName = "kvParameterServerGetObject";

// A factory of the in-process table; an empty result means "cannot create".
using ServerFactory = std::function<ComPtr<IUnknown>()>;

void registerServerFactory(const std::string& progId, ServerFactory factory);
void unregisterServerFactory(const std::string& progId);

// The class id registered for a ProgID, in the registry form "{...}" (braces
// are added to a bare id); REGDB_E_CLASSNOTREG when there is none,
// CO_E_CLASSSTRING for an empty ProgID or one holding '\'.
HRESULT classIdFromProgId(const std::string& progId, std::string& classId);

// The library registered for a ProgID's class, "" when the ProgID or its
// class is not registered.
std::string inprocServerPath(const std::string& progId);

// True when the file loads as a shared library (it is unloaded again).
bool isLibraryLoadable(const std::string& path);

// Creates the object of a ProgID and asks it for the role iid. A fault or
// exception inside the server while it builds the object gives
// CO_E_SERVER_EXEC_FAILURE.
HRESULT createInstance(const std::string& progId, Iid iid, void** out);

template <typename T>
HRESULT createInstance(const std::string& progId, ComPtr<T>& out) {
    void* object = nullptr;
    const HRESULT hr = createInstance(progId, T::iid, &object);
    out = succeeded(hr) && object ? ComPtr<T>::attach(static_cast<T*>(object)) : ComPtr<T>();
    return hr;
}

}  // namespace pdll

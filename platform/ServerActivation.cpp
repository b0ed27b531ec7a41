/*
 * Creates server objects from a ProgID. createInstance first looks for a factory in the process's
 * own table; without one it resolves the ProgID through the registry to a class id and a library
 * path, loads that library and calls its entry point. Either way the new object is then asked for
 * the wanted role. Building and asking run under the crash guard, so a fault there comes back as a
 * result code.
 */
#include "platform/ServerActivation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/CrashGuard.h"
#include "platform/Registry.h"

namespace pdll {
namespace {

namespace reg = platform::registry;

// Guards both the factory table and the table of loaded libraries.
std::mutex g_mutex;

std::map<std::string, ServerFactory>& factories() {
    static std::map<std::string, ServerFactory> table;
    return table;
}

// Loaded server libraries stay loaded for the life of the process: objects
// of a library may be alive anywhere.
std::map<std::string, void*>& libraries() {
    static std::map<std::string, void*> loaded;
    return loaded;
}

std::optional<std::string> readDefault(std::string_view path) {
    reg::Key key;
    if (reg::openKey(reg::Key::root(reg::Root::ClassesRoot), path, key) != reg::Status::Ok) {
        return std::nullopt;
    }
    return reg::readString(key, "");
}

ServerEntryPoint entryPointOf(const std::string& path) {
    std::lock_guard lock(g_mutex);
    // A failed load leaves a null entry, so the next call for this path tries dlopen again.
    void*& handle = libraries()[path];
    if (!handle) {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return nullptr;
        }
    }
    return reinterpret_cast<ServerEntryPoint>(::dlsym(handle, ServerEntryPointName));
}

// Returns a copy, so the factory runs after g_mutex is released and may itself register or
// unregister factories.
ServerFactory factoryFor(const std::string& progId) {
    std::lock_guard lock(g_mutex);
    const auto found = factories().find(progId);
    return found != factories().end() ? found->second : ServerFactory();
}

}  // namespace

void registerServerFactory(const std::string& progId, ServerFactory factory) {
    std::lock_guard lock(g_mutex);
    factories()[progId] = std::move(factory);
}

void unregisterServerFactory(const std::string& progId) {
    std::lock_guard lock(g_mutex);
    factories().erase(progId);
}

HRESULT classIdFromProgId(const std::string& progId, std::string& classId) {
    if (progId.empty() || progId.find('\\') != std::string::npos) {
        return CO_E_CLASSSTRING;
    }
    const auto found = readDefault(progId + "\\CLSID");
    if (!found || found->empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    // Class ids written by hand sometimes lack the braces of the registry
    // form; the key below CLSID always has them.
    classId = found->front() == '{' ? *found : "{" + *found + "}";
    return S_OK;
}

std::string inprocServerPath(const std::string& progId) {
    std::string classId;
    // A backslash in the class id would add levels to the key path built below.
    if (progId.empty() || failed(classIdFromProgId(progId, classId)) || classId.find('\\') != std::string::npos) {
        return {};
    }
    return readDefault("CLSID\\" + classId + "\\InprocServer32").value_or(std::string());
}

bool isLibraryLoadable(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // dlopen counts references, so the close below drops just this probe's one; a library held by
    // entryPointOf stays loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

HRESULT createInstance(const std::string& progId, Iid iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;

    IUnknown* object = nullptr;
    HRESULT hr = S_OK;
    // A registered factory has the final say: when it yields no object, the registry is not
    // consulted and the result is REGDB_E_CLASSNOTREG.
    if (ServerFactory factory = factoryFor(progId)) {
        auto call = [&] { object = factory().detach(); };
        if (guard::run(call) != guard::Outcome::Returned) {
            return CO_E_SERVER_EXEC_FAILURE;
        }
    } else {
        std::string classId;
        // inprocServerPath reports failure just as an empty string; resolving the class id first
        // keeps the exact code, and the entry point needs the id.
        if (failed(hr = classIdFromProgId(progId, classId))) {
            return hr;
        }
        const std::string path = inprocServerPath(progId);
        if (path.empty()) {
            return REGDB_E_CLASSNOTREG;
        }
        const ServerEntryPoint entry = entryPointOf(path);
        if (!entry) {
            return CO_E_DLLNOTFOUND;
        }
        auto call = [&] { hr = entry(classId.c_str(), path.c_str(), &object); };
        if (guard::run(call) != guard::Outcome::Returned) {
            return CO_E_SERVER_EXEC_FAILURE;
        }
        if (failed(hr)) {
            return hr;
        }
    }
    if (!object) {
        return REGDB_E_CLASSNOTREG;
    }
    // The object's own QueryInterface decides whether it plays the role.
    auto ask = [&] {
        // A granted role carries its own reference, so the creation reference is dropped either
        // way; after a refusal that can destroy the object.
        hr = object->QueryInterface(iid, out);
        object->Release();
    };
    if (guard::run(ask) != guard::Outcome::Returned) {
        *out = nullptr;
        return CO_E_SERVER_EXEC_FAILURE;
    }
    return hr;
}

}  // namespace pdll

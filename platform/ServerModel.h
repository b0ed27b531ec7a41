#pragma once

// Our own model of in-process server objects: variant values, UTF-16 texts,
// reference-counted objects that answer "query interface" by role, and
// enumerators. The parameter servers (ParameterDllWrapper/ServerInterfaces.h)
// and the drive-DLL readers build on it.
//
// Threads: an object is called on the thread that created it; only the
// reference count is atomic.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CrashGuard.h"
#include "platform/ResultCodes.h"
#include "platform/Utf.h"

namespace pdll {

// Result codes are the platform's (one definition for compound files and
// servers alike).
using platform::CO_E_CLASSSTRING;
using platform::CO_E_DLLNOTFOUND;
using platform::CO_E_SERVER_EXEC_FAILURE;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_NOTIMPL;
using platform::E_POINTER;
using platform::failed;
using platform::HRESULT;
using platform::REGDB_E_CLASSNOTREG;
using platform::S_FALSE;
using platform::S_OK;
using platform::succeeded;

// The roles an object can be asked for.
enum class Iid {
    Unknown,
    ParameterDll,
    ParameterDll2,
    ParameterDllOptions,
    ParameterDllSetup,
    ParameterDllItem,
    StaticParameterProperties,
    StaticParameterProperties2,
    DynamicParameterProperties,
    DynamicParameterProperties2,
    ParameterDllGroup,
    EnumUnknown,
    EnumVariant
};

// Variant kinds, with the numbers the servers use.
using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

// A server text: UTF-16, and distinct from "" when null.
class Bstr {
public:
    Bstr() = default;  // null
    explicit Bstr(std::u16string text) : m_text(std::move(text)), m_null(false) {}

    static Bstr fromUtf8(std::string_view text);
    // Null reads as "".
    std::string toUtf8() const;

    bool isNull() const noexcept { return m_null; }
    const std::u16string& text() const noexcept { return m_text; }

    bool operator==(const Bstr& other) const = default;

private:
    std::u16string m_text;
    bool m_null = true;
};

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

// A tagged value. Integer kinds (and VT_BOOL) keep their value in integer,
// VT_R4 in real, VT_BSTR in text, VT_ARRAY|VT_UI1 in bytes.
struct Variant {
    VARTYPE vt = VT_EMPTY;
    std::int64_t integer = 0;
    float real = 0.0f;
    Bstr text;
    std::vector<std::uint8_t> bytes;

    static Variant empty() { return {}; }
    static Variant i2(std::int16_t v) { return integral(VT_I2, v); }
    static Variant i4(std::int32_t v) { return integral(VT_I4, v); }
    static Variant ui2(std::uint16_t v) { return integral(VT_UI2, v); }
    static Variant ui4(std::uint32_t v) { return integral(VT_UI4, v); }
    static Variant i8(std::int64_t v) { return integral(VT_I8, v); }
    static Variant ui8(std::uint64_t v) { return integral(VT_UI8, static_cast<std::int64_t>(v)); }
    static Variant boolean(bool v) { return integral(VT_BOOL, v ? VARIANT_TRUE : VARIANT_FALSE); }
    static Variant r4(float v) {
        Variant r;
        r.vt = VT_R4;
        r.real = v;
        return r;
    }
    static Variant bstr(std::string_view utf8) { return bstr(Bstr::fromUtf8(utf8)); }
    static Variant bstr(Bstr text) {
        Variant r;
        r.vt = VT_BSTR;
        r.text = std::move(text);
        return r;
    }
    static Variant byteArray(std::vector<std::uint8_t> v) {
        Variant r;
        r.vt = VT_ARRAY | VT_UI1;
        r.bytes = std::move(v);
        return r;
    }

    // The low 32 bits of an integer kind.
    std::int32_t low32() const noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer)); }

    bool operator==(const Variant& other) const = default;

private:
    static Variant integral(VARTYPE type, std::int64_t v) {
        Variant r;
        r.vt = type;
        r.integer = v;
        return r;
    }
};

// Every server object: reference counted, asked for its roles by Iid. An
// object deletes itself when its count drops to zero.
class IUnknown {
public:
    static constexpr Iid iid = Iid::Unknown;
    virtual HRESULT QueryInterface(Iid wanted, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// A server object faulted (or threw) in QueryInterface, AddRef or Release
// while a ComPtr called it. The pointer involved is dropped, not released.
class ServerFault : public std::runtime_error {
public:
    ServerFault() : std::runtime_error("server object faulted") {}
};

namespace detail {
// Runs one call into an object under the crash guard; ServerFault when it
// faults or throws.
template <typename F>
void guarded(F&& call) {
    if (guard::run(call) != guard::Outcome::Returned) {
        throw ServerFault();
    }
}

template <typename T>
void addRef(T* object) {
    guarded([object] { object->AddRef(); });
}
template <typename T>
void release(T* object) {
    guarded([object] { object->Release(); });
}
template <typename T>
HRESULT queryInterface(T* object, Iid role, void** out) {
    HRESULT hr = E_NOINTERFACE;
    guarded([&] { hr = object->QueryInterface(role, out); });
    return hr;
}
}  // namespace detail

// Holds one reference. Every call into the object (AddRef on copy, Release
// on reset and destruction, QueryInterface in query) runs under the crash
// guard: copy, reset, put and query throw ServerFault when the object
// faults; the destructor swallows it and abandons the object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) {  // takes a new reference
        if (p) {
            detail::addRef(p);
            m_p = p;
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr moved(std::move(other));
        std::swap(m_p, moved.m_p);
        return *this;
    }
    ~ComPtr() {
        try {
            reset();
        } catch (const ServerFault&) {
            // Nothing to report to from here; the object is abandoned.
        }
    }

    // Adopts a reference the caller already owns.
    static ComPtr attach(T* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    T* detach() noexcept { return std::exchange(m_p, nullptr); }

    void reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            detail::release(p);
        }
    }
    // For out parameters: drops the current reference first.
    T** put() {
        reset();
        return &m_p;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Asks for another role; empty when the object does not offer it.
    template <typename U>
    ComPtr<U> query() const {
        ComPtr<U> result;
        if (m_p) {
            void* out = nullptr;
            if (succeeded(detail::queryInterface(m_p, U::iid, &out)) && out) {
                result = ComPtr<U>::attach(static_cast<U*>(out));
            }
        }
        return result;
    }

private:
    T* m_p = nullptr;
};

// Enumerators, read by Next(1, ...) while it returns S_OK.
class IEnumUnknown : public IUnknown {
public:
    static constexpr Iid iid = Iid::EnumUnknown;
    // fetched may be null.
    virtual HRESULT Next(std::uint32_t count, IUnknown** items, std::uint32_t* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

class IEnumVARIANT : public IUnknown {
public:
    static constexpr Iid iid = Iid::EnumVariant;
    virtual HRESULT Next(std::uint32_t count, Variant* items, std::uint32_t* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

// The reference count every object implementation shares.
class RefCounted {
protected:
    std::uint32_t addRef() noexcept { return ++m_count; }
    // True when the last reference went.
    bool release(std::uint32_t& remaining) noexcept {
        remaining = --m_count;
        return remaining == 0;
    }

private:
    std::atomic<std::uint32_t> m_count{0};
};

}  // namespace pdll

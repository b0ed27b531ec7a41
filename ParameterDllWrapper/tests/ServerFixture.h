/*
 * Shared helpers for tests that drive a DLLDevice against a test server. FirstParameter walks from
 * the device's root to one parameter and keeps its property interfaces, which the guarded readers
 * then take as raw pointers, so it must outlive those calls. The thrown helpers turn an exception
 * into its text, so that a test can compare it in one expectation.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"

namespace server_fixture {

using namespace pdll;
using testserver::Fault;
namespace op = testserver::op;

// The properties of the first parameter a device lists, read without the
// parameter wrapper.
struct FirstParameter {
    ComPtr<IParameterDllItem> item;
    ComPtr<IStaticParameterProperties> statics;
    ComPtr<IDynamicParameterProperties> dynamics;

    explicit FirstParameter(DLLDevice& device) {
        ComPtr<IEnumUnknown> all;
        EXPECT_EQ(device.getRoot()->GetParameters(all.put()), S_OK);
        // Next hands over a reference the caller owns; attach takes it without a further AddRef,
        // so the wrapper's Release balances it.
        IUnknown* first = nullptr;
        EXPECT_EQ(all->Next(1, &first, nullptr), S_OK);
        item = ComPtr<IUnknown>::attach(first).query<IParameterDllItem>();
        ComPtr<IUnknown> part;
        EXPECT_EQ(item->GetStaticProperties(part.put()), S_OK);
        statics = part.query<IStaticParameterProperties>();
        EXPECT_EQ(item->GetDynamicProperties(part.put()), S_OK);
        dynamics = part.query<IDynamicParameterProperties>();
    }
};

// Guarded reads of the number and the default text of a parameter.
inline int guardedNumber(DLLDevice& device, IStaticParameterProperties* statics, int& number) {
    return device.guardedCall([&] { return statics->GetNumber(&number); });
}

inline int guardedDefaultText(DLLDevice& device, IStaticParameterProperties* statics, Variant& text) {
    return device.guardedCall([&] { return statics->GetDefaultText(&text); }, true);
}

// The text of the E that f throws.
template <typename E>
std::string thrown(const std::function<void()>& f) {
    // Classes derived from E are caught too; an exception of another type passes through to the
    // test. The marker returned at the end makes a missing throw show up as a text mismatch.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

inline std::string brokenText(const std::function<void()>& f) { return thrown<DLLBrokenException>(f); }
inline std::string runtimeText(const std::function<void()>& f) { return thrown<std::runtime_error>(f); }

}  // namespace server_fixture

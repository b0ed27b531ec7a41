// Faults inside a server are real signals here: this binary runs with the
// sanitizers' fault handlers off (see the folder's CMakeLists.txt), so the
// guard takes them while the sanitizers still check everything else.

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <functional>
#include <thread>

#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "ParameterDllWrapper/tests/ServerFixture.h"
#include "platform/ServerActivation.h"
#include "testsupport/TestSupport.h"

using namespace server_fixture;
using testserver::ScopedServer;

namespace {

const char* const ProgId = "ParameterDLL.KX807.0628";

// A meant fault: the sanitizers must let it happen as a signal.
__attribute__((no_sanitize("address", "undefined"))) void writeThroughNull() {
    static volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

struct CrashCase {
    const char* name;
    Fault::Kind kind;
};

class CrashGuard : public ::testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(CrashGuard, FaultInsideTheServerBreaksOnlyThatInstance) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    DLLDevice device(ProgId);
    FirstParameter first(device);
    DLLDevice copy(device);

    parameter.faults[op::Number] = Fault::crash(GetParam().kind);
    int number = 0;
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardCrashed);
    EXPECT_TRUE(device.getInstance()->crashed);
    EXPECT_EQ(brokenText([&] { device.checkGuardResult(GuardCrashed); }), "KX807.0628");
    EXPECT_EQ(server.log().count(op::Number), 1);

    // The broken instance is not called again, whatever the operation.
    parameter.faults.clear();
    Variant text;
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardCrashed);
    EXPECT_EQ(guardedDefaultText(device, first.statics.get(), text), GuardCrashed);
    EXPECT_EQ(server.log().count(op::Number), 1);
    EXPECT_EQ(server.log().count(op::DefaultText), 0);

    // A copy made before the crash still reaches the server.
    EXPECT_EQ(guardedNumber(copy, first.statics.get(), number), GuardSucceeded);
    EXPECT_EQ(number, 100);
    EXPECT_EQ(server.log().count(op::Number), 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashGuard,
                         ::testing::Values(CrashCase{"NullWrite", Fault::Kind::NullWrite},
                                           CrashCase{"DivideByZero", Fault::Kind::DivideByZero},
                                           CrashCase{"IllegalInstruction", Fault::Kind::IllegalInstruction},
                                           CrashCase{"BusError", Fault::Kind::BusError}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CrashGuardResults, EveryResultOfOneOperation) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    parameter.defaultText = Variant::bstr("x");
    DLLDevice device(ProgId);
    FirstParameter first(device);
    Variant text;

    const std::pair<Fault, int> cases[] = {
        {Fault{}, GuardSucceeded},
        {Fault::fail(E_NOTIMPL), GuardNotImplemented},
        {Fault::fail(E_INVALIDARG), GuardFailed},
        {Fault::throwing(), GuardCrashed},
    };
    for (const auto& [fault, expected] : cases) {
        DLLDevice fresh(device);
        parameter.faults[op::DefaultText] = fault;
        EXPECT_EQ(guardedDefaultText(fresh, first.statics.get(), text), expected);
        EXPECT_EQ(fresh.getInstance()->crashed, expected == GuardCrashed);
    }
}

TEST(CrashGuardResults, DeviceCallsThatCrashRaiseBroken) {
    ScopedServer server(ProgId);
    server.spec().numberList = {Variant::i4(5), Variant::i4(7)};
    server.spec().faults[op::Next] = Fault::crash();
    DLLDevice device(ProgId);
    EXPECT_EQ(brokenText([&] { device.loadParameterNumbers(); }), "KX807.0628");
    EXPECT_TRUE(device.getInstance()->crashed);
    EXPECT_TRUE(device.getParameterNumberList().empty());

    server.spec().faults.clear();
    server.spec().faults[op::LanguageFile] = Fault::crash(Fault::Kind::IllegalInstruction);
    DLLDevice other(ProgId);
    EXPECT_EQ(brokenText([&] { other.loadLanguageFile("/x.lng"); }), "KX807.0628");
    EXPECT_EQ(brokenText([&] { other.loadPudFile("/x.pud"); }), "KX807.0628");
    EXPECT_EQ(server.log().count(op::PudFile), 0);
}

TEST(CrashGuardResults, ServerThatCrashesWhileItIsCreated) {
    ScopedServer server(ProgId);
    server.spec().faults[op::Create] = Fault::crash();
    EXPECT_EQ(brokenText([] { DLLDevice device(ProgId); }), UnableToCreateDriveText);
    // Asked for its root role right after it was made.
    server.spec().faults = {{op::QueryInterface, Fault::crash()}};
    EXPECT_EQ(brokenText([] { DLLDevice device(ProgId); }), UnableToCreateDriveText);
}

// QueryInterface, AddRef and Release of a server object run under the guard
// like every other call: a fault breaks the instance, the process lives on.
TEST(CrashGuardResults, FaultsInTheObjectsOwnCallsRaiseBroken) {
    ScopedServer server(ProgId);
    struct Case {
        const char* operation;
        std::function<void(DLLDevice&)> call;
    };
    const Case cases[] = {
        {op::QueryInterface, [](DLLDevice& device) { device.prepareSetup(); }},
        {op::AddRef, [](DLLDevice& device) { DLLDevice copy(device); }},
        {op::Release, [](DLLDevice& device) { device.prepareSetup(); }},
    };
    for (const Case& c : cases) {
        DLLDevice device(ProgId);
        server.spec().faults = {{c.operation, Fault::crash()}};
        EXPECT_EQ(brokenText([&] { c.call(device); }), "KX807.0628") << c.operation;
        EXPECT_TRUE(device.getInstance()->crashed) << c.operation;
        server.spec().faults.clear();
        // Broken for good: the server is not asked again.
        const int before = server.log().count(op::Prepare);
        EXPECT_EQ(brokenText([&] { device.prepareSetup(); }), "KX807.0628") << c.operation;
        EXPECT_EQ(server.log().count(op::Prepare), before) << c.operation;
    }
}

// The smart pointer alone: a fault in a call it makes comes back as
// ServerFault, and its destructor survives one.
TEST(CrashGuardResults, SmartPointerCallsAreGuarded) {
    ScopedServer server(ProgId);
    ComPtr<IUnknown> root;
    ASSERT_EQ(createInstance(ProgId, root), S_OK);
    server.spec().faults = {{op::QueryInterface, Fault::crash(Fault::Kind::IllegalInstruction)}};
    EXPECT_THROW(root.query<IParameterDll>(), ServerFault);
    server.spec().faults = {{op::AddRef, Fault::crash()}};
    EXPECT_THROW(ComPtr<IUnknown>{root}, ServerFault);
    server.spec().faults = {{op::Release, Fault::crash()}};
    ComPtr<IUnknown> second = std::move(root);
    EXPECT_THROW(second.reset(), ServerFault);
    EXPECT_FALSE(second);
    {
        server.spec().faults.clear();
        ComPtr<IUnknown> last;
        ASSERT_EQ(createInstance(ProgId, last), S_OK);
        server.spec().faults = {{op::Release, Fault::crash()}};
    }  // the destructor swallows the fault
    server.spec().faults.clear();
}

// After a fault the thread runs with the signal mask it had before, so the
// same fault can be taken again.
TEST(CrashGuardResults, TheSignalMaskSurvivesAFault) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    sigset_t inside;
    pthread_sigmask(SIG_SETMASK, nullptr, &inside);
    auto fault = [] { writeThroughNull(); };
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(guard::run(fault), guard::Outcome::Faulted) << round;
        sigset_t after;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        for (const int signal : {SIGSEGV, SIGUSR2, SIGBUS}) {
            EXPECT_EQ(sigismember(&after, signal), sigismember(&inside, signal)) << signal;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(CrashGuardResults, GuardsOnOtherThreadsAndNested) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    parameter.faults[op::Number] = Fault::crash();
    DLLDevice device(ProgId);
    FirstParameter first(device);

    // A guard inside a guard: the inner fault comes back to the inner one.
    int inner = -1;
    auto outer = [&] {
        int number = 0;
        inner = guardedNumber(device, first.statics.get(), number);
    };
    EXPECT_EQ(guard::run(outer), guard::Outcome::Returned);
    EXPECT_EQ(inner, GuardCrashed);

    // A thread of its own gets its own frame and signal stack.
    DLLDevice copy(ProgId);
    int result = -1;
    std::thread worker([&] {
        int number = 0;
        result = guardedNumber(copy, first.statics.get(), number);
    });
    worker.join();
    EXPECT_EQ(result, GuardCrashed);
}

TEST(CrashGuardDeathTest, FaultOutsideAnyGuardStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    DLLDevice device(ProgId);
    FirstParameter first(device);
    int number = 0;
    ASSERT_EQ(guardedNumber(device, first.statics.get(), number), GuardSucceeded);  // handlers installed

    parameter.faults[op::Number] = Fault::crash();
    EXPECT_EXIT(first.statics->GetNumber(&number), ::testing::KilledBySignal(SIGSEGV), "");
    parameter.faults[op::Number] = Fault::crash(Fault::Kind::DivideByZero);
    EXPECT_EXIT(first.statics->GetNumber(&number), ::testing::KilledBySignal(SIGFPE), "");
}

TEST(CrashGuardDeathTest, FaultOutsideAnyGuardReachesTheHandlerInstalledBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // All in the child, which installs the guard's handlers only here.
    auto chained = [] {
        struct sigaction earlier {};
        earlier.sa_handler = [](int) { std::_Exit(42); };
        sigemptyset(&earlier.sa_mask);
        sigaction(SIGSEGV, &earlier, nullptr);

        auto write = [] { writeThroughNull(); };
        if (guard::run(write) != guard::Outcome::Faulted) {
            std::_Exit(1);
        }
        write();
    };
    EXPECT_EXIT(chained(), ::testing::ExitedWithCode(42), "");
}

TEST(CrashGuardResults, ParametersGroupsAndXmlDrivesOfACrashedServer) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    testserver::GroupSpec group;
    group.faults[op::GroupId] = Fault::crash();
    server.spec().groups = {group};
    DLLDevice device(ProgId);
    const auto p = device.getAllParameters()->next();
    const auto g = device.getGroups()->next();

    parameter.faults[op::Choices] = Fault::crash(Fault::Kind::BusError);
    std::vector<std::pair<int, std::string>> choices;
    EXPECT_EQ(brokenText([&] { p->getChoices(0, 0, choices); }), "KX807.0628");
    EXPECT_EQ(brokenText([&] { p->getUnit(); }), "KX807.0628");
    EXPECT_EQ(brokenText([&] { g->getName(1033); }), "KX807.0628");

    DLLDevice fresh(ProgId);
    const auto freshGroup = fresh.getGroups()->next();
    EXPECT_EQ(brokenText([&] { freshGroup->getID(); }), "KX807.0628");
    EXPECT_TRUE(fresh.getInstance()->crashed);

    // A crash while an XML drive is selected is a failed selection.
    testing_support::TempSettings settings;
    ScopedServer kx64(Kx64ServerProgId);
    kx64.spec().faults[op::SelectDrive] = Fault::crash();
    try {
        createDLLDeviceForXmlDrive({"KX-807", "01.00", "1.50kW", "380-500V", ""});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Dll initialization failed.");
    }
}

/*
 * Checks that a crash inside the parameter server costs just the parameter being built. The server
 * is told to build 100, 101 and 102 and to fault on the third; buildEach hands back what was
 * finished before that and stores the exception in failure. The two finished parameters must then
 * still answer reads and accept writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/tests/FakePersona.h"
#include "parameters/tests/ServerParameterUtil.h"

using pdll::Variant;
using pdll::testserver::Fault;
using pdll::testserver::ScopedServer;
namespace op = pdll::testserver::op;

// A real fault inside the server while the third parameter is built.
TEST(ParameterCrash, FaultWhileBuildingLeavesEarlierParametersUsable) {
    ScopedServer server("ParameterDLL.KX807.0628");
    for (int number : {100, 101, 102}) {
        auto& spec = server.spec().addParameter(number).set(op::DataType, 3);
        spec.unit = Variant::bstr("");
        spec.cell(0).value = Variant::i4(10);
        spec.cell(0).maximum = Variant::i4(100);
    }
    // Index 2 is parameter 102, so 100 and 101 are complete before the fault is reached.
    server.spec().parameters[2].faults[op::Scaled] = Fault::crash(Fault::Kind::NullWrite);
    paramtest::FakePersona persona;
    DLLDevice device("ParameterDLL.KX807.0628");
    std::exception_ptr failure;
    const auto built = paramtest::buildEach(device, persona, -1, failure);
    EXPECT_THROW(std::rethrow_exception(failure), DLLBrokenException);
    ASSERT_EQ(built.size(), 2u);
    for (const auto& p : built) {
        EXPECT_EQ(p->getProperty(property_name::Setup3).toInt(), 10);
        EXPECT_TRUE(p->setValue(property_name::FactorySetup, 20));
    }
}

/*
 * Builds parameters from a scripted server and checks the values, limits, flags and copies that
 * come out. A test describes parameters in the server's spec, a DLLDevice reads them, and
 * CParameter objects are made with the fixture's persona. Spec and persona are shared and
 * changeable, so a test often edits them and builds again; the edit has to come before the build
 * or refresh that should see it. Several tests inject faults or count the server's calls to show
 * when a parameter asks the server at all. The tests at the end cover the state text of
 * dependencies and the repair of missing choices.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterDependencies.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyTimeDifferenceValue.h"
#include "parameters/PropertyTimeValues.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/tests/ServerParameterUtil.h"
#include "parameters/tests/ValueTestUtil.h"

using namespace paramtest;
using pdll::Variant;
using pdll::testserver::Fault;
using pdll::testserver::ParameterSpec;
using pdll::testserver::ScopedServer;
namespace op = pdll::testserver::op;
namespace pn = property_name;

namespace {

// The scripted server and the devices opened on it are given the same id; that is what connects
// them.
const char* const ProgId = "ParameterDLL.KX807.0628";

// The kind of a value, by its class.
std::string kindOf(const IPropertyValue* value) {
    // Null has to be answered first, because typeid on a dereferenced null pointer throws
    // std::bad_typeid.
    if (value == nullptr) return "none";
    if (typeid(*value) == typeid(PropertyTimeDifferenceValueInterpreter)) return "TimeDifference";
    return storedClassName(*value);
}

class ServerParameterTest : public EnglishLocale {
protected:
    ServerParameterTest() : server(ProgId) {}

    // Every server parameter has a unit text, as real servers give.
    ParameterSpec& add(int number) {
        // The result refers to the entry in the server's spec, so a caller can go on changing it
        // until the parameter is built.
        auto& spec = server.spec().addParameter(number);
        spec.unit = Variant::bstr("");
        return spec;
    }

    // One CParameter per server parameter, built in the server's order.
    std::vector<std::shared_ptr<CParameter>> buildAll(int elementIndex = -1) {
        // A new device is opened for each build, so changes made to the spec since the last one
        // are read.
        device = std::make_unique<DLLDevice>(ProgId);
        std::exception_ptr failure;
        auto built = buildEach(*device, persona, elementIndex, failure);
        // buildEach hands back a failure beside the parameters finished before it. Rethrowing here
        // drops those, so a test that wants the partial list has to call buildEach itself.
        if (failure) {
            std::rethrow_exception(failure);
        }
        return built;
    }
    // Gives the first parameter only, which is why tests clear the spec before describing another
    // one. With no parameter at all, at(0) throws std::out_of_range.
    std::shared_ptr<CParameter> build(int elementIndex = -1) { return buildAll(elementIndex).at(0); }

    // A writable integer parameter 0..100 with value 10 in every setup.
    ParameterSpec& writableInt(int number) {
        // Access 1 makes the setups share one value. Tests that need a separate value in each
        // setup set Access to 0 afterwards, before building.
        auto& spec = add(number).set(op::Access, 1).set(op::DataType, 3);
        // Cell 0 belongs to the factory setup, cells 1 to 4 to the numbered setups.
        for (int setup = 0; setup <= 4; ++setup) {
            spec.cell(setup).value = Variant::i4(10);
            spec.cell(setup).minimum = Variant::i4(0);
            spec.cell(setup).maximum = Variant::i4(100);
        }
        return spec;
    }

    // Members are destroyed in reverse order, so the device goes before the persona and the server
    // it was opened on. Parameters hold a plain pointer to the persona, which therefore has to
    // outlive them.
    ScopedServer server;
    FakePersona persona;
    std::unique_ptr<DLLDevice> device;
};

}  // namespace

TEST_F(ServerParameterTest, FactoryChoosesTheKindByDataType) {
    struct Case {
        int dataType;
        bool enumerated;
        int scaled;
        const char* kind;
    };
    // The rows also fix the order of the choice: type 7 becomes unsigned only when it is neither
    // enumerated nor scaled, and type 3 with both marks becomes enumerated, not scaled.
    const Case cases[] = {
        {9, false, 0, "CPropertyStringValue"},
        {12, false, 0, "CPropertyDateValue"},
        {50, false, 0, "CPropertyDateValue"},
        {52, false, 0, "CPropertyTimeValue"},
        {53, false, 0, "TimeDifference"},
        // Enumerated and scaled come before the unsigned type.
        {7, true, 0, "CPropertyEnumeratedStringValue"},
        {7, false, 2, "CPropertyDoubleValue"},
        {7, false, 0, "CPropertyUnsignedIntValue"},
        {3, true, 2, "CPropertyEnumeratedStringValue"},
        {54, false, 1, "CPropertyDoubleValue"},
        {3, false, 0, "CPropertyIntValue"},
        // Strings and dates are neither enumerated nor scaled here.
        {9, true, 2, "CPropertyStringValue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        server.spec().parameters.clear();
        auto& spec = add(100).set(op::DataType, c.dataType).set(op::Enumerated, c.enumerated ? 1 : 0);
        spec.set(op::Scaled, c.scaled);
        spec.defaultText = Variant::bstr("text");
        const auto p = build();
        EXPECT_EQ(kindOf(p->findPropertyValue(pn::FactorySetup)), c.kind);
        EXPECT_EQ(kindOf(p->findPropertyValue(pn::Setup1)), c.kind);
        // The parameter repeats the server's mark even where the value kind ignores it: the last
        // row is a plain string value, yet isEnumerated() is true.
        EXPECT_EQ(p->isEnumerated(), c.enumerated);
    }
}

TEST_F(ServerParameterTest, FactoryValuesCarryTheServersNumbers) {
    add(100).set(op::DataType, 3).set(op::Scaled, 2).set(op::Default, 150).set(op::DisplayFormat, 0);
    server.spec().parameters[0].scalingFactor = 0.5f;
    auto& cell = server.spec().parameters[0].cell(0);
    cell.value = Variant::i4(40);
    cell.minimum = Variant::i4(-10);
    cell.maximum = Variant::i4(300);
    const auto scaled = build();
    const auto* real = dynamic_cast<CPropertyDoubleValue*>(scaled->findPropertyValue(pn::FactorySetup));
    ASSERT_NE(real, nullptr);
    // Raw server numbers are multiplied by the scaling factor, limits and default included: 40 *
    // 0.5 = 20, 150 * 0.5 = 75, -10 * 0.5 = -5 and 300 * 0.5 = 150.
    EXPECT_DOUBLE_EQ(real->toDouble(), 20.0);
    EXPECT_DOUBLE_EQ(real->getDefault(), 75.0);
    EXPECT_DOUBLE_EQ(real->getMinimum(), -5.0);
    EXPECT_DOUBLE_EQ(real->getMaximum(), 150.0);
    EXPECT_DOUBLE_EQ(real->getScale(), 0.5);
    EXPECT_EQ(real->getDecimals(), 2);

    server.spec().parameters.clear();
    auto& text = add(101).set(op::DataType, 9);
    text.defaultText = Variant::bstr("Pumpe 1");
    // No cell was given a value here; the setup's text comes from the parameter's default text.
    EXPECT_EQ(build()->findPropertyValue(pn::Setup3)->toString(), "Pumpe 1");

    server.spec().parameters.clear();
    auto& choice = add(102).set(op::DataType, 3).set(op::Enumerated, 1).set(op::Default, 1);
    choice.cell(0).value = Variant::i4(2);
    choice.cell(0).text = Variant::bstr("Auto");
    const auto enumerated = build();
    const auto* enumeration = dynamic_cast<CPropertyEnumeratedStringValue*>(enumerated->findPropertyValue(pn::FactorySetup));
    ASSERT_NE(enumeration, nullptr);
    // The current choice and its text come from cell 0, while the default is a number of its own:
    // 2 is "Auto", the default stays 1.
    EXPECT_EQ(enumeration->toInt(), 2);
    EXPECT_EQ(enumeration->getDefault(), 1);
    EXPECT_EQ(enumeration->toString(), "Auto");
}

TEST_F(ServerParameterTest, OctetStringsNeedTheAnnouncedComponents) {
    // The separator arrives as a ui2 and the count as a ui8. With a count of 4 and four octets the
    // value becomes the component kind.
    auto& spec = add(100).set(op::DataType, 10).set(op::DisplayFormat, 0);
    spec.metaparameters["COMPONENTSEPARATOR"] = Variant::ui2('.');
    spec.metaparameters["COMPONENTCOUNT"] = Variant::ui8(4);
    spec.octets[0] = Variant::byteArray({192, 168, 0, 1});
    EXPECT_EQ(kindOf(build()->findPropertyValue(pn::FactorySetup)), "CPropertyOctetToNStringValue");

    // The same four octets with six components announced fall back to the other octet kind.
    server.spec().parameters[0].metaparameters["COMPONENTCOUNT"] = Variant::ui8(6);
    EXPECT_EQ(kindOf(build()->findPropertyValue(pn::FactorySetup)), "CPropertyOctetString2Value");

    // A separator of the wrong kind throws inside the factory's guard.
    server.spec().parameters[0].metaparameters["COMPONENTSEPARATOR"] = Variant::i4(1);
    EXPECT_EQ(kindOf(build()->findPropertyValue(pn::FactorySetup)), "CPropertyOctetString2Value");
}

TEST_F(ServerParameterTest, ServerParameterGetsItsWholePropertySet) {
    add(918).set(op::DataType, 3).set(op::Flag17, 1).set(op::LcpAccess, 1).set(op::ArraySize, 3);
    server.spec().parameters[0].cell(0, 2).value = Variant::i4(42);
    server.spec().parameters[0].cell(0, 2).maximum = Variant::i4(100);
    server.spec().parameters[0].name = Variant::bstr("Stationsadresse");
    server.spec().parameters[0].unit = Variant::bstr("s");
    server.spec().parameters[0].metaparameters["GETCUSTOMERNUMBER"] = Variant::bstr("8-30");
    // Element 2 reads the cells with index 2, so the 42 in cell (0, 2) becomes the start value of
    // the setups checked below. The other indexes were given no value.
    const auto p = build(2);

    std::vector<std::string> names;
    for (const auto& [index, attribute] : p->getProperties()) {
        names.push_back(attribute->getName().getText());
        // Each entry is stored under the index of its name, so key and name have to agree.
        EXPECT_EQ(index, attribute->getName().getIndex());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Setup 1", "Setup 2", "Setup 3", "Setup 4", "Factory Setup",
                                               "Factory Default Read"}));
    // flag17 gives the setups code 0; the factory properties always have it.
    for (const auto& name : {pn::Setup1, pn::Setup4}) {
        EXPECT_EQ(p->getProperty(name).getCode(), 0);
        EXPECT_TRUE(p->getProperty(name).getFlag());
        EXPECT_EQ(p->getProperty(name).toInt(), 42);
    }
    EXPECT_EQ(p->getProperty(pn::FactorySetup).getCode(), 0);
    EXPECT_FALSE(p->getProperty(pn::FactorySetup).getFlag());
    EXPECT_EQ(p->getProperty(pn::FactoryDefaultRead).toInt(), 0);
    EXPECT_FALSE(p->getProperty(pn::FactoryDefaultRead).getFlag());

    EXPECT_EQ(p->getID().getNumber(), 918);
    EXPECT_EQ(p->getID().getIndex(), 2);
    // The customer text is taken from the metaparameter, not made from number and index.
    EXPECT_EQ(p->getID().getCustomerText(), "8-30");
    EXPECT_EQ(p->getName(), "Stationsadresse");
    EXPECT_EQ(p->getUnit(), "s");
    EXPECT_EQ(p->getElementCount(), 3);
    EXPECT_EQ(p->getLcpAccess(), 1);
    EXPECT_TRUE(p->isFieldbusSetting());
    EXPECT_TRUE(p->isStationAddress());
    EXPECT_FALSE(p->isBusAddress());
    EXPECT_FALSE(p->isStoreRecordPending());
    EXPECT_TRUE(p->getPersonaFlag());

    server.spec().parameters[0].set(op::Flag17, 0);
    // Without flag17 the code of Setup 2 is 1, so the code is not the setup's number.
    EXPECT_EQ(build()->getProperty(pn::Setup2).getCode(), 1);

    // An empty setup range adds no setups.
    persona.lastSetup = 0;
    // What remains are Factory Setup and Factory Default Read, which do not depend on the
    // persona's setup range.
    EXPECT_EQ(build()->getProperties().size(), 2u);
}

// The further elements of an array parameter take what the server says of
// the whole parameter from the first element: each comes out as the one
// built from the server with its index, over every kind of value.
TEST_F(ServerParameterTest, FurtherArrayElementsAsBuiltFromTheServer) {
    struct Case {
        int number;
        int dataType;
        bool enumerated;
        int scaled;
        bool flag17;
        bool notWhileRunning;  // false: the server lacks the metaparameter
    };
    const Case cases[] = {
        {1000, 3, false, 0, false, true},  {1001, 3, true, 0, false, true},   {1002, 6, false, 2, false, false},
        {1003, 7, false, 0, true, true},   {1004, 54, false, 1, false, true}, {1005, 9, false, 0, false, true},
        {1006, 12, false, 0, false, true}, {1007, 52, false, 0, true, false}, {1008, 53, false, 0, false, true},
        {137, 3, false, 0, false, true},   {918, 3, true, 0, true, true},     {1202, 3, false, 0, false, false},
    };
    FakePersona full(true);
    // Joins the saved state with answers asked for one by one, so that a single string comparison
    // also catches a flag that the copying constructor forgot.
    const auto describe = [&full](const CParameter& p) {
        CState state;
        p.getState(state, *platform::namedLocale("english"), 75, &p);
        return state.str() + "|" + p.getID().getText() + "|" + std::to_string(p.isNotWhileRunning()) +
               std::to_string(p.isNotWhileRunningKnown()) + std::to_string(p.isEnumerated()) +
               std::to_string(p.isPerSetup()) + std::to_string(p.isStoreRecordPending()) +
               std::to_string(p.isNumbers1201To1203()) + std::to_string(p.getPersona() == &full);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        server.spec().parameters.clear();
        auto& spec = add(c.number)
                         .set(op::Access, 1)
                         .set(op::DataType, c.dataType)
                         .set(op::Enumerated, c.enumerated ? 1 : 0)
                         .set(op::Scaled, c.scaled)
                         .set(op::Flag17, c.flag17 ? 1 : 0)
                         .set(op::LcpAccess, 1)
                         .set(op::IsArray, 1)
                         .set(op::ArraySize, 3)
                         .set(op::Default, 4);
        spec.scalingFactor = 0.1f;
        spec.name = Variant::bstr("Element parameter");
        spec.unit = Variant::bstr("Hz");
        spec.defaultText = Variant::bstr("text");
        spec.metaparameters["GETCUSTOMERNUMBER"] = Variant::bstr("7-1");
        if (c.notWhileRunning) {
            spec.metaparameters["NOTWHILERUNNING"] = Variant::boolean(true);
        }
        // Each cell gets a number of its own, 10 * setup + index: setup 3, index 2 holds 32 with
        // limits -2 to 102. An element that kept the first element's value, text or limits would
        // show up in the comparison.
        for (int setup = 0; setup <= 4; ++setup) {
            for (int index = 0; index < 3; ++index) {
                spec.cell(setup, index).value = Variant::i4(10 * setup + index);
                spec.cell(setup, index).minimum = Variant::i4(-index);
                spec.cell(setup, index).maximum = Variant::i4(100 + index);
                spec.cell(setup, index).text = Variant::bstr("T" + std::to_string(10 * setup + index));
            }
        }
        DLLDevice dllDevice(ProgId);
        const auto serverParameter = dllDevice.getAllParameters()->next();
        ASSERT_TRUE(serverParameter);
        // The first element and those compared below share one server parameter, so a difference
        // can only come from the way they were constructed.
        const auto first = std::make_shared<CParameter>(&full, 0, serverParameter);
        for (int index = 1; index < 3; ++index) {
            const CParameter fromServer(&full, index, serverParameter);
            // Made from the first element and an index instead of a full reading of the server;
            // the line above is the reference it has to equal.
            const CParameter element(*first, index);
            EXPECT_EQ(describe(element), describe(fromServer)) << index;
            EXPECT_EQ(element.getServerParameter(), serverParameter);
            EXPECT_EQ(element.getID().getIndex(), index);
        }
    }
}

// Setups numbered as the factory properties leave those as they are.
TEST_F(ServerParameterTest, SetupsDoNotReplaceTheFactoryProperties) {
    add(100).set(op::DataType, 3).set(op::Default, 8);
    for (int setup = 0; setup <= 6; ++setup) {
        server.spec().parameters[0].cell(setup).value = Variant::i4(40 + setup);
        server.spec().parameters[0].cell(setup).maximum = Variant::i4(100);
    }
    persona.lastSetup = 6;
    const auto p = build();
    // Six and not eight: setups 5 and 6 fall on the names of the two factory properties and add
    // nothing. Had they replaced them, the flags below would be true.
    ASSERT_EQ(p->getProperties().size(), 6u);
    EXPECT_EQ(p->getProperty(pn::FactorySetup).getCode(), 0);
    EXPECT_FALSE(p->getProperty(pn::FactorySetup).getFlag());
    EXPECT_EQ(p->getProperty(pn::FactorySetup).toInt(), 40);
    EXPECT_FALSE(p->getProperty(pn::FactoryDefaultRead).getFlag());
    // The server's default is 8, yet this property starts at 0.
    EXPECT_EQ(p->getProperty(pn::FactoryDefaultRead).toInt(), 0);
    EXPECT_TRUE(p->getProperty(pn::Setup4).getFlag());
    // Setup 4 starts with the 40 of cell 0, not the 44 of its own cell. Values of the single
    // setups are picked up by refreshFromServer(), as a later test shows.
    EXPECT_EQ(p->getProperty(pn::Setup4).toInt(), 40);
}

TEST_F(ServerParameterTest, Parameter137OfOldSoftwareIsPerSetup) {
    // With Access 1 a parameter is otherwise shared by the setups, so a true isPerSetup() below
    // comes from the special rule for number 137. That rule needs both the old version and the
    // series.
    add(137).set(op::Access, 1).set(op::DataType, 3);
    server.spec().parameters[0].metaparameters["NOTWHILERUNNING"] = Variant::boolean(true);
    persona.version = "06.64";
    auto p = build();
    EXPECT_TRUE(p->isPerSetup());
    EXPECT_TRUE(p->isNotWhileRunning());
    EXPECT_TRUE(p->isNotWhileRunningKnown());

    // 06.64 is the last version the rule covers; one step further, the parameter is shared again.
    persona.version = "06.65";
    EXPECT_FALSE(build()->isPerSetup());
    persona.version = "06.64";
    persona.series = "KX-707";
    EXPECT_FALSE(build()->isPerSetup());

    // A failing query skips the whole step.
    persona.series = "KX-807";
    server.spec().parameters[0].faults[op::Metaparameter] = Fault::fail();
    // Version and series fit the rule again at this point, so the failed metaparameter query alone
    // keeps both answers false. The build itself still succeeds.
    p = build();
    EXPECT_FALSE(p->isNotWhileRunningKnown());
    EXPECT_FALSE(p->isPerSetup());
}

TEST_F(ServerParameterTest, SharedValueIsCopiedToEverySetup) {
    writableInt(100);
    const auto p = build();
    ASSERT_FALSE(p->isPerSetup());
    // Setups 1 and 3 are marked although Setup 2 is the one written. The copy has to clear the
    // marks of the setups it reaches, while the record of having ever been marked stays.
    p->setSpecialDefault(1, true);
    p->setSpecialDefault(3, true);
    EXPECT_TRUE(p->setValue(pn::Setup2, 50));
    for (const auto& name : {pn::Setup1, pn::Setup2, pn::Setup3, pn::Setup4}) {
        EXPECT_EQ(p->getProperty(name).toInt(), 50);
    }
    EXPECT_FALSE(p->isSpecialDefault(1));
    EXPECT_FALSE(p->isSpecialDefault(3));
    EXPECT_TRUE(p->getEverSpecialDefaults()[3]);
    // The factory setup is not among the targets of the copy and keeps its 10.
    EXPECT_EQ(p->getProperty(pn::FactorySetup).toInt(), 10);

    server.spec().parameters[0].set(op::Access, 0);
    // With Access 0 each setup has its own value, so the write below must not reach its
    // neighbours.
    const auto own = build();
    ASSERT_TRUE(own->isPerSetup());
    EXPECT_TRUE(own->setValue(pn::Setup2, std::string("60")));
    EXPECT_EQ(own->getProperty(pn::Setup2).toInt(), 60);
    EXPECT_EQ(own->getProperty(pn::Setup1).toInt(), 10);
    EXPECT_EQ(own->getProperty(pn::Setup3).toInt(), 10);
}

TEST_F(ServerParameterTest, LimitsWidenOnlyWithBothFlags) {
    struct Case {
        int flag17;
        int flag18;
        bool accepted;
    };
    for (const Case c : {Case{0, 0, false}, Case{1, 0, false}, Case{0, 1, false}, Case{1, 1, true}}) {
        SCOPED_TRACE(c.flag17 * 10 + c.flag18);
        server.spec().parameters.clear();
        writableInt(100).set(op::Flag17, c.flag17).set(op::Flag18, c.flag18).set(op::Access, 0);
        const auto p = build();
        // 200 lies above the maximum of 100. Only flag17 and flag18 together let the value pass;
        // with one of them or none it is refused and the 10 stays.
        EXPECT_EQ(p->setValue(pn::Setup1, 200u), c.accepted);
        EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), c.accepted ? 200 : 10);
    }
}

TEST_F(ServerParameterTest, ServerRefusalRestoresTheValue) {
    // 77 is inside the limits 0 to 100, so a refusal can only come from the server's own check.
    writableInt(100).set(op::Access, 0).valueAllowed = [](int, int, int value) { return value != 77; };
    const auto p = build();
    EXPECT_TRUE(p->setValue(pn::Setup2, 50));
    EXPECT_FALSE(p->setValue(pn::Setup2, 77));
    // The value goes back to the 50 held just before the attempt, not to the 10 it was built with.
    EXPECT_EQ(p->getProperty(pn::Setup2).toInt(), 50);

    // The factory properties, number 1 and XML drives never ask.
    const int asked = server.log().count(op::ValueAllowed);
    EXPECT_TRUE(p->setValue(pn::FactorySetup, 77));
    EXPECT_EQ(server.log().count(op::ValueAllowed), asked);

    server.spec().parameters[0].set(op::Number, 1);
    EXPECT_TRUE(build()->setValue(pn::Setup1, 77));
    server.spec().parameters[0].set(op::Number, 100);
    persona.family = 2;
    EXPECT_TRUE(build()->setValue(pn::Setup1, 77));
    EXPECT_EQ(server.log().count(op::ValueAllowed), asked);
}

TEST_F(ServerParameterTest, RefusedCopyMakesTheResultFalse) {
    writableInt(100);
    const auto p = build();
    // Setup 3 takes no more than 20.
    p->getProperty(pn::Setup3).getValue()->setMax(20);
    // The value is stored in Setup 1 first and then copied. Setup 3 refuses 50 because of its
    // limit of 20 and keeps 10, but nothing is undone in Setups 1 and 2. A false result therefore
    // does not mean that nothing changed.
    EXPECT_FALSE(p->setValue(pn::Setup1, 50));
    EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 50);
    EXPECT_EQ(p->getProperty(pn::Setup2).toInt(), 50);
    EXPECT_EQ(p->getProperty(pn::Setup3).toInt(), 10);
}

TEST_F(ServerParameterTest, EnumeratedValueTakesTheServersChoices) {
    auto& spec = add(100).set(op::DataType, 3).set(op::Enumerated, 1);
    spec.cell(0).value = Variant::i4(0);
    spec.cell(0).text = Variant::bstr("Off");
    // Each choice is one text of number, colon and label. The value itself was built knowing only
    // choice 0, "Off".
    spec.choices = {Variant::bstr("0:Off"), Variant::bstr("1:On"), Variant::bstr("2:Auto")};
    const auto p = build();
    // "Auto" is not yet an item of the value, so it has to be found in the server's list, where
    // "2:Auto" gives the number 2.
    EXPECT_TRUE(p->setValue(pn::Setup1, std::string("Auto")));
    EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 2);
    // No choice of the server has the number 7, so it is refused.
    EXPECT_FALSE(p->setValue(pn::Setup1, 7));
}

TEST_F(ServerParameterTest, RefreshTakesLimitsAndValuesPerSetup) {
    writableInt(100).set(op::Access, 0);
    const auto p = build();
    auto& spec = server.spec().parameters[0];
    spec.cell(2).value = Variant::i4(250);
    spec.cell(2).maximum = Variant::i4(300);
    // 250 is above the old maximum of 100, so it fits only because the refresh also takes the new
    // limit of 300.
    EXPECT_TRUE(p->refreshFromServer());
    EXPECT_EQ(p->getProperty(pn::Setup2).toInt(), 250);
    EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 10);

    persona.family = 2;
    spec.cell(2).value = Variant::i4(5);
    // For this family the refresh reports success but takes nothing over: the server now says 5
    // and Setup 2 keeps 250.
    EXPECT_TRUE(p->refreshFromServer());
    EXPECT_EQ(p->getProperty(pn::Setup2).toInt(), 250);
}

TEST_F(ServerParameterTest, GroupNumbers) {
    CParameter plain(1, &persona);
    plain.setID(CParameterID(1520, "", -1));
    // The group is the number divided by 100 without the rest: 1520 gives 15.
    EXPECT_EQ(plain.getGroupNumber(), 15);
    persona.series = "XD-RTV600";
    // The series alone changes nothing; the family below does. The persona is asked on each call,
    // so the same parameter answers differently once the persona changes.
    EXPECT_EQ(plain.getGroupNumber(), 15);
    persona.family = 2;
    EXPECT_EQ(plain.getGroupNumber(), 0);
    plain.setID(CParameterID(50000, "", -1));
    // In family 2 the division applies from 50000 upwards: 50000 gives 500, while 49999 gives 0
    // and not 499.
    EXPECT_EQ(plain.getGroupNumber(), 500);
    plain.setID(CParameterID(49999, "", -1));
    EXPECT_EQ(plain.getGroupNumber(), 0);
    CParameter orphan(1, nullptr);
    orphan.setID(CParameterID(1520, "", -1));
    // Without a persona the ordinary division by 100 applies.
    EXPECT_EQ(orphan.getGroupNumber(), 15);
}

TEST_F(ServerParameterTest, FactoryAcceptsAMissingChoiceTextForOldSoftware) {
    auto& spec = add(100).set(op::DataType, 3).set(op::Enumerated, 1);
    spec.cell(0).value = Variant::i4(4);
    spec.faults[op::ValueText] = Fault::fail();
    persona.series = "KX-707";
    persona.version = "01.61";
    const auto p = build();
    const auto* value = dynamic_cast<CPropertyEnumeratedStringValue*>(p->findPropertyValue(pn::Setup1));
    ASSERT_NE(value, nullptr);
    // The text could not be read, so the choice is kept by its number with an empty label instead
    // of failing the build.
    EXPECT_EQ(value->getItems(), (std::vector<std::pair<int, std::string>>{{4, ""}}));

    persona.version = "01.62";
    // The fault is still set. One version later the exception is no longer absorbed and ends the
    // build.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { build(); }, "Function call failed"));
}

TEST_F(ServerParameterTest, ServerCrashWhileBuildingLeavesEarlierParametersUsable) {
    writableInt(100).set(op::Access, 0);
    writableInt(101).set(op::Access, 0);
    // The crash comes while the third parameter's data type is read, so 100 and 101 are complete
    // by then and 103 is never built.
    writableInt(102).faults[op::DataType] = Fault::throwing();
    writableInt(103);
    device = std::make_unique<DLLDevice>(ProgId);
    std::exception_ptr failure;
    // Called directly because buildAll() would throw and lose the two finished parameters.
    const auto built = buildEach(*device, persona, -1, failure);
    EXPECT_THROW(std::rethrow_exception(failure), DLLBrokenException);
    ASSERT_EQ(built.size(), 2u);
    for (const auto& p : built) {
        EXPECT_EQ(p->getProperty(pn::Setup1).toInt(), 10);
        // Writing the factory setup does not ask the server, so it still works after the crash, as
        // do reading and copying.
        EXPECT_TRUE(p->setValue(pn::FactorySetup, 20));
        EXPECT_EQ(p->getProperty(pn::FactorySetup).toInt(), 20);
        CParameter copy(*p);
        EXPECT_EQ(copy.getProperty(pn::Setup4).toInt(), 10);
    }
    // What still needs the server says so.
    EXPECT_THROW(built[0]->setValue(pn::Setup1, 30), DLLBrokenException);
}

TEST_F(ServerParameterTest, NullPointersAreRefusedOrTolerated) {
    // Only the constructor that takes nothing but a persona refuses null; the one with a leading
    // number accepts it below. A null server parameter is refused even with a valid persona.
    EXPECT_TRUE(throwsWith<std::logic_error>([] { CParameter p(nullptr); }, "do not pass NULL personaes to CParameter."));
    EXPECT_THROW(CParameter(&persona, -1, nullptr), std::invalid_argument);
    CParameter orphan(0, nullptr);
    EXPECT_FALSE(orphan.isPerSetup());
    EXPECT_FALSE(usesFullStateLayout(&orphan));
    EXPECT_TRUE(orphan.isStoreRecordPending());
}

TEST_F(ServerParameterTest, PropertyMapAndCopies) {
    CParameter p(1, &persona);
    EXPECT_TRUE(p.addProperty(std::make_unique<CPropertyIntValue>(0, 5, 0, 100, 5), pn::Setup1, 1, true));
    // This overload reports false and leaves the map alone when the name is taken or the value is
    // null.
    EXPECT_FALSE(p.addProperty(std::make_unique<CPropertyIntValue>(7), pn::Setup1, 1, true));
    EXPECT_FALSE(p.addProperty(nullptr, pn::Setup2, 1, true));
    // An existing name takes the text.
    p.addProperty(CAttribute(CPropertyIntValue(9), pn::Setup1, 1, false));
    EXPECT_EQ(p.getProperties().size(), 1u);
    EXPECT_EQ(p.getProperty(pn::Setup1).toInt(), 9);
    // Negative numbers are kept with their sign.
    p.addIntProperty(-3, pn::SpecialMin, 0);
    EXPECT_EQ(p.getProperty(pn::SpecialMin).toInt(), -3);
    EXPECT_FALSE(p.isEnumerated());
    p.addProperty(CAttribute(CPropertyEnumeratedStringValue(1), pn::Setup2, 1, false));
    // The answer follows from the values held: it turns true as soon as an enumerated one is
    // added.
    EXPECT_TRUE(p.isEnumerated());

    // The ways to reach a missing property differ: getProperty() and getAttribute() throw
    // different types, getPropertyValue() gives null and setValue() gives false. Callers have to
    // handle the one they use.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { p.getProperty(pn::Setup4); },
                                               "CParameter::getProperty could not find property"));
    EXPECT_TRUE(throwsWith<std::range_error>([&] { p.getAttribute(4); }, "No such property"));
    EXPECT_EQ(p.getPropertyValue(pn::Setup4), nullptr);
    EXPECT_FALSE(p.setValue(pn::Setup4, 1));

    p.setApplicationParameter();
    p.setFixedName();
    CParameter copy(0, nullptr);
    copy = p;
    EXPECT_TRUE(copy.isPerSetup());
    EXPECT_TRUE(copy.isFixedName());
    // Assignment carries over the fixed name and the persona, but not the mark as application
    // parameter.
    EXPECT_FALSE(copy.isApplicationParameter());
    EXPECT_TRUE(copy.isNotWhileRunningKnown());
    EXPECT_EQ(copy.getPersona(), &persona);
    // The copy owns its values, so writing 42 to it leaves the 9 in the source.
    EXPECT_TRUE(copy.setValue(pn::Setup1, 42));
    EXPECT_EQ(p.getProperty(pn::Setup1).toInt(), 9);
    // The reference makes the next line a self-assignment, which must not lose the properties.
    const CParameter& same = copy;
    copy = same;
    EXPECT_EQ(copy.getProperty(pn::Setup1).toInt(), 42);
}

TEST_F(ServerParameterTest, AListLetsItsParametersGoInOrder) {
    // Parameters with and without properties, a gap, and one held elsewhere
    // that must outlive the list.
    std::vector<int> gone;
    // Declared before the list and the kept pointer because their deleters write into it.
    // Parameter 7 is deleted only at the end of the test, when this vector has to exist still.
    std::vector<std::shared_ptr<CParameter>> list;
    for (int i = 0; i < 12; ++i) {
        auto* parameter = new CParameter(1, &persona);
        // The number of properties runs 0, 1, 2, 3 and then starts over, so neighbours in the list
        // differ in size.
        for (int p = 0; p < i % 4; ++p) {
            parameter->addIntProperty(i * 10 + p, CEnumeratedString(p + 1), 1);
        }
        list.emplace_back(parameter, [&gone, i](CParameter* doomed) {
            gone.push_back(i);
            delete doomed;
        });
    }
    list.insert(list.begin() + 5, nullptr);
    // The null inserted at position 5 moves later entries up by one, so position 8 holds parameter
    // 7. It is missing from the expected order because this pointer keeps it alive.
    const std::shared_ptr<CParameter> kept = list[8];
    releaseInOrder(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(gone, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11}));
    // Parameter 7 has 7 % 4 = 3 properties; the last, p = 2, is named 3 and holds 7 * 10 + 2 = 72.
    EXPECT_EQ(kept->getProperty(CEnumeratedString(3)).toInt(), 72);

    std::vector<std::size_t> visited;
    // The list is empty after the release, so the walk must not call the visitor.
    walkPrefetched(list, [&](std::size_t i) { visited.push_back(i); });
    EXPECT_TRUE(visited.empty());
}

TEST(ParameterDependencies, StateText) {
    CState state;
    CParameterDependencies(true, false, true).getState(state, std::locale::classic(), 1, nullptr);
    EXPECT_EQ(state.str(), "1\t0\t1\t");
    // Each flag is written as 1 or 0 followed by a tab, but on reading a number other than 0
    // counts as set, here 5 and -2.
    CState stored("5\t0\t-2\t");
    CParameterDependencies read;
    read.setState(stored, std::locale::classic(), 88, nullptr);
    EXPECT_TRUE(read.getFlag(0));
    EXPECT_FALSE(read.getFlag(1));
    EXPECT_TRUE(read.getFlag(2));
}

TEST(ChoiceRepairs, OldSoftwareOfOneSeries) {
    struct Case {
        const char* version;
        const char* series;
        bool accepted;
    };
    // The last accepted version is 01.61. The first number decides before the second, so 00.99
    // passes although 99 is more than 61. The series has to match in upper and lower case too.
    const Case cases[] = {
        {"01.61", "KX-707", true}, {"00.99", "KX-707", true},  {"01.62", "KX-707", false},
        {"02.00", "KX-707", false}, {"01.61", "KX-807", false}, {"01.61", "kx-707", false},
        // Without a point the whole text is both numbers.
        {"1", "KX-707", true},      {"2", "KX-707", false},      {"", "KX-707", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + c.version);
        // A fresh value for each case, so the item count shows whether this call added the choice.
        CPropertyEnumeratedStringValue value(0);
        EXPECT_EQ(acceptValueForOldSoftware(c.version, c.series, &value, 9), c.accepted);
        EXPECT_EQ(value.getItems().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(value.getItems()[0], (std::pair<int, std::string>{9, ""}));
        }
    }
    CPropertyIntValue notEnumerated;
    // Version and series would fit, but a value that is not enumerated has no items to add to.
    EXPECT_FALSE(acceptValueForOldSoftware("01.00", "KX-707", &notEnumerated, 9));
}

TEST_F(ServerParameterTest, ChoiceFromServer) {
    auto& spec = add(100).set(op::DataType, 3).set(op::Enumerated, 1);
    // Setup 1 and index 2 match the first argument and the id used in the calls below, so this
    // cell is the current value they compare with.
    spec.cell(1, 2).value = Variant::i4(3);
    spec.choices = {Variant::bstr("1:One"), Variant::bstr("2:Two"), Variant::bstr("3:Three")};
    device = std::make_unique<DLLDevice>(ProgId);
    const auto server2 = device->getAllParameters()->next();
    const CParameterID id(100, "", 2);
    CPropertyEnumeratedStringValue value(0);

    // The server's current value is the stored one: nothing to repair.
    EXPECT_FALSE(addChoiceFromServer(1, 3, id, &value, server2));
    EXPECT_EQ(server.log().count(op::Choices), 0);

    // The stored 2 differs from the server's 3, so the choices are read and "2:Two" is added as
    // number and label.
    EXPECT_TRUE(addChoiceFromServer(1, 2, id, &value, server2));
    // A second call adds the same choice again: items already present are not looked for.
    EXPECT_TRUE(addChoiceFromServer(1, 2, id, &value, server2));
    EXPECT_EQ(value.getItems(), (std::vector<std::pair<int, std::string>>{{2, "Two"}, {2, "Two"}}));
    // 8 differs from the current value too, but the server offers no such choice, so the items
    // stay as they are.
    EXPECT_FALSE(addChoiceFromServer(1, 8, id, &value, server2));
    EXPECT_EQ(value.getItems().size(), 2u);
}

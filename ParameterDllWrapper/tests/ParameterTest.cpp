/*
 * Tests DLLParameter, the typed view of one parameter, by editing the test server's table entry
 * and comparing what the getters make of it. The fixture opens a server with parameter 100, and
 * its helpers give the table entry (spec) and the wrapper object (parameter). Because getters ask
 * the server at call time, tests usually fetch the object once and go on changing the entry.
 * Server answers fall into groups: accepted types are converted, a wrong type is an error or a
 * neutral value depending on the getter, failed calls likewise, and a server that throws makes the
 * whole device unusable.
 */
#include <gtest/gtest.h>

#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/tests/ServerFixture.h"

using namespace server_fixture;
using testserver::ScopedServer;

namespace {

using Choices = std::vector<std::pair<int, std::string>>;

// The constructor registers the server before a device exists. The device is made on the first
// call of parameter() and then kept, so later calls in the same test share it and its state, a
// crash included.
class ParameterTest : public ::testing::Test {
protected:
    ParameterTest() : server("ParameterDLL.KX807.0628") { server.spec().addParameter(100); }

    // Looks the entry up afresh on each call, which lets a test replace the whole entry or add
    // parameters in between.
    testserver::ParameterSpec& spec() { return server.spec().parameters[0]; }

    // The first parameter the device lists.
    std::shared_ptr<DLLParameter> parameter() {
        if (!device) {
            device = std::make_unique<DLLDevice>("ParameterDLL.KX807.0628");
        }
        // Makes a new enumerator each time, so the result is a new wrapper for the first entry and
        // sees which interfaces the server offers at that moment.
        auto all = device->getAllParameters();
        EXPECT_TRUE(all);
        return all ? all->next() : nullptr;
    }

    // Declared before the device so that it is destroyed after it: members go in reverse order,
    // and the device must let go of the server's objects while the server is still registered.
    ScopedServer server;
    std::unique_ptr<DLLDevice> device;
};

}  // namespace

TEST_F(ParameterTest, StaticIntegerProperties) {
    spec()
        .set(op::DataType, 6)
        .set(op::DisplayFormat, 3)
        .set(op::LcpAccess, 1)
        .set(op::IsArray, 1)
        .set(op::ArraySize, 4)
        .set(op::Flag17, 1)
        .set(op::Available, 1)
        .set(op::Scaled, 2)
        .set(op::Enumerated, 1)
        .set(op::Default, -7);
    const auto p = parameter();
    EXPECT_EQ(p->getNumber(), 100);
    EXPECT_EQ(p->getDataType(), 6);
    EXPECT_EQ(p->getDisplayFormat(), 3);
    EXPECT_TRUE(p->isLcpAccessible());
    EXPECT_TRUE(p->isArray());
    EXPECT_EQ(p->getArraySize(), 4);
    EXPECT_TRUE(p->getFlag17());
    // Flag 18 was not set above. A static property without an entry reads as 0, so the flag is
    // false.
    EXPECT_FALSE(p->getFlag18());
    EXPECT_TRUE(p->isAvailable());
    // Compared with 2, not with true: this getter passes the server's number on, unlike the yes/no
    // getters around it.
    EXPECT_EQ(p->isScaled(), 2);
    EXPECT_TRUE(p->isEnumerated());
    EXPECT_EQ(p->getDefault(), -7);

    // The same getter succeeded a few lines earlier. That it fails now shows that the value is
    // asked for again and not remembered.
    spec().faults[op::DataType] = Fault::fail();
    EXPECT_EQ(thrown<std::runtime_error>([&] { p->getDataType(); }), "Function call failed");
}

TEST_F(ParameterTest, OnlyAccessCodeOneIsWritable) {
    const auto p = parameter();
    // Only the exact code 1 gives write access. Other nonzero codes, such as 2 and -1, count as
    // read-only.
    for (const auto& [code, readOnly] : std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, true}, {-1, true}}) {
        spec().set(op::Access, code);
        EXPECT_EQ(p->isReadOnly(), readOnly) << code;
    }
}

TEST_F(ParameterTest, DefaultsAndTheirFailures) {
    const auto p = parameter();
    spec().defaultText = Variant::bstr("50 Hz");
    EXPECT_EQ(p->getDefaultString(), "50 Hz");
    // An empty answer and E_NOTIMPL both mean that there is no default text and give an empty
    // string. Other failures raise an error, and so does an answer of the wrong type.
    spec().defaultText = Variant();
    EXPECT_EQ(p->getDefaultString(), "");
    spec().faults[op::DefaultText] = Fault::fail(E_NOTIMPL);
    EXPECT_EQ(p->getDefaultString(), "");
    spec().faults[op::DefaultText] = Fault::fail(E_FAIL);
    EXPECT_EQ(thrown<std::runtime_error>([&] { p->getDefaultString(); }), "Function call failed");
    spec().faults.clear();
    spec().defaultText = Variant::i4(50);
    EXPECT_EQ(thrown<std::logic_error>([&] { p->getDefaultString(); }), "Invalid data type from DLL");

    // The numeric default reports failure through its own exception type and text, unlike the
    // default text above.
    spec().faults[op::Default] = Fault::fail();
    EXPECT_EQ(thrown<DriveSupportBrokenException>([&] { p->getDefault(); }), "getDefault call failed");
}

TEST_F(ParameterTest, ScalingFactorKeepsEightDecimals) {
    const auto p = parameter();
    // The digits after the eighth decimal are cut off, not rounded. 0.01f is really
    // 0.009999999776, which becomes 0.00999999, where rounding would give 0.01. 0.1f is
    // 0.10000000149 and becomes exactly 0.1.
    const std::pair<float, double> cases[] = {{0.01f, 0.00999999}, {0.5f, 0.5}, {1.0f, 1.0}, {0.1f, 0.1}};
    for (const auto& [factor, expected] : cases) {
        spec().scalingFactor = factor;
        EXPECT_DOUBLE_EQ(p->getScalingFactor(), expected) << factor;
    }
}

TEST_F(ParameterTest, ValuesAndLimits) {
    const auto p = parameter();
    // 32-bit and 64-bit integers are reduced to their low 32 bits: 0xFFFFFFFF reads as -1 and 2^32
    // + 2 as 2. Other types give 0, even an i2 that would fit or a text that holds a number.
    const std::pair<Variant, int> cases[] = {
        {Variant::i4(-5), -5},
        {Variant::ui4(0xFFFFFFFFu), -1},
        {Variant::i8((std::int64_t{1} << 32) + 2), 2},
        {Variant::i2(3), 0},
        {Variant::bstr("5"), 0},
        {Variant(), 0},
    };
    for (const auto& [answer, expected] : cases) {
        // The same answer serves as value, minimum and maximum, because the three getters must
        // convert alike. The text is left empty.
        spec().cell(1, 2) = {answer, answer, answer, Variant()};
        EXPECT_EQ(p->getValue(1, 2), expected) << answer.vt;
        EXPECT_EQ(p->getMin(1, 2), expected) << answer.vt;
        EXPECT_EQ(p->getMax(1, 2), expected) << answer.vt;
    }
    EXPECT_EQ(p->getValue(0, 0), 0);  // nothing in the table

    // Limits that cannot be read are 0; a value that cannot be read is an error.
    spec().cell(1, 2) = {Variant::i4(9), Variant::i4(9), Variant::i4(9), Variant()};
    spec().faults[op::Minimum] = Fault::fail();
    spec().faults[op::Maximum] = Fault::fail();
    spec().faults[op::Value] = Fault::fail();
    EXPECT_EQ(p->getMin(1, 2), 0);
    EXPECT_EQ(p->getMax(1, 2), 0);
    EXPECT_EQ(thrown<std::runtime_error>([&] { p->getValue(1, 2); }), "Function call failed");
}

TEST_F(ParameterTest, Texts) {
    const auto p = parameter();
    spec().cell(0, 1).text = Variant::bstr("Ein");
    spec().name = Variant::bstr("Motor Speed");
    spec().help = Variant::bstr("Speed of the motor");
    spec().unit = Variant::bstr("RPM");
    EXPECT_EQ(p->getValueText(0, 1), "Ein");
    EXPECT_EQ(p->getValueText(0, 0), "");
    EXPECT_EQ(p->getName(), "Motor Speed");
    EXPECT_EQ(p->getHelpText(), "Speed of the motor");
    EXPECT_EQ(p->getUnit(), "RPM");

    // These three texts accept nothing but a string. Even the empty answer for the help text is an
    // error, whereas an empty default text is allowed.
    spec().cell(0, 1).text = Variant::i4(1);
    spec().help = Variant();
    spec().unit = Variant::i4(1);
    for (const auto& read : std::vector<std::function<void()>>{[&] { p->getValueText(0, 1); },
                                                               [&] { p->getHelpText(); }, [&] { p->getUnit(); }}) {
        EXPECT_EQ(thrown<std::logic_error>(read), "Invalid data type from DLL");
    }

    // A name that cannot be read is empty.
    spec().name = Variant::i4(3);
    EXPECT_EQ(p->getName(), "");
    spec().faults[op::Name] = Fault::fail();
    EXPECT_EQ(p->getName(), "");
}

// The language parameter stores what it accepts, and the texts of every
// parameter follow it; other parameters store only when told to.
TEST_F(ParameterTest, AcceptedValuesAreStoredAndChooseTheLanguage) {
    server.spec().languageParameter = 100;
    // The rule accepts 0 and 1, the languages used below, and refuses 7.
    spec().valueAllowed = [](int, int, int value) { return value <= 1; };
    spec().cell(1, 0).value = Variant::i4(0);
    spec().cell(2, 0).value = Variant::i4(0);
    // Texts are filed by language: name and unit have one for language 1, the help text for
    // language 0. The gaps make the fallback to the plain text visible.
    auto& other = server.spec().addParameter(200);
    other.name = Variant::bstr("Ramp");
    other.names[1] = Variant::bstr("Rampe");
    other.units[1] = Variant::bstr("s (de)");
    other.help = Variant::bstr("Ramp help");
    other.helps[0] = Variant::bstr("Ramp time");
    const auto language = parameter();
    auto all = device->getAllParameters();
    // Passes over the language parameter, which is first in the list, so the next object is
    // parameter 200.
    all->next();
    const auto ramp = all->next();
    ASSERT_TRUE(ramp);
    EXPECT_EQ(ramp->getName(), "Ramp") << "no language held yet: the plain text";

    // The arguments are setup, index, value and force. Accepting 1 stores it for setup 1 and also
    // switches the language to 1.
    EXPECT_TRUE(language->isValueAllowed(1, 0, 1, 1));
    EXPECT_EQ(language->getValue(1, 0), 1);
    EXPECT_EQ(language->getValue(2, 0), 0) << "only the setup asked";
    EXPECT_EQ(ramp->getName(), "Rampe");
    EXPECT_EQ(ramp->getUnit(), "s (de)");
    EXPECT_EQ(ramp->getHelpText(), "Ramp help") << "no text in that language: the plain one";

    EXPECT_FALSE(language->isValueAllowed(1, 0, 7, 1)) << "a refused value is not kept";
    EXPECT_EQ(language->getValue(1, 0), 1);
    // Setup 2 already holds 0, so with force 0 the wrapper would answer by itself and the server
    // would keep language 1. Force 1 makes the question reach the server, which then switches to
    // language 0.
    EXPECT_TRUE(language->isValueAllowed(2, 0, 0, 1));
    // There is no name for language 0, so the plain one returns, while the help text does have an
    // entry for 0.
    EXPECT_EQ(ramp->getName(), "Ramp");
    EXPECT_EQ(ramp->getHelpText(), "Ramp time");

    // A parameter that is not the language parameter keeps its value unless
    // it stores.
    server.spec().parameters[1].cell(1, 0).value = Variant::i4(4);
    EXPECT_TRUE(ramp->isValueAllowed(1, 0, 9, 1));
    EXPECT_EQ(ramp->getValue(1, 0), 4);
    server.spec().parameters[1].storesAllowedValues = true;
    EXPECT_TRUE(ramp->isValueAllowed(1, 0, 9, 1));
    EXPECT_EQ(ramp->getValue(1, 0), 9);
    // Storing 9 in an ordinary parameter leaves the language at 0.
    EXPECT_EQ(ramp->getName(), "Ramp");
}

TEST_F(ParameterTest, ChoicesKeepTheAvailableOnes) {
    const auto p = parameter();
    // Each choice is split at its first colon, so "3:Three:x" gives 3 and "Three:x". Without a
    // colon the text is both number and label, as with "7".
    spec().choices = {Variant::bstr("0:Off"), Variant::bstr("1:On"), Variant::bstr("2:Auto"),
                      Variant::bstr("3:Three:x"), Variant::bstr("7")};
    spec().choiceAvailable = [](int, int, int value) { return value != 2; };
    // The old entry must disappear: unlike the numbers of a group, choices replace what the vector
    // held.
    Choices choices = {{9, "stale"}};
    EXPECT_TRUE(p->getChoices(0, 0, choices));
    EXPECT_EQ(choices, (Choices{{0, "Off"}, {1, "On"}, {3, "Three:x"}, {7, "7"}}));

    spec().choices = {Variant::bstr("0:Off"), Variant::bstr("1:On"), Variant::bstr("2:Auto")};
    EXPECT_TRUE(p->getChoices(0, 0, choices));
    EXPECT_EQ(choices, (Choices{{0, "Off"}, {1, "On"}}));

    // If no choice is available the result is false, the same as for a failed call, and the list
    // is empty.
    spec().choiceAvailable = [](int, int, int) { return false; };
    EXPECT_FALSE(p->getChoices(0, 0, choices));
    EXPECT_TRUE(choices.empty());

    // Without this function nothing is filtered out, so the entry of the wrong type is what
    // decides the outcome.
    spec().choiceAvailable = nullptr;
    spec().choices = {Variant::bstr("0:Off"), Variant::i4(1)};
    EXPECT_EQ(thrown<std::logic_error>([&] { p->getChoices(0, 0, choices); }), "Invalid data type from DLL");

    spec().faults[op::Choices] = Fault::fail();
    choices = {{9, "stale"}};
    EXPECT_FALSE(p->getChoices(0, 0, choices));
    EXPECT_TRUE(choices.empty());
}

TEST_F(ParameterTest, ValueAllowedShortcutAndServerAnswer) {
    const auto p = parameter();
    spec().cell(0, 0).value = Variant::i4(5);
    // The rule refuses 5 although it is the current value, so the result shows who answered: yes
    // comes from the shortcut, no from the server.
    spec().valueAllowed = [](int, int, int value) { return value == 6; };

    // The current value with force 0: no server question.
    EXPECT_TRUE(p->isValueAllowed(0, 0, 5, 0));
    EXPECT_EQ(server.log().count(op::ValueAllowed), 0);
    // With force the server decides.
    EXPECT_FALSE(p->isValueAllowed(0, 0, 5, 1));
    // 6 is not the current value, so the server is asked even with force 0. Together with the
    // forced question that makes two calls.
    EXPECT_TRUE(p->isValueAllowed(0, 0, 6, 0));
    EXPECT_EQ(server.log().count(op::ValueAllowed), 2);
    // A failed question is a no.
    spec().faults[op::ValueAllowed] = Fault::fail();
    EXPECT_FALSE(p->isValueAllowed(0, 0, 6, 0));

    spec().choiceAvailable = [](int setup, int, int) { return setup == 1; };
    EXPECT_TRUE(p->isChoiceAvailable(1, 0, 4));
    EXPECT_FALSE(p->isChoiceAvailable(0, 0, 4));
}

TEST_F(ParameterTest, Metaparameters) {
    const auto p = parameter();
    // Each key has one accepted type: boolean, ui2, ui8 and text. The separator 59 is the
    // character code of a semicolon, and the count 2^32 + 3 is reduced to its low 32 bits, 3.
    spec().metaparameters = {{"NOTWHILERUNNING", Variant::boolean(true)},
                             {"COMPONENTSEPARATOR", Variant::ui2(59)},
                             {"COMPONENTCOUNT", Variant::ui8((std::uint64_t{1} << 32) + 3)},
                             {"GETCUSTOMERNUMBER", Variant::bstr("C-17")}};
    EXPECT_TRUE(p->isNotWhileRunning());
    EXPECT_EQ(p->getComponentSeparator(), ';');
    EXPECT_EQ(p->getComponentCount(), 3);
    EXPECT_EQ(p->getCustomerNumber(), "C-17");

    // The numbers would fit, but as i4 they are refused: the type is checked strictly. The new map
    // also drops the customer number, which then reads as an empty text.
    spec().metaparameters = {{"NOTWHILERUNNING", Variant::i4(1)},
                             {"COMPONENTSEPARATOR", Variant::i4(59)},
                             {"COMPONENTCOUNT", Variant::i4(3)}};
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { p->isNotWhileRunning(); }, [&] { p->getComponentSeparator(); }, [&] { p->getComponentCount(); }}) {
        EXPECT_EQ(thrown<std::logic_error>(read), "Invalid data type from DLL");
    }
    EXPECT_EQ(p->getCustomerNumber(), "");  // the server does not know the key

    spec().offersStatic2 = false;
    // A new object is fetched from a server without the second static interface. A flag and a text
    // have a sensible "not there" answer, but separator and count do not, so those two throw.
    const auto older = parameter();
    EXPECT_FALSE(older->isNotWhileRunning());
    EXPECT_EQ(older->getCustomerNumber(), "");
    EXPECT_EQ(thrown<std::runtime_error>([&] { older->getComponentSeparator(); }),
              "Failed getting IStaticParameterProperties2");
    EXPECT_EQ(thrown<std::runtime_error>([&] { older->getComponentCount(); }),
              "Failed getting IStaticParameterProperties2");
}

TEST_F(ParameterTest, OctetComponents) {
    const auto p = parameter();
    spec().octets[1] = Variant::byteArray({192, 168, 0, 1});
    // The octets must come as a byte array. A text, even one that looks like an address, gives an
    // empty result and no error.
    spec().octets[2] = Variant::bstr("192.168.0.1");
    EXPECT_EQ(p->getOctetComponents(1), (std::vector<unsigned char>{192, 168, 0, 1}));
    EXPECT_TRUE(p->getOctetComponents(2).empty());
    spec().faults[op::OctetComponents] = Fault::fail();
    EXPECT_EQ(thrown<std::runtime_error>([&] { p->getOctetComponents(1); }), "Function call failed");

    spec().offersDynamic2 = false;
    // Fetches a fresh parameter inside the call, because the one above was made while the
    // interface was still offered.
    EXPECT_EQ(thrown<std::runtime_error>([&] { parameter()->getOctetComponents(1); }),
              "IDynamicParameterProperties2 is missing in DLL");
}

TEST_F(ParameterTest, ConstructionFailures) {
    // One way to spoil the entry, with the error text that fetching the parameter must then give.
    // A properties call that fails and one whose object lacks the needed interface have different
    // texts.
    struct Case {
        std::function<void(testserver::ParameterSpec&)> arrange;
        const char* text;
    };
    const Case cases[] = {
        {[](auto& s) { s.faults[op::StaticProperties] = Fault::fail(); }, "Function call failed"},
        {[](auto& s) { s.faults[op::DynamicProperties] = Fault::fail(); }, "Function call failed"},
        {[](auto& s) { s.offersStatic = false; }, "Failed to create StaticProperties"},
        {[](auto& s) { s.offersDynamic = false; }, "Failed to create DynamicProperties"},
    };
    for (const auto& c : cases) {
        // Starts each case from a blank entry, so that the fault of the case before cannot decide
        // the result.
        spec() = testserver::ParameterSpec();
        c.arrange(spec());
        EXPECT_EQ(thrown<std::runtime_error>([&] { parameter(); }), c.text);
    }
}

TEST_F(ParameterTest, AfterAServerFaultEveryCallIsBroken) {
    const auto p = parameter();
    spec().faults[op::Value] = Fault::throwing();
    EXPECT_EQ(thrown<DLLBrokenException>([&] { p->getValue(0, 0); }), "KX807.0628");
    // The server would answer normally from here on. The calls below must still fail, because the
    // device remembers the crash.
    spec().faults.clear();
    const std::vector<std::function<void()>> calls = {
        [&] { p->getNumber(); },         [&] { p->getMin(0, 0); },     [&] { p->getName(); },
        [&] { p->getDefault(); },        [&] { p->getDefaultString(); },
        [&] { p->isValueAllowed(0, 0, 1, 1); },
        [&] { p->getCustomerNumber(); }, [&] { Choices c; p->getChoices(0, 0, c); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(thrown<DLLBrokenException>(call), "KX807.0628");
    }
    // The calls were refused before reaching the server. The log covers the whole test, so this
    // also shows that fetching a parameter does not read its number.
    EXPECT_EQ(server.log().count(op::Number), 0);
    EXPECT_EQ(server.log().count(op::Choices), 0);
}

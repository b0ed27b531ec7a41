/*
 * Tests the parameter lists, allowed setups and groups that a DLLDevice hands out, against a test
 * server whose tables the test fills in. A ScopedServer is opened under ProgId and its spec
 * filled, then a DLLDevice with the same id asks it. The spec stays live: a fault set later
 * changes what an object fetched earlier answers, so the order of edits and calls matters. A
 * server that returns an error shows up as an empty pointer, false or an exception with a fixed
 * text, while one that throws raises DLLBrokenException.
 */
#include <gtest/gtest.h>

#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/tests/ServerFixture.h"

using namespace server_fixture;
using testserver::GroupSpec;
using testserver::ScopedServer;

namespace {

const char* const ProgId = "ParameterDLL.KX807.0628";

// Stops at the first empty pointer, which means either the end of the list or a foreign object.
// Entries behind a foreign object are therefore missing from the result. The enumerator itself
// must not be empty.
std::vector<int> walk(const std::shared_ptr<CAllParametersEnumerator>& parameters) {
    std::vector<int> numbers;
    while (auto p = parameters->next()) {
        numbers.push_back(p->getNumber());
    }
    return numbers;
}

// The name is filed under language 1033 alone, so asking such a group for another language finds
// no text. The Failures test relies on this with 1031.
GroupSpec group(int id, const char* name, std::vector<Variant> numbers = {}) {
    GroupSpec g;
    g.id = id;
    g.names[1033] = Variant::bstr(name);
    g.numbers = std::move(numbers);
    return g;
}

}  // namespace

TEST(ParameterWalk, ListsInServerOrderAndStopsAtAForeignObject) {
    ScopedServer server(ProgId);
    for (int n : {100, 101, 102, 103}) {
        server.spec().addParameter(n);
    }
    // Makes 102 foreign, so a plain walk gives 100 and 101 and does not get to 103.
    server.spec().parameters[2].isItem = false;
    // Deliberately not ascending: a list that came back sorted would fail the comparison below.
    server.spec().dependent = {103, 100};
    server.spec().optionParameters = {101};
    DLLDevice device(ProgId);

    EXPECT_EQ(walk(device.getAllParameters()), (std::vector<int>{100, 101}));
    EXPECT_EQ(walk(device.getDependentParameters()), (std::vector<int>{103, 100}));
    EXPECT_EQ(walk(device.getOptionParameters()), (std::vector<int>{101}));

    // Each list is reset before it is walked. The foreign object is only
    // passed over by a caller that goes on asking.
    auto all = device.getAllParameters();
    // Three walks above and this fresh list make four resets, one for each list fetched.
    EXPECT_EQ(server.log().count(op::Reset), 4);
    all->next();
    all->next();
    EXPECT_FALSE(all->next());
    // The call after the empty pointer carries on behind the foreign object, so 103 still comes.
    // From then on the list is at its end and further calls stay empty.
    EXPECT_EQ(all->next()->getNumber(), 103);
    EXPECT_FALSE(all->next());
    EXPECT_FALSE(all->next());
}

TEST(ParameterWalk, FailingListsGiveEmptyPointers) {
    ScopedServer server(ProgId);
    server.spec().addParameter(100);
    DLLDevice device(ProgId);
    for (const char* name : {op::Parameters, op::Dependent, op::OptionParameters, op::Groups}) {
        server.spec().faults[name] = Fault::fail();
    }
    EXPECT_FALSE(device.getAllParameters());
    EXPECT_FALSE(device.getDependentParameters());
    EXPECT_FALSE(device.getOptionParameters());
    EXPECT_FALSE(device.getGroups());

    // Assigning the whole map drops the four faults above. Fetching a list works again and the
    // reset that follows it is what fails, which raises an error instead of giving an empty
    // pointer.
    server.spec().faults = {{op::Reset, Fault::fail()}};
    EXPECT_EQ(runtimeText([&] { device.getAllParameters(); }), "Can't reset parameter enumerator");
    EXPECT_EQ(runtimeText([&] { CParameterGroupEnumerator groups(nullptr, &device); }),
              "Invalid argument at CParameterGroupEnumerator::CParameterGroupEnumerator( CComPtr<IEnumUnknown> "
              "enumUnknown )");

    // A server fault while walking is a broken server, not the end of the list.
    server.spec().faults = {{op::Next, Fault::throwing()}};
    DLLDevice other(ProgId);
    auto all = other.getAllParameters();
    EXPECT_THROW(all->next(), DLLBrokenException);
}

TEST(AllowedSetups, CursorRangeAndFailures) {
    ScopedServer server(ProgId);
    // Two entries must be passed over: -1, and 3 because it is an i2 and not an i4. The cursor
    // therefore goes from 1 straight to 2.
    server.spec().allowedSetups = {Variant::i4(1), Variant::i4(-1), Variant::i2(3), Variant::i4(2)};
    // First and last setup come from the two ends of this list. The text in the middle does no
    // harm.
    server.spec().setupRange = {Variant::i4(1), Variant::bstr("2"), Variant::i4(4)};
    DLLDevice device(ProgId);

    const auto setups = device.getAllowedSetups();
    ASSERT_TRUE(setups);
    EXPECT_EQ(setups->getFirstSetup(), 1);
    EXPECT_EQ(setups->getLastSetup(), 4);
    int setup = 0;
    EXPECT_TRUE(setups->getFirstAllowedSetup(setup));
    EXPECT_EQ(setup, 1);
    EXPECT_TRUE(setups->getNextAllowedSetup(setup));
    EXPECT_EQ(setup, 2);
    // Asking past the end is repeatable. The variable is set to 0 before each call to prove that
    // -1 is really written, not left over from the call before.
    for (int i = 0; i < 3; ++i) {
        setup = 0;
        EXPECT_FALSE(setups->getNextAllowedSetup(setup));
        EXPECT_EQ(setup, -1);
    }
    // Starting again works.
    EXPECT_TRUE(setups->getFirstAllowedSetup(setup));
    EXPECT_EQ(setup, 1);

    // With both lists empty the range ends read as -1, and both cursor calls return false and
    // write -1.
    auto empty = std::make_shared<CAllowedParameterSetups>(std::vector<Variant>{}, std::vector<Variant>{});
    EXPECT_EQ(empty->getFirstSetup(), -1);
    EXPECT_EQ(empty->getLastSetup(), -1);
    setup = 0;
    EXPECT_FALSE(empty->getFirstAllowedSetup(setup));
    EXPECT_EQ(setup, -1);
    setup = 0;
    EXPECT_FALSE(empty->getNextAllowedSetup(setup));
    EXPECT_EQ(setup, -1);

    // Either call failing is enough to lose the setups. The map is replaced on each pass, so one
    // fault is active at a time.
    for (const char* failing : {op::SetupRange, op::AllowedSetups}) {
        server.spec().faults = {{failing, Fault::fail()}};
        EXPECT_FALSE(device.getAllowedSetups()) << failing;
    }
}

TEST(Groups, TreeNamesAndNumbers) {
    ScopedServer server(ProgId);
    auto motor = group(1, "Motor", {Variant::i4(100), Variant::i4(101)});
    motor.helps[1033] = Variant::bstr("Motor data");
    motor.subgroups = {group(11, "Limits", {Variant::i4(120)}), GroupSpec{}, group(12, "Brake")};
    motor.subgroups[1].isGroup = false;
    // The foreign third entry ends the walk over top-level groups, which is why the fourth group
    // must not turn up.
    server.spec().groups = {motor, group(2, "Ramps"), GroupSpec{}, group(3, "never reached")};
    server.spec().groups[2].isGroup = false;
    DLLDevice device(ProgId);

    auto groups = device.getGroups();
    ASSERT_TRUE(groups);
    auto first = groups->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getID(), 1);
    EXPECT_EQ(first->getName(1033), "Motor");
    EXPECT_EQ(first->getHelpText(1033), "Motor data");
    // The 7 shows that numbers are appended to what the caller's vector already holds.
    std::vector<int> numbers = {7};
    EXPECT_TRUE(first->getParameterNumbers(numbers));
    EXPECT_EQ(numbers, (std::vector<int>{7, 100, 101}));

    std::vector<std::shared_ptr<device::DLLGroup>> subgroups;
    EXPECT_TRUE(first->getSubGroups(subgroups));
    ASSERT_EQ(subgroups.size(), 2u);  // the foreign object is skipped
    EXPECT_EQ(subgroups[0]->getName(1033), "Limits");
    EXPECT_EQ(subgroups[1]->getID(), 12);
    std::vector<std::shared_ptr<device::DLLGroup>> none;
    // Brake has neither subgroups nor numbers, and an empty result is reported as false.
    EXPECT_FALSE(subgroups[1]->getSubGroups(none));
    numbers.clear();
    EXPECT_FALSE(subgroups[1]->getParameterNumbers(numbers));

    EXPECT_EQ(groups->next()->getName(1033), "Ramps");
    EXPECT_FALSE(groups->next());  // a foreign object ends the walk
}

TEST(Groups, Failures) {
    ScopedServer server(ProgId);
    // The i2 entry spoils the whole request: the numbers call throws, although the i4 before it is
    // fine.
    auto g = group(1, "Motor", {Variant::i4(100), Variant::i2(3)});
    g.helps[1033] = Variant::i4(0);
    server.spec().groups = {g};
    DLLDevice device(ProgId);
    auto motor = device.getGroups()->next();
    // Refers to the server's own table entry, so the faults set through it below reach the motor
    // object that was fetched before.
    auto& spec = server.spec().groups[0];

    std::vector<int> numbers;
    EXPECT_EQ(runtimeText([&] { motor->getParameterNumbers(numbers); }),
              "Invalid data type at DLLGroup::getParameterNumbers()");
    EXPECT_EQ(runtimeText([&] { motor->getName(1031); }),
              "Invalid data type from dll at DLLGroup::getName( int languageID )");
    EXPECT_EQ(runtimeText([&] { motor->getHelpText(1033); }),
              "Invalid data type from dll at DLLGroup::getHelpText( int languageID )");

    spec.faults = {{op::GroupName, Fault::fail()},
                   {op::GroupHelpText, Fault::fail()},
                   {op::GroupId, Fault::fail()},
                   {op::GroupNumbers, Fault::fail()},
                   {op::SubGroups, Fault::fail()}};
    EXPECT_EQ(runtimeText([&] { motor->getName(1033); }), "Function call failed at DLLGroup::getName( int languageID )");
    EXPECT_EQ(runtimeText([&] { motor->getHelpText(1033); }),
              "Function call failed at DLLGroup::getHelpText( int languageID )");
    EXPECT_EQ(runtimeText([&] { motor->getID(); }), "Function call failed at DLLGroup::getID()");
    // When the numbers call fails, the caller's vector keeps its content.
    numbers = {5};
    EXPECT_FALSE(motor->getParameterNumbers(numbers));
    EXPECT_EQ(numbers, (std::vector<int>{5}));
    std::vector<std::shared_ptr<device::DLLGroup>> subgroups;
    EXPECT_FALSE(motor->getSubGroups(subgroups));

    // An object that is no group.
    ComPtr<IEnumUnknown> all;
    ASSERT_EQ(device.getRoot()->GetParameters(all.put()), S_OK);
    // The list is requested again after the parameter is added, so that Next has an object to hand
    // out.
    server.spec().addParameter(100);
    ASSERT_EQ(device.getRoot()->GetParameters(all.put()), S_OK);
    IUnknown* parameter = nullptr;
    ASSERT_EQ(all->Next(1, &parameter, nullptr), S_OK);
    // Next passes a counted reference to its caller. Attaching takes that reference over, so it is
    // released once.
    const auto object = ComPtr<IUnknown>::attach(parameter);
    // A parameter object does not offer what a group needs, so the constructor itself refuses it.
    EXPECT_EQ(runtimeText([&] { device::DLLGroup notAGroup(object, &device); }), "Assumption failed: (0 != m_pData)");
}

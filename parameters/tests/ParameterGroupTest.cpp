/*
 * Checks weak proxies to parameters, the group kept in state text and the group filled from a
 * parameter server. The fixture makes and owns the parameters, so a proxy works just as long as
 * its target is held there. Group state goes out as tab-ended fields and is read into a new
 * object, which gets the base number for its name mask first. Server tests fill the server's spec,
 * then open the device, then build the group over a proxy list in identity order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ParameterDllWrapper/DLLDevice.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterGroup.h"
#include "parameters/ParameterProxy.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/tests/ValueTestUtil.h"
#include "platform/Locale.h"

using namespace paramtest;
using pdll::Variant;
using pdll::testserver::GroupSpec;
using pdll::testserver::ScopedServer;
namespace pn = property_name;

namespace {

const std::locale& english() { return *platform::namedLocale("english"); }

class GroupTest : public EnglishLocale {
protected:
    // An index of -1 means no index. Setup1 with the value 1 gives value calls through a proxy
    // something to reach.
    std::shared_ptr<CParameter> parameter(int number, int index = -1) {
        auto p = std::make_shared<CParameter>(1, &persona);
        p->setID(CParameterID(number, "", index));
        p->addProperty(std::make_unique<CPropertyIntValue>(1), pn::Setup1, 1, true);
        owned.push_back(p);
        return p;
    }
    std::vector<CParameterProxy> proxies(const std::vector<int>& numbers) {
        std::vector<CParameterProxy> list;
        for (const int number : numbers) {
            list.emplace_back(parameter(number));
        }
        return list;
    }

    FakePersona persona;
    std::vector<std::shared_ptr<CParameter>> owned;
};

std::string stateOf(const IMemento& m) {
    CState state;
    m.getState(state, english(), 88, nullptr);
    return state.str();
}

// A parameter folder as far as its group needs it: its parameter list, then
// the group, in one state text.
struct FolderStandIn {
    std::vector<std::string> parameterTexts;
    CParameterGroup group;

    void setState(CState& state, int revision) {
        unsigned long count = 0;
        state >> count;
        for (unsigned long i = 0; i < count; ++i) {
            std::string text;
            state.readString(text);
            parameterTexts.push_back(text);
        }
        // Has to come before the group reads its state, so that the group knows its base number
        // when a stored name needs a mask: a base of 1520 gives 15-**.
        group.setBaseParameterNumber(baseParameterNumber(parameterTexts));
        group.setState(state, english(), revision, nullptr);
    }
};

}  // namespace

// While the parameter lives, calls on the proxy reach it. Once it is gone, each call in the table
// throws with its own message, and a proxy that was never bound answers the same way.
TEST_F(GroupTest, ProxyOfAGoneParameter) {
    auto p = parameter(16, 3);
    CParameterProxy proxy(p);
    EXPECT_EQ(proxy.getID().getNumber(), 16);
    // Strings are stored as length, tab, text, tab: 11 characters for dummy_drive and 5 for 016.3.
    EXPECT_EQ(stateOf(proxy), "11\tdummy_drive\t5\t016.3\t");
    EXPECT_TRUE(proxy.setValueText(pn::Setup1, "7"));
    EXPECT_EQ(proxy.getProperty(pn::Setup1)->toInt(), 7);
    EXPECT_EQ(proxy.getPersona(), &persona);
    // The fixture's pointer and the local one both have to go; with either left, the parameter
    // would live on and the proxy would still work.
    owned.clear();
    p.reset();

    const CParameterProxy unbound;
    for (const CParameterProxy* gone : {static_cast<const CParameterProxy*>(&proxy), &unbound}) {
        EXPECT_TRUE(gone->getParameterRef().expired());
        const std::pair<std::function<void()>, const char*> cases[] = {
            {[&] { gone->isDeleted(); }, "No parameter, no deleted state."},
            {[&] { gone->getPersona(); }, "No parameter, no persona."},
            {[&] { gone->getID(); }, "No parameter, no ID."},
            {[&] { gone->getProperty(pn::Setup1); }, "No parameter, no Attributes."},
            {[&] { gone->getUnit(); }, "No parameter, no unit."},
            {[&] { gone->getGroupID(); }, "No parameter, no group ID."},
            {[&] { gone->setValueText(pn::Setup1, "1"); }, "No parameter, no value."},
            {[&] { stateOf(*gone); }, "No parameter, no state."},
        };
        for (const auto& [call, text] : cases) {
            EXPECT_TRUE(throwsWith<std::runtime_error>(call, text));
        }
    }
    CState state("11\tdummy_drive\t5\t016.3\t");
    // On the same gone proxy setState neither throws nor leaves the stream failed, though writing
    // the state threw above.
    proxy.setState(state, english(), 88, nullptr);
    EXPECT_FALSE(state.fail());
    EXPECT_TRUE(throwsWith<std::runtime_error>([] { CParameterProxy(std::shared_ptr<CParameter>()); },
                                               "Can't create parameter proxy"));
}

TEST_F(GroupTest, SortedListSearches) {
    std::vector<CParameterProxy> list{CParameterProxy(parameter(5, 1)), CParameterProxy(parameter(3)),
                                      CParameterProxy(parameter(5))};
    // The bound searches need this order: number first, then index, where no index counts as -1,
    // so 5 comes before 5.1. They compare the number alone, so the run of 5 starts at position 1
    // and reaches the end.
    sortByIdentity(list.begin(), list.end());
    EXPECT_EQ(list[0].getID(), CParameterID(3, "", -1));
    EXPECT_EQ(list[1].getID(), CParameterID(5, "", -1));
    EXPECT_EQ(list[2].getID(), CParameterID(5, "", 1));
    EXPECT_EQ(lowerBoundByParameterNumber(list.cbegin(), list.cend(), 5) - list.cbegin(), 1);
    EXPECT_EQ(upperBoundByParameterNumber(list.cbegin(), list.cend(), 5), list.cend());

    const auto numbers = proxies({1899, 1900, 1950, 1999, 2000});
    EXPECT_EQ(upperBoundByParameterNumber1899(numbers.cbegin(), numbers.cend())->getID().getNumber(), 1900);
    EXPECT_EQ(upperBoundByParameterNumber1999(numbers.cbegin(), numbers.cend())->getID().getNumber(), 2000);
}

TEST_F(GroupTest, PersistentGroupNamesAndMasks) {
    CParameterGroup fresh;
    EXPECT_EQ(stateOf(fresh), "-1\t0\t1\t0\t");
    CParameterGroup old;
    old.setSecondNumber(9);
    // The text of this revision is shorter than the four fields above. What it does not carry
    // stays as it was: the second number keeps its 9 and the hundreds flag its initial true.
    CState at19("4\t0\t");
    old.setState(at19, english(), 19, nullptr);
    EXPECT_EQ(old.getId(), 4);
    EXPECT_EQ(old.getSecondNumber(), 9);
    EXPECT_TRUE(old.getHundreds());

    struct Case {
        bool hundreds;
        const char* stored;
        const char* read;
    };
    // A base number of 1520 gives the mask 15-** for a hundreds group and 15-2* otherwise. A
    // stored name that already starts with a mask does not get a second one, and a blank after the
    // mask is dropped.
    for (const Case& c : {Case{true, "Motor", "15-**Motor"}, Case{true, "15-**Motor", "15-**Motor"},
                          Case{true, "15-** Motor", "15-**Motor"}, Case{false, "Motor", "15-2*Motor"}}) {
        SCOPED_TRACE(c.stored);
        CParameterGroup written;
        written.setId(7);
        written.setHundreds(c.hundreds);
        written.setName(english(), c.stored);
        CParameterGroup read;
        read.setBaseParameterNumber(1520);
        CState state(stateOf(written));
        read.setState(state, english(), 88, nullptr);
        EXPECT_EQ(read.getName(english()), c.read);
        EXPECT_EQ(read.getHundreds(), c.hundreds);
    }
    // A mask is cut off at the start of a name and when text follows it, together with the blank
    // between them. A lone mask, a mask after the text and one without leading digits are left
    // whole.
    EXPECT_EQ(withoutMask("15-** Motor"), "Motor");
    EXPECT_EQ(withoutMask("15-2*Motor"), "Motor");
    EXPECT_EQ(withoutMask("15-**"), "15-**");
    EXPECT_EQ(withoutMask("Motor 15-**"), "Motor 15-**");
    EXPECT_EQ(withoutMask("-**x"), "-**x");

    CParameterGroup names;
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { names.getName(english()); },
                                               "CParameterGroup::getName -- no name defined for that locale"));
    // setName reports whether a name was already there and does not replace it: the second call
    // returns true and Motordaten stays. The German name then also answers for English, which
    // threw while the group had no name.
    EXPECT_FALSE(names.setName(*platform::namedLocale("german"), "Motordaten"));
    EXPECT_TRUE(names.setName(*platform::namedLocale("german"), "Anders"));
    EXPECT_EQ(names.getName(*platform::namedLocale("german")), "Motordaten");
    EXPECT_EQ(names.getName(english()), "Motordaten");
}

TEST_F(GroupTest, BaseNumberComesFromTheFolderList) {
    CParameterGroup group;
    group.setId(7);
    group.setName(english(), "Motor");
    struct Case {
        std::vector<std::string> list;
        const char* name;
    };
    // The 000 entry does not decide the base when other numbers follow: 1520 gives 15. A list with
    // just 0 and an empty list both give 0, and so the mask 0-**.
    for (const Case& c : {Case{{"000", "1520", "1600"}, "15-**Motor"}, Case{{"0"}, "0-**Motor"},
                          Case{{}, "0-**Motor"}}) {
        CState state;
        state << c.list.size() << '\t';
        for (const auto& text : c.list) {
            state.writeString(text);
        }
        group.getState(state, english(), 88, nullptr);
        FolderStandIn folder;
        folder.setState(state, 88);
        EXPECT_EQ(folder.group.getName(english()), c.name);
    }
}

// The numbers come unsorted and with 1521 twice, yet the group holds 1520, 1520.2 and 1521: each
// matching proxy once, in list order. The group number is 1520 / 10 = 152 with the tens mask and
// 1520 / 100 = 15 with the hundreds mask.
TEST_F(GroupTest, ServerGroupsTakeTheirParametersAndMasks) {
    ScopedServer server("ParameterDLL.KX807.0628");
    GroupSpec tens;
    tens.id = 3;
    tens.names[0] = Variant::bstr("Drehzahl");
    tens.helps[0] = Variant::bstr("");
    tens.numbers = {Variant::i4(1521), Variant::i4(1520), Variant::i4(1521)};
    GroupSpec nothing;
    nothing.id = 4;
    nothing.names[0] = Variant::bstr("Leer");
    nothing.helps[0] = Variant::bstr("");
    // No proxy in the list has this number, so the subgroup would be empty and the built group
    // leaves it out.
    nothing.numbers = {Variant::i4(4711)};
    tens.subgroups = {nothing};
    server.spec().groups = {tens};
    DLLDevice device("ParameterDLL.KX807.0628");
    auto list = proxies({1500, 1520, 1521, 1600});
    list.emplace_back(parameter(1520, 2));
    sortByIdentity(list.begin(), list.end());

    const device::ParameterGroup group(list, false, 0, device.getGroups()->next());
    EXPECT_EQ(group.getId(), 3);
    EXPECT_EQ(group.getGroupNumber(), 152);
    EXPECT_EQ(group.getName(), "15-2* Drehzahl");
    ASSERT_EQ(group.getParameters().size(), 3u);
    EXPECT_EQ(group.getParameters()[1].getID(), CParameterID(1520, "", 2));
    EXPECT_EQ(group.getParameters()[2].getID().getNumber(), 1521);
    EXPECT_TRUE(group.getSubGroups().empty());
    EXPECT_FALSE(group.isEmpty());

    const device::ParameterGroup hundreds(list, true, 0, device.getGroups()->next());
    EXPECT_EQ(hundreds.getGroupNumber(), 15);
    EXPECT_EQ(hundreds.getName(), "15-** Drehzahl");
}

// A server group takes every proxy of each of its numbers, in list order,
// wherever the numbers fall in a long list: at its ends, in runs of one
// number, missing, close together or far apart.
TEST_F(GroupTest, ServerGroupsFindTheirNumbersAnywhereInALongList) {
    std::vector<int> all;
    // 600 entries make 200 even numbers from 10 (i = 0 to 2) to 408 (i = 597 to 599), with three
    // proxies each.
    for (int i = 0; i < 600; ++i) {
        all.push_back(10 + (i / 3) * 2);  // runs of three, odd numbers missing
    }
    const auto list = proxies(all);
    // The fourth case matches nothing: 11 falls between entries, 409 and 9999 after the last, 5
    // before the first. The seventh asks for 100 twice and for the missing 101, and finds six
    // proxies, three each of 100 and 102.
    const std::vector<std::vector<int>> cases = {
        {10},
        {408},
        {10, 408},
        {11, 409, 5, 9999},
        {12, 14, 16, 18, 20},
        {10, 12, 40, 400, 402, 404},
        {100, 100, 101, 102},
        {20, 36, 68, 132, 260},
    };
    for (const auto& numbers : cases) {
        ScopedServer server("ParameterDLL.KX807.0628");
        GroupSpec served;
        served.id = 7;
        served.names[0] = Variant::bstr("G");
        served.helps[0] = Variant::bstr("");
        for (const int n : numbers) {
            served.numbers.push_back(Variant::i4(n));
        }
        server.spec().groups = {served};
        DLLDevice device("ParameterDLL.KX807.0628");
        const device::ParameterGroup group(list, false, 0, device.getGroups()->next());

        std::vector<int> expected;
        for (const int n : all) {
            if (std::find(numbers.begin(), numbers.end(), n) != numbers.end()) {
                expected.push_back(n);
            }
        }
        std::vector<int> found;
        for (const auto& proxy : group.getParameters()) {
            found.push_back(proxy.getID().getNumber());
        }
        EXPECT_EQ(found, expected) << numbers.front() << " and " << numbers.size() - 1 << " more";
    }
}

TEST_F(GroupTest, TreeWalksAndLists) {
    using device::ParameterGroup;
    // The parameter number is 100 + id, so the ids 1 to 4 all fall into the hundred 1 and get the
    // mask 1-**.
    const auto make = [this](const char* name, int id) {
        return std::make_shared<ParameterGroup>(name, false, id, proxies({100 + id}), true, false, false);
    };
    ParameterGroup root("Alle", true, -1, {}, true, false, false);
    const auto a = make("A", 1);
    const auto a1 = make("A1", 2);
    const auto a2 = make("A2", 3);
    const auto b = make("B", 4);
    a->setSubGroup(a1);
    a->setSubGroup(a2);
    root.setSubGroup(a);
    root.setSubGroup(b);
    EXPECT_EQ(a->getName(), "1-** A");
    EXPECT_EQ(a->getGroupNumber(), 1);

    std::vector<std::string> walked;
    ParameterGroup::TPtr current;
    // Each call gets the group the last one returned, starting from null, and steps depth first:
    // A, its subgroups A1 and A2, then B, then null. The root is not visited. The limit of six
    // stops a walk that would not end.
    for (int i = 0; i < 6; ++i) {
        bool found = false;
        current = root.findNextGroup(current, found);
        if (!current) {
            break;
        }
        walked.push_back(current->getName());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1-** A", "1-** A1", "1-** A2", "1-** B"}));
    // The id search goes down into subgroups and finds A2 below A. The number search stays with
    // direct subgroups; A and B both belong to the hundred 1, and the first is returned.
    EXPECT_EQ(root.findSubGroupById(3), a2);
    EXPECT_EQ(root.findSubGroupById(9), nullptr);
    EXPECT_EQ(root.findSubGroupByNumber(1), a);
    EXPECT_EQ(root.findSubGroupByNumber(2), nullptr);  // A1 is no direct subgroup here
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { root.setSubGroup(nullptr); },
                                               "NULL ptr at ParameterGroup::setSubGroup( TPtr parameterGroup )"));

    // A menu keeps its name and id; the -19 group takes a mask.
    const ParameterGroup menu("Schnellmenü", false, -100, proxies({1520}), true, false, true);
    EXPECT_EQ(menu.getName(), "Schnellmenü");
    EXPECT_EQ(menu.getGroupNumber(), -100);
    const ParameterGroup always("Immer", true, -19, proxies({1520}), true, false, false);
    EXPECT_EQ(always.getName(), "15-** Immer");
    EXPECT_EQ(always.getGroupNumber(), -19);

    ParameterGroup sorted("Liste", false, -223, proxies({16, 17}), true, true, false);
    // The new parameter goes to its sorted place, between 16 and 17. A second 17 is refused by its
    // identity, though it is another object, and the list stays at three.
    sorted.addParameter(CParameterProxy(parameter(16, 3)));
    EXPECT_EQ(sorted.getParameters()[1].getID(), CParameterID(16, "", 3));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { sorted.addParameter(CParameterProxy(parameter(17))); },
                                               "This parameter already exists in group"));
    EXPECT_EQ(sorted.getParameters().size(), 3u);
}

/*
 * Checks how CAttribute writes itself as tab-separated text and reads it back: code, flag, name,
 * class name, then the value's own state. Most tests write one attribute with attributeState and
 * feed the text to a second one through readInto, whose starting content differs so that a field
 * left unread shows up. The parameter passed along matters, because it decides whether the stored
 * value is converted into the kind the attribute holds or replaces it. Two further tests compare
 * two reading paths with each other over many whole, odd and cut-off texts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <sstream>
#include <vector>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/DeviceError.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyTimeDifferenceValue.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/tests/ValueTestUtil.h"
#include "platform/Locale.h"
#include "testsupport/TestSupport.h"

using namespace paramtest;
namespace pn = property_name;

namespace {

const std::locale& english() { return *platform::namedLocale("english"); }

const std::type_info& typeOf(const IPropertyValue& value) { return typeid(value); }

// Gives the attribute's text at the given revision; the tests use it both as the result to check
// and as input for readInto.
std::string attributeState(const CAttribute& attribute, int revision, const CParameter* parameter) {
    CState state;
    attribute.getState(state, english(), revision, parameter);
    return state.str();
}

// The attribute holding 'current' reads the text.
void readInto(CAttribute& attribute, const std::string& text, int revision, CParameter* parameter) {
    CState state(text);
    attribute.setState(state, english(), revision, parameter);
}

// The parameter starts without a pending store record and on a persona built with its defaults. A
// test that wants the stored kind to win has to change one of these or build its own parameter.
// The registry is reset after each test so that nothing registered in one carries over to the
// next.
class AttributeTest : public EnglishLocale {
protected:
    AttributeTest() { parameter.clearStoreRecordPending(); }
    void TearDown() override {
        EnglishLocale::TearDown();
        CEnumeratedString::resetRegistry();
    }

    // Declared before the parameter, which keeps a pointer to it, so the persona is built first
    // and destroyed last.
    FakePersona persona;
    CParameter parameter{1, &persona};
};

}  // namespace

// From revision 70 the name is preceded by its length, here 7 for "Setup 1"; below that it stands
// alone. The value part is taken once, at revision 69, and expected unchanged at 70.
TEST_F(AttributeTest, StateTextNamesBelowAndFrom70) {
    const CAttribute attribute(CPropertyIntValue(5), pn::Setup1, 3, true);
    const std::string value = stateOf(CPropertyIntValue(5), 69, &parameter);
    EXPECT_EQ(attributeState(attribute, 69, &parameter), "3\t1\tSetup 1\t" + value);
    EXPECT_EQ(attributeState(attribute, 70, &parameter), "3\t1\t7\tSetup 1\t" + value);
}

// Writes each kind and reads it into an attribute already holding that kind. The samples include
// edge cases: 4000000000 lies above the signed 32-bit range, and the string contains a tab, the
// character that also separates the fields.
TEST_F(AttributeTest, SameKindRoundTrips) {
    CPropertyEnumeratedStringValue choice(1);
    choice.addItem("On", 1);
    choice.addItem("Off", 0);
    const std::shared_ptr<IPropertyValue> kinds[] = {
        std::make_shared<CPropertyIntValue>(0, -12, -100, 100, 0),
        std::make_shared<CPropertyUnsignedIntValue>(4000000000u, 0, 0xFFFFFFFFu, 0),
        std::make_shared<CPropertyDoubleValue>(2, 12.5, 0.01, -100.0, 100.0, true),
        std::make_shared<CPropertyStringValue>("Förderband\tzwei"),
        std::shared_ptr<IPropertyValue>(choice.clone()),
    };
    // 69 and 70 lie on either side of the change in how the name is written.
    for (const int revision : {69, 70, 88}) {
        for (const auto& stored : kinds) {
            SCOPED_TRACE(storedClassName(*stored) + " at " + std::to_string(revision));
            const CAttribute written(*stored, CEnumeratedString("Eigener Name"), 0, true);
            // The reader holds the same kind with another value.
            std::unique_ptr<IPropertyValue> current = stored->clone();
            // Without the reset the reader would hold the expected value from the start, and the
            // comparison would pass even if nothing were read.
            current->resetToDefault();
            // Name, code and flag all differ from the written ones, so each check below proves
            // that the field was replaced.
            CAttribute read(std::move(current), pn::Setup2, 1, false);
            readInto(read, attributeState(written, revision, &parameter), revision, &parameter);
            EXPECT_EQ(read.toString(), stored->toString());
            EXPECT_EQ(typeOf(*read.getValue()), typeOf(*stored));
            // The name contains a blank, so at revision 69, where no length is stored, a blank
            // must not end it.
            EXPECT_EQ(std::string(read.getName().getText()), "Eigener Name");
            EXPECT_EQ(read.getCode(), 0);
            EXPECT_TRUE(read.getFlag());
        }
    }
}

TEST_F(AttributeTest, TimeSpanReadsItsOwnState) {
    PropertyTimeDifferenceValueInterpreter span;
    // The single = is intended: the text is assigned, and the test stops if the result of the
    // assignment is false.
    ASSERT_TRUE(span = std::string("3723000;0"));
    const CAttribute written(span, pn::Setup1, 1, true);
    // Starts from a default-constructed value, so the expected text can come only from the state.
    CAttribute read(std::make_unique<PropertyTimeDifferenceValueInterpreter>(), pn::Setup1, 1, true);
    readInto(read, attributeState(written, 80, &parameter), 80, &parameter);
    EXPECT_EQ(read.toString(), span.toString());
}

// With a fixed name the attribute keeps its current kind, and a stored value of another kind is
// converted into it. Four pairs are tried, each through the number the stored value holds.
TEST_F(AttributeTest, FixedNameConvertsIntoTheCurrentKind) {
    parameter.setFixedName();
    const CAttribute storedInt(CPropertyIntValue(1234), pn::Setup1, 1, true);

    // Stored integer, current real: a real with the current scale.
    CAttribute real(std::make_unique<CPropertyDoubleValue>(2, 0.5, 0.01, -100.0, 100.0, true), pn::Setup1, 1, true);
    // The stored integer is taken as the raw number and multiplied by the current scale: 1234 *
    // 0.01 = 12.34. Scale and maximum remain those of the current value.
    readInto(real, attributeState(storedInt, 80, &parameter), 80, &parameter);
    // A pointer cast gives null for a wrong kind, so the assertion after it can end the test
    // before the pointer is used.
    const auto* converted = dynamic_cast<const CPropertyDoubleValue*>(real.getValue());
    ASSERT_NE(converted, nullptr);
    EXPECT_DOUBLE_EQ(converted->toDouble(), 12.34);
    EXPECT_DOUBLE_EQ(converted->getScale(), 0.01);
    EXPECT_DOUBLE_EQ(converted->getMaximum(), 100.0);

    // Stored real, current integer: the real's raw number.
    const CAttribute storedReal(CPropertyDoubleValue(1, 5.0, 0.5, 0.0, 100.0, true), pn::Setup1, 1, true);
    CAttribute integer(std::make_unique<CPropertyIntValue>(0, 0, 0, 100, 0), pn::Setup1, 1, true);
    readInto(integer, attributeState(storedReal, 80, &parameter), 80, &parameter);
    EXPECT_EQ(typeOf(*integer.getValue()), typeid(CPropertyIntValue));
    // The raw number of a real is its value divided by its scale: 5.0 / 0.5 = 10. Passing on the
    // value itself would give 5.
    EXPECT_EQ(integer.toInt(), 10);

    // Stored integer, current enumeration: the number with its number text
    // where the item had none, made the default.
    auto choices = std::make_unique<CPropertyEnumeratedStringValue>(0);
    // An item with the matching number but an empty text, so the number is known while there is
    // nothing to show for it.
    choices->addItem("", 1234);
    CAttribute enumeration(std::move(choices), pn::Setup1, 1, true);
    readInto(enumeration, attributeState(storedInt, 80, &parameter), 80, &parameter);
    const auto* items = dynamic_cast<const CPropertyEnumeratedStringValue*>(enumeration.getValue());
    ASSERT_NE(items, nullptr);
    // The item with the empty text stays and a second one with the same number is appended, so a
    // number may occur twice in the list.
    EXPECT_EQ(items->getItems(), (std::vector<std::pair<int, std::string>>{{1234, ""}, {1234, "1234"}}));
    EXPECT_EQ(items->toInt(), 1234);
    EXPECT_EQ(items->getDefault(), 1234);

    // Stored enumeration, current integer: the stored number.
    CPropertyEnumeratedStringValue storedChoice(7);
    storedChoice.addItem("Sieben", 7);
    CAttribute fromChoice(std::make_unique<CPropertyIntValue>(0, 0, 0, 100, 0), pn::Setup1, 1, true);
    readInto(fromChoice, attributeState(CAttribute(storedChoice, pn::Setup1, 1, true), 80, &parameter), 80,
             &parameter);
    EXPECT_EQ(fromChoice.toInt(), 7);
}

// At revision 65 the attribute is written with code 0, although it holds 5, and with
// CPropertyOctetString2Value as class name. Reading such a text leaves the reader as it was: it
// keeps code 5, its own class and its own octets 192, 168, 0, 1, not the 10, 0, 0, 1 of the
// writer.
TEST_F(AttributeTest, OctetsBelowRevision66) {
    const CAttribute written(CPropertyOctetToNStringValue('.', {10, 0, 0, 1}, 0), pn::Setup1, 5, true);
    const std::string text = attributeState(written, 65, &parameter);
    EXPECT_EQ(text.substr(0, 2), "0\t");
    EXPECT_NE(text.find("CPropertyOctetString2Value\t"), std::string::npos);

    CAttribute read(std::make_unique<CPropertyOctetToNStringValue>('.', std::vector<std::uint8_t>{192, 168, 0, 1}, 0),
                    pn::Setup1, 5, true);
    readInto(read, text, 65, &parameter);
    EXPECT_EQ(read.getCode(), 5);
    EXPECT_EQ(typeOf(*read.getValue()), typeid(CPropertyOctetToNStringValue));
    EXPECT_EQ(read.toString(), CPropertyOctetToNStringValue('.', {192, 168, 0, 1}, 0).toString());
}

// A class name that cannot be resolved ends the read with a device::Error, and the value held
// before must survive it.
TEST_F(AttributeTest, UnknownClassEndsWithError7) {
    CAttribute read(std::make_unique<CPropertyIntValue>(4), pn::Setup1, 1, true);
    try {
        readInto(read, "1\t1\t7\tSetup 1\tCPropertyFancyValue\t3\t0\t", 80, &parameter);
        // Reached only when readInto does not throw, so a missing error fails the test.
        FAIL() << "no error";
    } catch (const device::Error& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(std::string(e.what()), "CAttribute::setState: IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
        EXPECT_EQ(e.id(), "");
    }
    // The attribute keeps a usable value.
    EXPECT_EQ(read.toInt(), 4);
}

// The counterpart of the conversion test: here the stored class replaces whatever kind the
// attribute held. Three parameters lead to this, each for a different reason.
TEST_F(AttributeTest, FreshValuesOfTheStoredClass) {
    // An application parameter takes the stored kind.
    parameter.setID(CParameterID(1905, "", -1));
    CPropertyEnumeratedStringValue stored(3);
    const std::string text = attributeState(CAttribute(stored, pn::Setup1, 1, true), 80, &parameter);
    CAttribute application(std::make_unique<CPropertyIntValue>(3), pn::Setup1, 1, true);
    readInto(application, text, 80, &parameter);
    // The attribute held an integer before; the type check shows that the object was exchanged and
    // not just given the number 3.
    EXPECT_EQ(typeOf(*application.getValue()), typeid(CPropertyEnumeratedStringValue));
    EXPECT_EQ(application.toInt(), 3);

    // So does every parameter of a full-layout persona, and one whose record
    // is still pending.
    FakePersona full(true);
    CParameter legacy(1, &full);
    legacy.clearStoreRecordPending();
    const std::string fullText = attributeState(CAttribute(CPropertyIntValue(0, 8, 0, 50, 2), pn::Setup1, 1, true),
                                                80, &legacy);
    // Holds no value at all, so there is no current kind to convert into and the integer must be
    // created from the stored class name.
    CAttribute fresh;
    readInto(fresh, fullText, 80, &legacy);
    EXPECT_EQ(typeOf(*fresh.getValue()), typeid(CPropertyIntValue));
    EXPECT_EQ(fresh.toInt(), 8);

    // Unlike the fixture's parameter, this one does not get clearStoreRecordPending, which is the
    // condition under test; it shares the fixture's persona.
    CParameter pending(1, &persona);
    CAttribute fromString(std::make_unique<CPropertyIntValue>(1), pn::Setup1, 1, true);
    readInto(fromString, attributeState(CAttribute(CPropertyStringValue("abc"), pn::Setup1, 1, true), 80, &pending),
             80, &pending);
    EXPECT_EQ(fromString.toString(), "abc");
}

// readPlainState fills an attribute that holds no value, building it from the class name in the
// text.
TEST_F(AttributeTest, PlainReader) {
    const std::string text = attributeState(CAttribute(CPropertyIntValue(77), pn::Setup3, 1, true), 88, &parameter);
    CAttribute scratch;
    CState state(text);
    scratch.readPlainState(state, english(), 88, &parameter);
    EXPECT_EQ(scratch.toInt(), 77);
    EXPECT_EQ(scratch.getName(), pn::Setup3);

    // The plain reader does not build this class and throws, even though the text was written by
    // an attribute at the same revision.
    CState twoOctets(attributeState(CAttribute(CPropertyOctetString2Value(), pn::Setup3, 1, true), 88, &parameter));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { scratch.readPlainState(twoOctets, english(), 88, &parameter); },
                                               "Could not create the correct property"));
}

// The head read from the text itself against the stream's reads (which a
// tied stream uses): code, flag, name, errors, state and the rest of the text.
TEST_F(AttributeTest, HeadsReadAsTheStreamReadsThem) {
    const std::string value = "CPropertyIntValue\t5\t0\tnext";
    // The texts vary one field at a time: signs and leading zeros, flags other than 0 and 1,
    // missing or unusual white space, numbers at and beyond the 32-bit limits, name lengths that
    // are zero, negative, signed, too short or too long, names holding tabs or bytes above 127,
    // unknown class names, and finally texts cut off after each field. A reader working on the
    // text directly must treat them all as stream extraction does.
    const std::vector<std::string> texts = {
        "3\t1\t7\tSetup 1\t" + value, "-3\t0\t7\tSetup 1\t" + value, "+3\t0\t7\tSetup 1\t" + value,
        "- 3\t0\t7\tSetup 1\t" + value, "-\t0\t7\tSetup 1\t" + value, "03\t01\t07\tSetup 1\t" + value,
        "3\t2\t7\tSetup 1\t" + value, "3\t-1\t7\tSetup 1\t" + value, "3\t10\t7\tSetup 1\t" + value,
        "3\t1x7\tSetup 1\t" + value, "3x1\t7\tSetup 1\t" + value, "3 1 7 Setup 1 " + value,
        "\n 3\r\n1\v7\fSetup 1\t" + value, "999999999\t1\t0\t\t" + value, "1234567890\t1\t0\t\t" + value,
        "2147483648\t1\t0\t\t" + value, "-2147483649\t1\t0\t\t" + value, "000000000001\t1\t0\t\t" + value,
        "3\t1\t0\t\t" + value, "3\t1\t0\t" + value, "3\t1\t0\t\t\t \t" + value, "3\t1\t0x" + value,
        "3\t1\t-1\tx\t" + value, "3\t1\t+1\tx\t" + value, "3\t1\t01\tx\t" + value,
        "3\t1\t12345678901\tx\t" + value, "3\t1\t3\tabc\t\t" + value, "3\t1\t3\tabc " + value,
        "3\t1\t3\tabc" + value, "3\t1\t3\ta\tb\t" + value, "3\t1\t7\tSetup 1" + value,
        "3\t1\t8\tSetup 1\t" + value, "3\t1\t4\t\xC4l \xB0\t" + value, "3\t1\t2\t\x81\x8D\t" + value,
        "3\t1\t7\tSetup 1\tCPropertyFancyValue\t5\t0\t", "3\t1\t7\tSetup 1\t\tCPropertyIntValue\t5\t0\t",
        "3\t1\t7\tSetup 1\tcpropertyintvalue\t5\t0\t", "", "3", "3\t", "3\t1", "3\t1\t", "3\t1\t7",
        "3\t1\t7\t", "3\t1\t7\tSetup 1", "3\t1\t7\tSetup 1\t", "3\t1\t7\tSetup 1\t \t",
        "3\t1\t7\tSetup 1\tCPropertyIntValue", "3\t1\t7\tSetup 1\tCPropertyIntValue\t",
        "3\t1\t0\t", "3\t1\t0\t\t", "3\t1\t99\tSetup 1\t", "3\t1\t2000000001\tx\t" + value,
    };
    // Everything a caller could observe after a read. The defaulted comparison covers every
    // member, so a field added here is compared without further changes.
    struct Outcome {
        int code = 0;
        bool flag = false;
        std::string name;
        int value = 0;
        std::string error;
        testing_support::StreamEnd end;
        bool operator==(const Outcome&) const = default;
    };
    // Has no buffer and is never written to; just being tied makes the reader go through the
    // stream. It must outlive the states that point to it.
    std::ostream tie(nullptr);
    const auto read = [&](const std::string& text, int revision, bool tied) {
        Outcome outcome;
        CState state(text);
        state.imbue(std::locale::classic());
        if (tied) {
            state.tie(&tie);
        }
        CAttribute attribute;
        try {
            // An error leaves the function early, so the outcome's value stays 0 and the message
            // is kept instead of ending the test.
            attribute.readPlainState(state, std::locale::classic(), revision, &parameter);
            outcome.value = attribute.toInt();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        // Read after an error too: how far the head got before the failure must also agree between
        // the two ways.
        outcome.code = attribute.getCode();
        outcome.flag = attribute.getFlag();
        outcome.name = attribute.getName().getText();
        outcome.end = testing_support::endOf(state);
        return outcome;
    };
    for (const auto& text : texts) {
        for (const int revision : {69, 70, 88}) {
            const Outcome plain = read(text, revision, false);
            const Outcome streamed = read(text, revision, true);
            // All fields are printed by hand so that a failure shows which text, revision and
            // field differ.
            EXPECT_TRUE(plain == streamed) << '"' << text << "\" at " << revision << ": " << plain.code << ' '
                                           << plain.flag << " \"" << plain.name << "\" " << plain.error << ' '
                                           << plain.end << " against " << streamed.code << ' ' << streamed.flag
                                           << " \"" << streamed.name << "\" " << streamed.error << ' ' << streamed.end;
        }
    }
    // The plain form itself reads as it was written.
    const Outcome written = read("12\t1\t7\tSetup 2\t" + value, 88, false);
    // The comparison above would also pass if both ways were wrong alike, so one text is checked
    // against fixed results.
    EXPECT_EQ(written.code, 12);
    EXPECT_TRUE(written.flag);
    EXPECT_EQ(written.name, "Setup 2");
    EXPECT_EQ(written.value, 5);
    // Reading the value stops right behind its last number, and the separator stays in the stream
    // for the next reader.
    EXPECT_EQ(written.end.rest, "\tnext");
}

// An integer read into the value itself against one read into its copy:
// the value's whole state, the stream's state and the rest of the text.
TEST_F(AttributeTest, IntegersReadInPlaceAsIntoACopy) {
    // The items after the class name, in short and long forms, with some missing, not numeric or
    // too large.
    const std::vector<std::string> texts = {"5\t0\t",       "-7\t1\t-100\t100\t", "5\t1\t",  "5\t",
                                            "",             "x\t0\t",              "5\t2\t",  "99999999999\t0\t",
                                            "1\t2\t3\t4\t0\t", "1\t2\t3\t4\t1\t5\t6\t", "1\t2\t3\t"};
    // Different starting values and limits, so that whatever a read leaves untouched becomes
    // visible in the comparison.
    const std::vector<std::shared_ptr<CPropertyIntValue>> kinds = {
        std::make_shared<CPropertyIntValue>(4), std::make_shared<CPropertyIntValue>(0, -12, -100, 100, 0),
        std::make_shared<CPropertyIntValue>(3, 8, 0, 50, 2)};
    // The value must also read the same with no owning parameter, hence the null pointer. Together
    // this makes 2 * 3 * 11 = 66 cases.
    for (CParameter* owner : {&parameter, static_cast<CParameter*>(nullptr)}) {
        for (const auto& kind : kinds) {
            for (const auto& items : texts) {
                const std::string text = "1\t1\t7\tSetup 1\tCPropertyIntValue\t" + items + "next";
                // The attribute is built from *kind, and the reference below from a clone of it,
                // so both start equal and kind can serve the next text.
                CAttribute read(*kind, pn::Setup1, 1, true);
                CState state(text);
                std::string error;
                try {
                    read.setState(state, std::locale::classic(), 80, owner);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                // The copy reads the same bytes after the head.
                const std::unique_ptr<IPropertyValue> copy = kind->clone();
                // Holds only what follows the class name, because the attribute has consumed the
                // head by the time its value is read.
                CState reference(items + "next");
                std::string referenceError;
                try {
                    copy->setState(reference, std::locale::classic(), 80, owner);
                } catch (const std::exception& e) {
                    referenceError = e.what();
                }
                const std::string where = '"' + text + '"';
                // Both messages are empty when both reads succeed, so this also catches an error
                // on one side only.
                EXPECT_EQ(error, referenceError) << where;
                // Checked after failed reads as well: a read that breaks off halfway must leave
                // both values with the same partial content.
                EXPECT_EQ(stateOf(*read.getValue(), 80, owner), stateOf(*copy, 80, owner)) << where;
                EXPECT_EQ(read.toString(), copy->toString()) << where;
                EXPECT_EQ(testing_support::endOf(state), testing_support::endOf(reference)) << where;
            }
        }
    }
}

TEST_F(AttributeTest, CopiesCloneTheValue) {
    CAttribute original(std::make_unique<CPropertyIntValue>(1), pn::Setup1, 1, true);
    const auto copy = original.cloneShared();
    *original.getValue() = 5;
    // The original was set to 5 after copying; a shared value object would show 5 here.
    EXPECT_EQ(copy->toInt(), 1);
    // A default-constructed attribute has no value, and asking it for a number throws.
    EXPECT_THROW(CAttribute().toInt(), std::logic_error);
}

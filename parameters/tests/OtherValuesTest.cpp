/*
 * Exercises the real, text, octet-string, two-octet and enumerated property values through
 * assignment, display text, limits and defaults, and then through their two storage forms. The
 * older form is a tab-separated state text whose layout depends on the revision and on the
 * parameter's persona; the newer one is a TLV record. The storage tests fill a value, write it,
 * read the result into a second object and compare the two. Many checks build on the value left by
 * the line before, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "TLV/TLV_Error.h"
#include "common/ProjectFileTags.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/tests/ValueTestUtil.h"

using namespace paramtest;

namespace {

class OtherValues : public EnglishLocale {};

// Gives a temporary the static type of the interface, so that an assignment from it picks the
// overload for another property value.
const IPropertyValue& asValue(const IPropertyValue& v) { return v; }

}  // namespace

TEST_F(OtherValues, RealLimitsAllowOneThousandth) {
    // The arguments are decimals, value, scale, minimum, maximum and whether raw numbers are
    // signed.
    CPropertyDoubleValue v(2, 15.0, 1.0, 10.0, 20.0, true);
    // The assignments bracket the tolerance on both sides: 9.995 and 20.01 pass, while 9.98 and
    // 20.05 are refused.
    EXPECT_TRUE(v = 9.995);
    EXPECT_FALSE(v = 9.98);
    EXPECT_TRUE(v = 20.01);
    EXPECT_FALSE(v = 20.05);
    EXPECT_FALSE(v = std::nan(""));
    EXPECT_EQ(v.compareWithRange(9.98), -1);
    EXPECT_EQ(v.compareWithRange(21.0), 1);
    // The last accepted value is kept as given and not pulled to the limit of 20. The refused
    // 20.05 and NaN left it untouched.
    EXPECT_EQ(v.toDouble(), 20.01);
    // A raw number inside the tolerance stores the limit itself.
    CPropertyDoubleValue raw(2, 15.0, 0.001, 10.0, 20.0, true);
    // An unsigned number is multiplied by the scale: 9995 * 0.001 is 9.995, which as a double
    // would have been stored unchanged.
    EXPECT_TRUE(raw = std::uint32_t{9995});
    EXPECT_EQ(raw.toDouble(), 10.0);
    EXPECT_FALSE(raw = std::uint32_t{9980});
    EXPECT_TRUE(raw = 15);  // an int is not scaled
    EXPECT_EQ(raw.toDouble(), 15.0);
}

TEST_F(OtherValues, RealScaleAndRounding) {
    const struct {
        double value;
        std::uint32_t dword;
        int integer;
    } cases[] = {{61.25, 123, 122}, {-61.25, static_cast<std::uint32_t>(-123), -122}, {61.0, 122, 122}};
    for (const auto& c : cases) {
        const CPropertyDoubleValue v(3, c.value, 0.5, -1000.0, 1000.0, true);
        EXPECT_EQ(v.toDword(), c.dword) << c.value;
        EXPECT_EQ(v.toInt(), c.integer) << c.value;
    }
    // Raw limits are server numbers, signed or unsigned.
    CPropertyDoubleValue signedLimits(1, 0.0, 0.1, 0.0, 0.0, true);
    // The raw limit is scaled on the way in, -50 * 0.1 = -5.0, and divided by the scale again in
    // getMinValue.
    signedLimits.setMin(-50);
    signedLimits.setMax(50);
    EXPECT_DOUBLE_EQ(signedLimits.getMinimum(), -5.0);
    EXPECT_EQ(signedLimits.getMinValue(), -50);
    EXPECT_EQ(signedLimits.getMaxValue(), 50);
    CPropertyDoubleValue unsignedLimits(1, 0.0, 1.0, 0.0, 0.0, false);
    // Without the signed flag the bits of -1 are read as an unsigned 32-bit number, 4294967295.
    unsignedLimits.setMax(-1);
    EXPECT_EQ(unsignedLimits.getMaximum(), 4294967295.0);
}

TEST_F(OtherValues, RealTexts) {
    EXPECT_EQ(CPropertyDoubleValue(2, 5.0, 1.0, 0.0, 10.0, true).toString(), "5.00");
    EXPECT_EQ(CPropertyDoubleValue(0, 5.4, 1.0, 0.0, 10.0, true).toString(), "5");
    EXPECT_EQ(CPropertyDoubleValue(3, -0.5, 1.0, -1.0, 10.0, true).toString(), "-0.500");

    // The value counts milliseconds: 3600000 + 120000 + 3000 + 4 = 3723004 is one hour, two
    // minutes, three seconds and four milliseconds.
    CPropertyDoubleValue clock(0, true, 3723004.0, 0.0, 1.0, 1e9, 0.0);
    EXPECT_EQ(clock.toString(), "01:02:03.004");
    // Hours do not wrap at 24: the text becomes 25 * 3600000 = 90000000 and is shown as 25 hours
    // again.
    EXPECT_TRUE(clock = std::string("25:00:00"));
    EXPECT_EQ(clock.toDisplayString(), "25:00:00.000");
    // Unreadable time text throws when assigned, but fromDisplayString answers false for the same
    // text. Either way the earlier 90000000 stays.
    EXPECT_TRUE(throwsWith<std::range_error>(
        [&] { clock = std::string("soon"); },
        "CPropertyDoubleValue::operator = (const CString &rhs) -- Value outside of range"));
    EXPECT_FALSE(clock.fromDisplayString("soon"));
    EXPECT_EQ(clock.toDouble(), 90000000.0);

    CPropertyDoubleValue plain(2, 1.0, 1.0, 0.0, 10.0, true);
    // The comma is taken as a digit separator, so the result is 1000.5 although the maximum is 10.
    EXPECT_TRUE(plain = std::string("1,000.5"));  // text assignments take no range test
    EXPECT_EQ(plain.toDouble(), 1000.5);
    // A plain real takes text without a number as 0.0 and still answers true, unlike the clock
    // value above, which throws.
    EXPECT_TRUE(plain = std::string("abc"));
    EXPECT_EQ(plain.toDouble(), 0.0);

    // Equal at the shown decimals is default-equal.
    CPropertyDoubleValue shown(2, 1.0, 1.0, 0.0, 10.0, true);
    // At two decimals 1.001 reads 1.00, the same as the value, while 1.01 differs in the last
    // shown digit.
    shown.setDefault(1.001);
    EXPECT_TRUE(shown.isDefault());
    shown.setDefault(1.01);
    EXPECT_FALSE(shown.isDefault());

    // An integer takes a real through its text.
    CPropertyIntValue integer(0, 0, 100);
    // Assigning through the interface reference selects the overload that takes another property
    // value. The real's text is "12.50", from which the integer keeps 12.
    IPropertyValue& target = integer;
    EXPECT_TRUE(target = asValue(CPropertyDoubleValue(2, 12.5, 1.0, 0.0, 100.0, true)));
    EXPECT_EQ(integer.toInt(), 12);
}

TEST_F(OtherValues, RealWidening) {
    CPropertyDoubleValue fresh;
    EXPECT_FALSE(fresh = 0.0);  // below the smallest positive float until limits are set
    EXPECT_FALSE(fresh = -1.0);
    EXPECT_TRUE(fresh = 1.0);

    CPropertyDoubleValue v(1, 5.0, 1.0, 0.0, 10.0, true);
    // For numbers the result tells whether a limit moved. 5.0 already lies between 0 and 10, so
    // nothing changes.
    EXPECT_FALSE(v.extendRange(5.0));
    EXPECT_TRUE(v.extendRange(std::string("5")));  // the text form always answers true
    EXPECT_FALSE(v.isRangeExtended());
    EXPECT_TRUE(v.extendRange(-3.0));
    EXPECT_EQ(v.getMinimum(), -3.0);
    // The unsigned number is raw, but with a scale of 1.0 it gives 20.0 directly as the new
    // maximum.
    EXPECT_TRUE(v.extendRange(std::uint32_t{20}));
    EXPECT_EQ(v.getMaximum(), 20.0);
}

TEST_F(OtherValues, TextValues) {
    CPropertyStringValue v("A");
    EXPECT_TRUE(v = std::string("B"));
    v.restorePrevious();
    EXPECT_EQ(v.toString(), "A");
    // A real becomes text with six decimals, whatever its own precision.
    EXPECT_TRUE(v = 1.5);
    EXPECT_EQ(v.toString(), "1.500000");
    // An int is written as an unsigned 32-bit number, so -1 becomes 4294967295.
    EXPECT_TRUE(v = -1);
    EXPECT_EQ(v.toString(), "4294967295");
    EXPECT_TRUE(v = std::string("12abc"));
    // Reading a number from text stops at the first character that does not belong to it, so
    // "12abc" gives 12.
    EXPECT_EQ(v.toInt(), 12);
    EXPECT_EQ(v.toDouble(), 12.0);
    // A text has no range: widening answers false, whereas setting a limit throws.
    EXPECT_FALSE(v.extendRange(std::string("5")));
    EXPECT_FALSE(v.extendRange(5.0));
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { v.setMax(1); },
                                             "CPropertyStringValue::setMax -- No Min/Max for String value."));
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { v.setMin(1); },
                                             "CPropertyStringValue::setMin -- No Min/Max for String value."));
    v.setDefault(7);
    EXPECT_EQ(v.getDefault(), "7");

    // The text is stored whole, however many bytes its characters take.
    CPropertyStringValue text("Drehzahl \xC2\xB5/min \xE2\x82\xAC");
    const tlv::RecordConstPtr record = recordThroughWire(text, 88);
    EXPECT_EQ(record->getWString(projectfile::PARAMETER_WSTRING_VALUE), L"Drehzahl \u00B5/min \u20AC");
    CPropertyStringValue back;
    back.deserialize(record, deviceReaderAt(88));
    EXPECT_EQ(back.toString(), text.toString());
    EXPECT_EQ(hexOf(*CPropertyStringValue("").serialize(80)), "34 00 00 02 08 00 00 00 38 00 00 07 00 00 00 00");

    // A text padded with NULs by another writer ends at the first one.
    auto padded = parameters::newValueRecord();
    // The explicit length of 5 keeps the three NULs in the string; built from the bare literal it
    // would end after "ab".
    padded->setWString(projectfile::PARAMETER_WSTRING_VALUE, std::wstring(L"ab\0\0\0", 5));
    back.deserialize(padded, deviceReaderAt(88));
    EXPECT_EQ(back.toString(), "ab");
}

TEST_F(OtherValues, TextStateBelowRevision24IsALocaleString) {
    FakePersona plain(false);
    CParameter parameter(1, &plain);
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // \x9F escape.
    const CPropertyStringValue v("Gr\xC3\xB6\xC3\x9F" "e");
    // Up to revision 23 a locale name with its own length, "7\tenglish", stands before the text;
    // revision 24 leaves it out. The text length is 5 in both, since the state holds one byte for
    // each character while the UTF-8 value has 7.
    EXPECT_EQ(stateOf(v, 23, &parameter), "CPropertyStringValue\t7\tenglish\t5\tGr\xF6\xDF" "e\t");
    EXPECT_EQ(stateOf(v, 24, &parameter), "CPropertyStringValue\t5\tGr\xF6\xDF" "e\t");
    for (int revision : {23, 24}) {
        CPropertyStringValue back;
        readState(back, stateOf(v, revision, &parameter), revision, &parameter);
        EXPECT_EQ(back.toString(), v.toString()) << revision;
    }
    // A text written by the old program at revision 23.
    CPropertyStringValue old;
    readState(old, "CPropertyStringValue\t1\tC\t4\tWert\t", 23, &parameter);
    EXPECT_EQ(old.toString(), "Wert");
}

TEST_F(OtherValues, OctetStringDisplayTexts) {
    // The last argument picks the display format: 0 shows decimal octets and 2 shows hexadecimal
    // ones, joined by the given separator. The storage text uses "|" whatever the separator is.
    CPropertyOctetToNStringValue ip('.', {192, 168, 0, 1}, 0);
    EXPECT_EQ(ip.toDisplayString(), "192.168.0.1");
    EXPECT_EQ(ip.toString(), "192|168|0|1");
    EXPECT_TRUE(ip.fromDisplayString("10.0.0.255"));
    EXPECT_EQ(ip.toString(), "10|0|0|255");
    // Bad entries fail in two ways. A part that is no number, or a number above 255, throws; a
    // wrong shape, such as a missing, empty or four-digit part, returns false.
    EXPECT_TRUE(throwsWith<std::range_error>([&] { ip.fromDisplayString("10.0.0.256"); },
                                             "OctetToNString value must be between 0 and 255"));
    EXPECT_TRUE(throwsWith<std::range_error>([&] { ip.fromDisplayString("10.a.0.1"); },
                                             "Incorrect value entered by the user"));
    EXPECT_FALSE(ip.fromDisplayString("10.0.0"));
    EXPECT_FALSE(ip.fromDisplayString("10.0.0.1000"));
    EXPECT_FALSE(ip.fromDisplayString("10..0.1"));
    EXPECT_EQ(ip.toString(), "10|0|0|255");
    ip.restorePrevious();
    EXPECT_EQ(ip.toString(), "192|168|0|1");

    CPropertyOctetToNStringValue mac(':', {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 2);
    EXPECT_EQ(mac.toDisplayString(), "0:1A:2B:3C:4D:5E");
    EXPECT_TRUE(mac.fromDisplayString("0:1A:2B:3C:4D:5E"));
    // Hex digits are accepted in either case and with a leading zero, but shown in upper case
    // without it, so "0a" comes back as "A".
    EXPECT_TRUE(mac.fromDisplayString("0a:1b:2c:3d:4e:5f"));
    EXPECT_EQ(mac.toDisplayString(), "A:1B:2C:3D:4E:5F");
    EXPECT_FALSE(mac.fromDisplayString(":1b:2c:3d:4e:5f:6"));
    EXPECT_FALSE(mac.fromDisplayString("0a:1b:2c:3d:4e:5ff"));

    // Display entry is refused when the value holds one octet or none, even if the number itself
    // would fit.
    CPropertyOctetToNStringValue one('.', {7}, 0);
    EXPECT_FALSE(one.fromDisplayString("8"));
    // A format number with no display form, such as 5, gives an empty text and does not throw.
    EXPECT_EQ(CPropertyOctetToNStringValue('.', {1, 2}, 5).toDisplayString(), "");
    CPropertyOctetToNStringValue none('.', {}, 0);
    EXPECT_FALSE(none.fromDisplayString("1.2"));

    // The storage text takes any length; restoring needs the same length.
    EXPECT_TRUE(ip = std::string("1|2"));
    // The previous value has four octets and the current one two, so the restore changes nothing.
    ip.restorePrevious();
    EXPECT_EQ(ip.toString(), "1|2");
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { ip = 5; }, "Cannot assign int-value to CPropertyOctetToNStringValue"));
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { ip = 5u; },
                                             "Cannot assign DWORD-value to CPropertyOctetToNStringValue"));
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { ip = 5.0; },
                                             "Cannot assign double-value to CPropertyOctetToNStringValue"));
    CState state;
    // An empty octet list cannot be written as state text and throws instead.
    EXPECT_TRUE(throwsWith<std::logic_error>(
        [&] { CPropertyOctetToNStringValue('.', {}, 0).getState(state, std::locale::classic(), 1, nullptr); },
        "Invalid CPropertyOctetToNStringValue instance"));
}

TEST_F(OtherValues, TwoOctets) {
    CPropertyOctetString2Value v;
    // The high octet comes first: 0x0102 is {1,2}, and 1 * 256 + 2 = 258.
    EXPECT_TRUE(v = 0x0102);
    EXPECT_EQ(v.toString(), "{1,2}");
    EXPECT_EQ(v.toDword(), 258u);
    EXPECT_TRUE(v = std::string("{ 3 , 4 }"));
    EXPECT_EQ(v.toString(), "{3,4}");
    // Text of exactly two characters without braces is taken as the two octets themselves, here
    // the codes of A and B. Three characters, or a malformed brace form, are refused.
    EXPECT_TRUE(v = std::string("AB"));
    EXPECT_EQ(v.toString(), "{65,66}");
    EXPECT_FALSE(v = std::string("{3;4}"));
    EXPECT_FALSE(v = std::string("{{3,4}"));
    EXPECT_FALSE(v = std::string("ABC"));
    EXPECT_TRUE(v = 0x1234);
    EXPECT_EQ(v.toString(), "{18,52}");
    // The raw number survives a round trip through both octets.
    EXPECT_TRUE(v = std::uint32_t{0x03C8});
    EXPECT_EQ(v.toString(), "{3,200}");
    EXPECT_EQ(v.toDword(), 0x03C8u);
    // The second octet supplies the digits after the decimal point: {3,200} reads as 3.200. The
    // result therefore does not follow the octets' order, since {3,5} gives 3.5 and {3,12} gives
    // the smaller 3.12.
    EXPECT_DOUBLE_EQ(v.toDouble(), 3.2);
    EXPECT_TRUE(v = std::string("{3,5}"));
    EXPECT_DOUBLE_EQ(v.toDouble(), 3.5);
    EXPECT_TRUE(v = std::string("{3,12}"));
    EXPECT_DOUBLE_EQ(v.toDouble(), 3.12);
    v.restorePrevious();
    EXPECT_EQ(v.toString(), "{3,5}");
    EXPECT_TRUE(throwsWith<std::logic_error>([&] { v = 1.0; },
                                             "Cannot assign double-value to CPropertyOctetString2Value"));
    EXPECT_THROW(v.setDefault(std::string()), std::invalid_argument);
    // One character fills the first octet and the second becomes 0. An empty default has no first
    // octet to take and throws.
    v.setDefault(std::string("Z"));
    v.resetToDefault();
    EXPECT_EQ(v.toString(), "{90,0}");
}

TEST_F(OtherValues, TwoOctetsThatAreTabOrNulStayTwoCharacters) {
    FakePersona dialog(true);
    CParameter parameter(1, &dialog);
    CPropertyOctetString2Value v;
    // Tab also separates the fields of a state, and NUL ends a C string, so these octets must be
    // read by count and not by searching for an end.
    v.setDefault(std::string("\t", 1));
    ASSERT_TRUE(v = std::string("\0\t", 2));
    for (int revision : {26, 27, 75}) {
        const std::string state = stateOf(v, revision, &parameter);
        CPropertyOctetString2Value back;
        // More text follows the value, as in a longer state, so the reader has to stop at the
        // right character without help from the end of the string.
        readState(back, state + "CPropertyIntValue\t", revision, &parameter);
        EXPECT_EQ(back.toString(), "{0,9}") << revision;
        back.resetToDefault();
        EXPECT_EQ(back.toString(), "{9,0}") << revision;
    }
    // After the class name come a separator, the default's octets 9 and 0, a separator, the
    // value's octets 0 and 9, and a last separator. The name has 26 characters and the rest 7; the
    // explicit 33 keeps the NULs in the string.
    EXPECT_EQ(stateOf(v, 27, &parameter), std::string("CPropertyOctetString2Value\t\t\0\t\0\t\t", 33));
}

TEST_F(OtherValues, Enumerations) {
    CPropertyEnumeratedStringValue v(0);
    // A number is accepted when some item has it, so without items even 0 is refused and the value
    // has no text.
    EXPECT_FALSE(v = 0);  // no items yet
    EXPECT_TRUE(throwsWith<std::range_error>([&] { v.toString(); }, "Invalid m_value"));
    v.addItem("Off", 0);
    v.addItem("On", 1);
    v.addItem("Also on", 1);
    EXPECT_TRUE(v = std::string("On"));
    EXPECT_EQ(v.toInt(), 1);
    // Item texts are compared with case.
    EXPECT_FALSE(v = std::string("on"));
    EXPECT_FALSE(v = 2);
    EXPECT_TRUE(v = std::string("Also on"));
    EXPECT_EQ(v.toString(), "On");  // the first item of the number
    // The fraction is cut off before the items are searched, so 0.7 selects number 0.
    EXPECT_TRUE(v = 0.7);
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_FALSE(v = std::nan(""));
    // The refused NaN left the previous value alone, so this goes back from 0 to 1.
    v.restorePrevious();
    EXPECT_EQ(v.toInt(), 1);
    EXPECT_EQ(v.getItemText(0), "Off");
    EXPECT_TRUE(throwsWith<std::range_error>([&] { v.getItemText(5); }, "Invalid index"));
    EXPECT_FALSE(v.fromDisplayString("Maybe"));

    // A file may hold a number that no item has.
    auto record = parameters::newValueRecord();
    record->setSigned32(projectfile::PARAMETER_SIGNED32_VALUE, 7);
    // Reading a record does not check the number against the items. It stays readable as an int,
    // while asking for its text throws until a matching item is added.
    v.deserialize(record, deviceReaderAt(88));
    EXPECT_EQ(v.toInt(), 7);
    EXPECT_THROW(v.toDisplayString(), std::range_error);
    v.addItem("Seven", 7);
    EXPECT_EQ(v.toDisplayString(), "Seven");
}

TEST_F(OtherValues, EnumerationItemsOfTheOldestStates) {
    FakePersona dialog(true);
    CParameter parameter(1, &dialog);
    // Written by the old program at revision 20: each item after one
    // skipped character, its text a CLocaleString.
    CPropertyEnumeratedStringValue v;
    // An item reads as a locale name with its length, a text with its length and then its number:
    // "1\tC\t3\tOff\t0" and "1\tC\t2\tOn\t1".
    readState(v, "CPropertyEnumeratedStringValue\t0\t0\t1\t2\t1\tC\t3\tOff\t0\t1\tC\t2\tOn\t1\t1\t", 20, &parameter);
    ASSERT_EQ(v.getItems().size(), 2u);
    EXPECT_EQ(v.getItemText(0), "Off");
    EXPECT_EQ(v.toString(), "On");

    CPropertyEnumeratedStringValueItem item;
    CState state("1\tC\t5\tReady\t3\t");
    // At revision 23 an item's text still has the locale name in front of it.
    item.setState(state, std::locale::classic(), 23, &parameter);
    EXPECT_EQ(item.text, "Ready");
    EXPECT_EQ(item.number, 3);
}

TEST_F(OtherValues, RecordsAreRefusedByTag) {
    // A record with a different tag stands in for wrong input; every kind must refuse it with its
    // own class name in the message.
    const auto other = std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD);
    CPropertyDoubleValue d;
    CPropertyStringValue s;
    CPropertyOctetToNStringValue n('.', {1}, 0);
    CPropertyOctetString2Value two;
    CPropertyEnumeratedStringValue e;
    const std::pair<IPropertyValue*, const char*> kinds[] = {
        {&d, "CPropertyDoubleValue"},
        {&s, "CPropertyStringValue"},
        {&n, "CPropertyOctetToNStringValue"},
        {&two, "CPropertyOctetString2Value"},
        {&e, "CPropertyEnumeratedStringValue"},
    };
    for (const auto& kind : kinds) {
        IPropertyValue* value = kind.first;
        EXPECT_TRUE(throwsWith<std::runtime_error>(
            [&] { value->deserialize(other, deviceReaderAt(88)); },
            std::string("Invalid record at ") + kind.second + "::deserialize( tlv::RecordConstPtr parameterValueRecord )"));
    }
    // Two octets need two elements.
    CPropertyOctetToNStringValue single('.', {9}, 0);
    EXPECT_THROW(two.deserialize(single.serialize(88), deviceReaderAt(88)), std::runtime_error);
}

// The old state writes reals in six (limits) or fourteen (the value)
// digits: where those would change a real, it is written in the digits that
// keep it; reals those digits hold keep their bytes.
TEST_F(OtherValues, RealsComeBackFromTheOldStateAsTheyWere) {
    FakePersona dialog(true);
    CParameter parameter(1, &dialog);
    // 0.1 + 0.2 differs from 0.3 only beyond the fourteenth digit, and the default 1234567.25
    // needs nine digits where six would give 1.23457e+06. Both would come back changed in the
    // short format.
    CPropertyDoubleValue value(2, 0.1 + 0.2, 1.0, -1234567.0, 1234567.0, true);
    value.setDefault(1234567.25);
    const std::string state = stateOf(value, 75, &parameter);
    EXPECT_NE(state.find("\t1234567.25\t"), std::string::npos) << state;
    CPropertyDoubleValue back;
    readState(back, state, 75, &parameter);
    EXPECT_EQ(back.getDefault(), 1234567.25);
    EXPECT_EQ(back.getMaximum(), 1234567.0);
    EXPECT_EQ(back.getMinimum(), -1234567.0);
    EXPECT_EQ(back.toDouble(), 0.1 + 0.2);

    CPropertyDoubleValue plain(2, 12.5, 0.01, -50.0, 5000.0, true);
    plain.setDefault(1.5);
    // These reals fit the short digits and are written plainly. The fields begin with default,
    // scale, decimals, maximum and minimum; the value 12.5 comes near the end.
    EXPECT_EQ(stateOf(plain, 75, &parameter), "CPropertyDoubleValue\t1.5\t0.01\t2\t5000\t-50\t1\t12.5\t0\t");
}

// A fixed-name parameter stores its value divided by its scale: values of
// its decimals come back exact in the format's digits; one the quotient
// cannot bring back is said at the save.
TEST_F(OtherValues, AFixedNameRealComesBackThroughItsScale) {
    FakePersona plain(false);
    CParameter parameter(1, &plain);
    parameter.setFixedName();
    struct Case {
        int decimals;
        double value;
        double scale;
        const char* written;
    };
    // The first three are values of their decimals, so the quotient is written short: 99.99 /
    // 0.001 gives "99990". One third is no value of three decimals, and 0.333 would be a different
    // number, so it is written with 17 digits.
    for (const Case& c : {Case{2, 99.99, 0.001, "99990"}, Case{1, -3.3, 0.1, "-33"}, Case{2, 12.5, 0.01, "1250"},
                          Case{3, 1.0 / 3.0, 1.0, "0.33333333333333331"}}) {
        CPropertyDoubleValue value(c.decimals, c.value, c.scale, -1e6, 1e6, true);
        // A value that cannot come back is reported on stderr during the save. Each capture must
        // be fetched before the next one starts, because googletest allows one at a time.
        testing::internal::CaptureStderr();
        const std::string state = stateOf(value, 75, &parameter);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.value;
        EXPECT_EQ(state, std::string("CPropertyDoubleValue\t") + c.written + "\t0\t") << c.value;
        // The state holds the quotient but neither scale nor decimals, so the reading object must
        // already have the same ones. It starts at 0.0 to show that the value was really read.
        CPropertyDoubleValue back(c.decimals, 0.0, c.scale, -1e6, 1e6, true);
        readState(back, state, 75, &parameter);
        EXPECT_EQ(back.toDouble(), c.value) << state;
    }
    // A hair off a value of its decimals: the reader would take the value.
    const double nearly = std::nextafter(99.99, 100.0);
    CPropertyDoubleValue value(2, nearly, 0.001, -1e6, 1e6, true);
    testing::internal::CaptureStderr();
    stateOf(value, 75, &parameter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Parameter " + parameter.getID().getText() + " \"" + parameter.getName() +
                  "\": revision 75 holds its value divided by its scale: 99.990000000000009 comes back as 99.989999999999995.\n");
}

// Each kind writes its old state text at every revision gate and its record,
// and reads both back into an equal value.
TEST_F(OtherValues, RoundTripsAtEveryRevision) {
    FakePersona plain(false);
    FakePersona dialog(true);
    // Factories and not objects, because every revision and persona needs fresh values that no
    // earlier round has changed.
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<IPropertyValue>()> filled;
        std::function<std::unique_ptr<IPropertyValue>()> blank;
    };
    const auto enumeration = [](int value) {
        auto v = std::make_unique<CPropertyEnumeratedStringValue>(2, 0, value, 5);
        v->addItem("Aus", 0);
        // The second item has number 3 at position 1, so confusing number and position would show.
        // Its text begins with a character outside ASCII.
        v->addItem("\xC3\x9C" "berlast", 3);
        return v;
    };
    const Kind kinds[] = {
        {"real", [] { return std::make_unique<CPropertyDoubleValue>(2, 1234.56789012345, 0.01, -50.0, 5000.0, true); },
         [] { return std::make_unique<CPropertyDoubleValue>(2, 0.0, 0.01, -50.0, 5000.0, true); }},
        {"text", [] { return std::make_unique<CPropertyStringValue>("Drehzahl \xC2\xB5/min"); },
         [] { return std::make_unique<CPropertyStringValue>(); }},
        {"octets", [] { return std::make_unique<CPropertyOctetToNStringValue>('.', std::vector<std::uint8_t>{0, 9, 128, 255}, 0); },
         [] { return std::make_unique<CPropertyOctetToNStringValue>('.', std::vector<std::uint8_t>{1, 1, 1, 1}, 0); }},
        {"two octets",
         [] {
             auto v = std::make_unique<CPropertyOctetString2Value>();
             *v = std::uint32_t{0xFF09};
             v->setDefault(std::string("\x01\x80", 2));
             return v;
         },
         [] { return std::make_unique<CPropertyOctetString2Value>(); }},
        {"enumeration", [&] { return enumeration(3); }, [] { return std::make_unique<CPropertyEnumeratedStringValue>(0); }},
    };
    for (const Kind& kind : kinds) {
        // This test uses the state text up to revision 75 and records from 76. Among the revisions
        // are 23 and 24, between which the form of a text value changes.
        for (int revision : {1, 21, 23, 24, 25, 26, 27, 70, 75}) {
            for (FakePersona* persona : {&plain, &dialog}) {
                CParameter parameter(1, persona);
                const auto value = kind.filled();
                const std::string state = stateOf(*value, revision, &parameter);
                // With the flag set the state also carries the setup, such as limits, default and
                // items, so a blank object is enough. Without it the reader needs an object that
                // is already set up.
                auto back = persona->flag ? kind.blank() : kind.filled();
                if (!persona->flag) {
                    *back = std::string("{0,0}");  // something else before reading
                    // No item is called "{0,0}", so the assignment above leaves the enumeration at
                    // 3; number 0 has an item and does change it.
                    if (kind.name == std::string("enumeration")) *back = 0;
                }
                readState(*back, state, revision, &parameter);
                // Writing the value again also compares fields that toString does not show, such
                // as the default.
                EXPECT_EQ(stateOf(*back, revision, &parameter), state) << kind.name << " " << revision << persona->flag;
                EXPECT_EQ(back->toString(), value->toString()) << kind.name << " " << revision;
            }
        }
        for (int revision : {76, 77, 85, 88}) {
            const auto value = kind.filled();
            auto back = kind.blank();
            // The items must be there beforehand, since toString throws for a number without an
            // item. Starting at 0 shows that the 3 came from the record.
            if (kind.name == std::string("enumeration")) back = enumeration(0);
            back->deserialize(recordThroughWire(*value, revision), deviceReaderAt(static_cast<std::uint32_t>(revision)));
            EXPECT_EQ(back->toString(), value->toString()) << kind.name << " " << revision;
            EXPECT_EQ(hexOf(*back->serialize(revision)), hexOf(*value->serialize(revision))) << kind.name;
        }
    }
}

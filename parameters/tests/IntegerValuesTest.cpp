/*
 * Pins down how signed and unsigned 32-bit property values are shown as text, take texts, numbers
 * and other values, and are stored. Assignments return whether they were accepted, so the tests
 * look at that result and at the value left behind. Storage has two forms: tab-separated state
 * text for revisions up to 75, whose layout depends on the descriptor flag of the persona, and TLV
 * records from 76 on. The record tests also switch the shared document state and have to put it
 * back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "TLV/TLV_Error.h"
#include "common/ProjectFileTags.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/tests/ValueTestUtil.h"

using namespace paramtest;

namespace {

class IntegerValues : public EnglishLocale {};

// The value also serves as the default, and the limits admit any int unless given. The format
// comes first in this constructor, whereas the unsigned class takes it last.
CPropertyIntValue formatted(int format, int value, int minimum = INT_MIN, int maximum = INT_MAX) {
    return CPropertyIntValue(format, value, minimum, maximum, value);
}

}  // namespace

TEST_F(IntegerValues, DisplayTexts) {
    // Format 3 lists the set bits: 9 is 8 + 1, so {0,3}. Only bits 0 to 15 are listed, hence {}
    // for 65536, which is bit 16. In format 1 the maximum sets the number of digits: 255 needs
    // eight, 0 none and -1 all 32. Formats 7 and 100 split by 60, so 125 is 2 * 60 + 5 and shows
    // as 02:05.
    const struct {
        int format;
        int value;
        int maximum;
        const char* text;
    } cases[] = {
        {0, -42, INT_MAX, "-42"},      {3, 9, INT_MAX, "{0,3}"},        {3, 0, INT_MAX, "{}"},
        {3, 65536, INT_MAX, "{}"},     {3, -1, INT_MAX, "{0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}"},
        {1, 5, 255, "00000101bin"},    {1, 5, 0, "bin"},                {1, 1, -1, "00000000000000000000000000000001bin"},
        {2, 26, INT_MAX, "1Ahex"},     {2, -1, INT_MAX, "FFFFFFFFhex"}, {7, 125, INT_MAX, "02:05"},
        {100, 3600, INT_MAX, "60:00"}, {7, 5, INT_MAX, "00:05"},        {5, 17, INT_MAX, "17"},
    };
    for (const auto& c : cases) {
        const CPropertyIntValue v = formatted(c.format, c.value, INT_MIN, c.maximum);
        EXPECT_EQ(v.toString(), c.text) << c.format << " " << c.value;
        EXPECT_EQ(v.toDisplayString(), c.text);
    }
    EXPECT_TRUE(formatted(7, 0).isTimeFormat());
    EXPECT_TRUE(formatted(100, 0).isTimeFormat());
    EXPECT_FALSE(formatted(3, 0).isTimeFormat());
}

TEST_F(IntegerValues, TextAssignmentByFormat) {
    // The start value is 7, so a refused row expects 7 again. FFhex is 255 and 2:05 is 125, both
    // above their maximum of 100. Bit 33 becomes bit 1, which gives 2. Of 123456789ABhex only the
    // low 32 bits are kept. 99999999:0 would be 5999999940, more than an int holds, so even the
    // widest range refuses it.
    const struct {
        int format;
        int minimum;
        int maximum;
        const char* text;
        bool accepted;
        int value;
    } cases[] = {
        {3, 0, 0, "{0,3}", true, 9},        // bit lists take no range check
        {3, 0, 0, " {0,3}", true, 9},
        {3, 0, 0, "{3}", true, 8},
        {3, 0, 0, "{33}", true, 2},         // bit numbers modulo 32
        {3, 0, 0, "12", true, 12},
        {2, 0, 100, "1AHEX", true, 26},
        {2, 0, 100, "1ahex", true, 26},
        {2, 0, 100, "1ah-ex", true, 1},     // no suffix: plain conversion
        {2, 0, 100, "HEX", true, 0},
        {2, 0, 100, "12", true, 12},
        {2, 0, 100, "200", true, 200},      // no suffix, no range check
        {2, 0, 100, "FFhex", false, 7},
        {2, INT_MIN, INT_MAX, "123456789ABhex", true, 0x456789AB},
        {7, 0, 1000, "2:05", true, 125},
        {7, 0, 1000, "90", true, 90},
        {100, 0, 100, "2:05", false, 7},
        {7, INT_MIN, INT_MAX, "99999999:0", false, 7},
        {0, 0, 100, "50", true, 50},
        {0, 0, 100, "101", false, 7},
        {0, 0, 10000, "1,234", true, 1234}, // grouping of files written elsewhere
        {0, 0, 100, "12.7", true, 12},
        {0, 0, 100, "abc", true, 0},
        {5, 0, 100, "500", true, 500},      // other formats take any number
    };
    for (const auto& c : cases) {
        CPropertyIntValue v = formatted(c.format, 7, c.minimum, c.maximum);
        IPropertyValue& value = v;
        // The single = is intended: it assigns through the interface, and the bool it returns is
        // compared.
        EXPECT_EQ(value = std::string(c.text), c.accepted) << c.format << " " << c.text;
        EXPECT_EQ(v.toInt(), c.value) << c.format << " " << c.text;
    }
}

TEST_F(IntegerValues, NumberAssignmentLimitsAndPrevious) {
    CPropertyIntValue v(10, 0, 100);
    EXPECT_TRUE(v = 20);
    EXPECT_FALSE(v = 101);
    EXPECT_FALSE(v = -1);
    EXPECT_FALSE(v = std::uint32_t{0xFFFFFFFF});  // -1 as signed
    EXPECT_EQ(v.toInt(), 20);
    // Goes back to the value before the last accepted assignment. The refused ones in between have
    // not replaced the remembered 10.
    v.restorePrevious();
    EXPECT_EQ(v.toInt(), 10);

    EXPECT_TRUE(v = std::string("30"));
    EXPECT_FALSE(v = std::string("300"));
    // Again 10 and not 30, as the refused 300 left the remembered value alone.
    v.restorePrevious();
    EXPECT_EQ(v.toInt(), 10);

    // Reals truncate toward zero; what no int holds is refused.
    EXPECT_TRUE(v = 12.9);
    EXPECT_EQ(v.toInt(), 12);
    // Truncation comes before the range check: -0.9 becomes 0, which the minimum of 0 admits.
    EXPECT_TRUE(v = -0.9);
    EXPECT_EQ(v.toInt(), 0);
    CPropertyIntValue wide;
    // 2147483648 and -2147483649 are the first whole numbers outside an int on either side.
    // Assignment, default and range extension all have to leave the object unchanged for them.
    for (double bad : {std::nan(""), 2147483648.0, -2147483649.0, std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_FALSE(wide = bad) << bad;
        EXPECT_EQ(wide.toInt(), 0);
        wide.setDefault(bad);
        EXPECT_EQ(wide.getDefault(), 0);
        EXPECT_FALSE(wide.extendRange(bad));
    }
    // Below INT_MIN as a real, but it truncates to exactly INT_MIN and is therefore accepted.
    EXPECT_TRUE(wide = -2147483648.5);
    EXPECT_EQ(wide.toInt(), INT_MIN);

    CPropertyIntValue odd(5, 5, 0, 10, 5);  // format 5 takes any number
    EXPECT_TRUE(odd = 500);
}

TEST_F(IntegerValues, DefaultsAndWidening) {
    CPropertyIntValue v(2, 0, 10);
    v.setDefault(std::string("7"));
    EXPECT_EQ(v.getDefault(), 7);
    // A default is not held to the range: 1500 is taken although the maximum is 10.
    v.setDefault(std::string("1,500"));
    EXPECT_EQ(v.getDefault(), 1500);
    v.setDefault(3.9);
    EXPECT_EQ(v.getDefault(), 3);
    v.resetToDefault();
    EXPECT_TRUE(v.isDefault());
    EXPECT_EQ(v.toInt(), 3);

    // 5 already lies within 0 to 10, so nothing is extended and the result is false.
    EXPECT_FALSE(v.extendRange(5.0));
    EXPECT_FALSE(v.isRangeExtended());
    EXPECT_TRUE(v.extendRange(std::string("20")));
    EXPECT_EQ(v.getMaxValue(), 20);
    // Read as signed, this is -2, so the minimum moves and not the maximum.
    EXPECT_TRUE(v.extendRange(std::uint32_t{0xFFFFFFFE}));
    EXPECT_EQ(v.getMinValue(), -2);
    EXPECT_TRUE(v.extendRange(5.0));  // the flag stays set

    CPropertyIntValue clock(7, 0, 0, 60, 0);
    // The text is read in the format of the value: 2:05 is 125 and raises the maximum of 60.
    EXPECT_TRUE(clock.extendRange(std::string("2:05")));
    EXPECT_EQ(clock.getMaxValue(), 125);
}

TEST_F(IntegerValues, ValueFromAnotherKindGoesThroughItsText) {
    CPropertyIntValue target(0, 0, 100);
    const CPropertyUnsignedIntValue source(42, 0, 100, 0);
    IPropertyValue& value = target;
    // The cast selects the overload that takes another property value, whatever its class.
    EXPECT_TRUE(value = static_cast<const IPropertyValue&>(source));
    EXPECT_EQ(target.toInt(), 42);
    EXPECT_TRUE(target.extendRange(static_cast<const IPropertyValue&>(CPropertyIntValue(500))));
    EXPECT_EQ(target.getMaxValue(), 500);
    // The maximum is 500 by now, so display texts are checked against the extended range.
    EXPECT_FALSE(target.fromDisplayString("900"));
    EXPECT_TRUE(target.fromDisplayString("90"));
    const auto copy = target.clone();
    EXPECT_EQ(copy->toInt(), 90);
    // The clone has a value of its own; changing it must leave the original at 90.
    EXPECT_TRUE(*copy = 9);
    EXPECT_EQ(target.toInt(), 90);
}

TEST_F(IntegerValues, OldStateLayouts) {
    FakePersona plain(false);
    FakePersona dialog(true);
    CParameter shortLayout(1, &plain);
    CParameter fullLayout(1, &dialog);
    CParameter noPersona(1, nullptr);

    // Without the descriptor flag only the value and the extension flag are written, and a
    // parameter without a persona counts as the same case.
    EXPECT_EQ(stateOf(CPropertyIntValue(5), 40, &shortLayout), "CPropertyIntValue\t5\t0\t");
    EXPECT_EQ(stateOf(CPropertyIntValue(5), 40, &noPersona), "CPropertyIntValue\t5\t0\t");
    CPropertyIntValue limited(0, 5, -10, 10, 3);
    // With the flag, the default, maximum and minimum come before the value: 3, 10, -10, then 5.
    EXPECT_EQ(stateOf(limited, 40, &fullLayout), "CPropertyIntValue\t3\t10\t-10\t5\t0\t");
    limited.extendRange(20.0);
    // Once extended, the limits follow at the end in either layout, there with the minimum first.
    // In the full layout they thus appear twice, in opposite orders.
    EXPECT_EQ(stateOf(limited, 40, &fullLayout), "CPropertyIntValue\t3\t20\t-10\t5\t1\t-10\t20\t");
    EXPECT_EQ(stateOf(limited, 40, &shortLayout), "CPropertyIntValue\t5\t1\t-10\t20\t");

    // Starts with zeros in all of the stored fields, so what is checked below can only come from
    // the state text.
    CPropertyIntValue back(1, 0, 0, 0, 0);
    readState(back, stateOf(limited, 40, &fullLayout), 40, &fullLayout);
    EXPECT_EQ(back.toInt(), 5);
    EXPECT_EQ(back.getDefault(), 3);
    EXPECT_EQ(back.getMinValue(), -10);
    EXPECT_EQ(back.getMaxValue(), 20);
    EXPECT_TRUE(back.isRangeExtended());
    EXPECT_EQ(back.getDisplayFormat(), 1);  // not part of the state
}

TEST_F(IntegerValues, Records) {
    const CPropertyIntValue v(5);
    // The signed record is the same at these revisions, unlike the unsigned one, whose field at 76
    // depends on the document state.
    for (int revision : {76, 77, 88}) {
        EXPECT_EQ(hexOf(*v.serialize(revision)), "34 00 00 02 0C 00 00 00 35 00 00 04 04 00 00 00 05 00 00 00");
    }
    CPropertyIntValue back(9, 0, 1);
    back.deserialize(recordThroughWire(CPropertyIntValue(-77), 88), deviceReaderAt(88));
    EXPECT_EQ(back.toInt(), -77);  // no range check
    // Reading a record counts as a change, so the value before it can be restored.
    back.restorePrevious();
    EXPECT_EQ(back.toInt(), 9);
    // A record of the wrong kind is refused by the class itself. One of the right kind but without
    // a value fails in the TLV layer instead, with tlv::Error.
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { back.deserialize(std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD), deviceReaderAt(88)); },
        "Invalid record at CPropertyIntValue::deserialize( tlv::RecordConstPtr parameterValueRecord )"));
    EXPECT_THROW(back.deserialize(parameters::newValueRecord(), deviceReaderAt(88)), tlv::Error);
}

TEST_F(IntegerValues, UnsignedTexts) {
    CPropertyUnsignedIntValue v(4294967295u, 0, 4294967295u, 0);
    // The text goes through the signed reading of the same 32 bits: 4294967295 shows as -1, and
    // 4000000000 as 4000000000 - 4294967296 = -294967296. Assigning "-1" therefore has to lead
    // back to 4294967295.
    EXPECT_EQ(v.toString(), "-1");
    EXPECT_TRUE(v = 5);
    EXPECT_TRUE(v = std::string("-1"));
    EXPECT_EQ(v.toDword(), 4294967295u);
    EXPECT_TRUE(v.fromDisplayString("4,000,000,000"));
    EXPECT_EQ(v.toDword(), 4000000000u);
    EXPECT_EQ(v.toDouble(), 4000000000.0);
    EXPECT_EQ(v.toString(), "-294967296");

    // Hex texts carry no suffix here, while the signed class appends "hex". Bit patterns and bit
    // lists look alike in both classes.
    const struct {
        int format;
        std::uint32_t value;
        std::uint32_t maximum;
        const char* text;
    } cases[] = {
        {2, 255, 0xFFFFFFFF, "FF"}, {1, 5, 255, "00000101bin"}, {3, 9, 0xFFFFFFFF, "{0,3}"},
        {0, 2147483648u, 0xFFFFFFFF, "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPropertyUnsignedIntValue(c.value, 0, c.maximum, c.format).toString(), c.text);
    }
}

TEST_F(IntegerValues, UnsignedAssignments) {
    CPropertyUnsignedIntValue v(10, 5, 4000000000u, 0);
    EXPECT_FALSE(v = 4);
    // Above INT_MAX but within the range, so the real must not pass through a signed int on its
    // way; the fraction is cut off.
    EXPECT_TRUE(v = 3000000000.7);
    EXPECT_EQ(v.toDword(), 3000000000u);
    EXPECT_FALSE(v = std::nan(""));
    EXPECT_FALSE(v = 1e19);
    EXPECT_EQ(v.toDword(), 3000000000u);

    // The raw number goes across, not the text: -1 becomes 4294967295.
    CPropertyUnsignedIntValue all(0, 0, 4294967295u, 0);
    IPropertyValue& value = all;
    EXPECT_TRUE(value = static_cast<const IPropertyValue&>(CPropertyIntValue(-1)));
    EXPECT_EQ(all.toDword(), 4294967295u);
    // -1 arrives as 4294967295, which is already the maximum, so there is nothing to extend.
    EXPECT_TRUE(value.extendRange(static_cast<const IPropertyValue&>(CPropertyIntValue(-1))) == false);

    CPropertyUnsignedIntValue narrow(1, 1, 2, 0);
    EXPECT_TRUE(narrow.extendRange(-1.0));  // truncated to 64 bits, low 32 kept
    EXPECT_EQ(narrow.getMaxValue(), 4294967295u);
    narrow.setDefault(std::string("1.5"));
    EXPECT_EQ(narrow.getDefault(), 1u);
    narrow.setDefault(std::string("7"));
    EXPECT_EQ(narrow.getDefault(), 7u);
}

TEST_F(IntegerValues, UnsignedRecordsByRevision) {
    const CPropertyUnsignedIntValue v(4294967295u, 0, 4294967295u, 0);
    // 75 is the last revision of the state text, so a record is refused for it in both directions.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { v.serialize(75); },
                                               "For this revision getState/setState should be used."));
    // At revision 76 this switch decides which field is written: the signed one when false, the
    // unsigned one when true.
    parameters::documentState().m_writingDialogDrive = false;
    const tlv::RecordConstPtr signedRecord = recordThroughWire(v, 76);
    EXPECT_TRUE(signedRecord->contains(projectfile::PARAMETER_SIGNED32_VALUE));
    parameters::documentState().m_writingDialogDrive = true;
    const tlv::RecordConstPtr unsignedRecord = recordThroughWire(v, 76);
    EXPECT_TRUE(unsignedRecord->contains(projectfile::PARAMETER_UNSIGNED32_VALUE));
    // The document state is shared and outlives this test, so the switch goes back to false.
    parameters::documentState().m_writingDialogDrive = false;
    EXPECT_EQ(hexOf(*v.serialize(77)), "34 00 00 02 0C 00 00 00 36 00 00 05 04 00 00 00 FF FF FF FF");

    // A reader at 76 accepts either field, and both restore the full 4294967295. It is not checked
    // against the range of 0 to 1.
    for (const auto& record : {signedRecord, unsignedRecord}) {
        CPropertyUnsignedIntValue back(1, 0, 1, 0);
        back.deserialize(record, deviceReaderAt(76));
        EXPECT_EQ(back.toDword(), 4294967295u);
        back.restorePrevious();
        EXPECT_EQ(back.toDword(), 1u);
    }
    CPropertyUnsignedIntValue back(1, 0, 1, 0);
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { back.deserialize(signedRecord, deviceReaderAt(75)); },
                                               "For this revision getState/setState should be used."));
    // The signed field belongs to revision 76; a reader at 77 does not take it.
    EXPECT_THROW(back.deserialize(signedRecord, deviceReaderAt(77)), tlv::Error);
    EXPECT_TRUE(throwsWith<std::invalid_argument>(
        [&] { back.deserialize(std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD), deviceReaderAt(77)); },
        "Invalid record"));
    EXPECT_THROW(back.deserialize(parameters::newValueRecord(), deviceReaderAt(76)), tlv::Error);
    // None of the four failed reads above has touched the value.
    EXPECT_EQ(back.toDword(), 1u);
}

TEST_F(IntegerValues, UnsignedStateNeedsAParameter) {
    CPropertyUnsignedIntValue v(1, 0, 2, 0);
    CState state;
    // The parameter itself is null here, which is refused. A parameter that merely has no persona
    // is a different case, and the signed class writes its short layout for it.
    EXPECT_THROW(v.getState(state, std::locale::classic(), 40, nullptr), std::invalid_argument);
    EXPECT_THROW(v.setState(state, std::locale::classic(), 40, nullptr), std::invalid_argument);
}

// Every layout of the old state text of both kinds reads back to what was
// written, at every revision below the first TLV one.
TEST_F(IntegerValues, OldStateRoundTripsAtEveryRevision) {
    FakePersona plain(false);
    FakePersona dialog(true);
    for (int revision : {1, 21, 24, 27, 70, 75}) {
        for (FakePersona* persona : {&plain, &dialog}) {
            CParameter parameter(1, persona);
            for (bool extended : {false, true}) {
                CPropertyIntValue i(0, -5, -100, 100, 17);
                CPropertyUnsignedIntValue u(4000000000u, 1, 4000000001u, 0);
                // The constructor has no argument for the default, so it is set separately to a
                // value that the full layout has to carry.
                u.setDefault(3);
                if (extended) {
                    // The two kinds are extended at opposite ends: 1000 lies above the maximum of
                    // 100, and 0 below the minimum of 1.
                    i.extendRange(1000.0);
                    u.extendRange(0u);
                }
                const std::string intState = stateOf(i, revision, &parameter);
                const std::string unsignedState = stateOf(u, revision, &parameter);
                EXPECT_TRUE(intState.starts_with("CPropertyIntValue\t"));
                EXPECT_TRUE(unsignedState.starts_with("CPropertyUnsignedIntValue\t"));

                CPropertyIntValue i2(0, 0, 0, 0, 0);
                CPropertyUnsignedIntValue u2(0, 0, 0, 0);
                if (!persona->flag) {  // limits and defaults come from the persona, not the state
                    i2 = CPropertyIntValue(0, 0, -100, 100, 17).toInt();
                    i2.setMinValue(-100);
                    i2.setMaxValue(100);
                    i2.setDefault(17);
                    u2.setMinValue(1);
                    u2.setMaxValue(4000000001u);
                    u2.setDefault(3);
                }
                readState(i2, intState, revision, &parameter);
                readState(u2, unsignedState, revision, &parameter);
                // Writing the restored object again and comparing the texts covers each stored
                // field at once, whichever layout is in use.
                EXPECT_EQ(stateOf(i2, revision, &parameter), intState) << revision << persona->flag << extended;
                EXPECT_EQ(stateOf(u2, revision, &parameter), unsignedState) << revision << persona->flag << extended;
            }
        }
    }
}

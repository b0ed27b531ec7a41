/*
 * Checks the parameter identity: a number, an index and a customer text. Number and index go to
 * text and back, into a tagged record and into comparisons, while the customer text serves the
 * display. A number of -1 stands for no parameter and an index of -1 for no index, and both cases
 * shape the text, the display and the order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "TLV/TLV_Error.h"
#include "common/ProjectFileTags.h"
#include "parameters/ParameterID.h"
#include "parameters/tests/ParametersTestUtil.h"

using paramtest::hexOf;

// toString pads the number to three digits and ignores the customer text. getText prefers that
// text and falls back to the padded form, or to -- for number -1.
TEST(ParameterID, TextFormAndDisplayText) {
    const struct {
        int number;
        int index;
        const char* text;
        const char* display;
    } cases[] = {
        {1, -1, "001", "001"},        {1, 2, "001.2", "001.2"}, {1000, 12, "1000.12", "1000.12"},
        {16, 3, "016.3", "016.3"},    {-1, 5, "", "--"},        {-1, -1, "", "--"},
        {1234, -1, "1234", "1234"},
    };
    for (const auto& c : cases) {
        const CParameterID id(c.number, "", c.index);
        EXPECT_EQ(id.toString(), c.text) << c.number << "." << c.index;
        EXPECT_EQ(id.getText(), c.display) << c.number << "." << c.index;
    }
    const CParameterID named(7, "Speed", -1);
    EXPECT_EQ(named.getText(), "Speed");
    EXPECT_EQ(named.toString(), "007");
}

// The text form is printf's "%.3u" and "%.3u.%u" of the numbers as unsigned.
TEST(ParameterID, TextFormIsPrintfsForEveryNumber) {
    const int numbers[] = {-1, 0, 1, 9, 10, 99, 100, 999, 1000, 65535, 2147483647, -2, -1000, -2147483647 - 1};
    // Index -1 drops the point and the index, and number -1 gives an empty text in place of
    // 4294967295. Other negative values do wrap: -2 prints as 4294967294.
    for (const int number : numbers) {
        for (const int index : {-1, 0, 1, 9, 10, 999, 2147483647, -2, -2147483647 - 1}) {
            char expected[64];
            if (index == -1) {
                std::snprintf(expected, sizeof expected, "%.3u", static_cast<unsigned>(number));
            } else {
                std::snprintf(expected, sizeof expected, "%.3u.%u", static_cast<unsigned>(number),
                              static_cast<unsigned>(index));
            }
            const CParameterID id(number, "", index);
            EXPECT_EQ(id.toString(), number == -1 ? "" : expected) << number << "." << index;
        }
    }
}

// An empty text gives number -1, while abc gives 0 as atoi does. In "12." the point has nothing
// after it, so the index is 0 and not -1. The third part of 1.2.3 is ignored, and a number too
// large for int stops at 2147483647.
TEST(ParameterID, ParsesLikeAtoiAndKeepsTheCustomerText) {
    const struct {
        const char* text;
        int number;
        int index;
    } cases[] = {
        {"001.2", 1, 2}, {"7", 7, -1},      {"12.", 12, 0},          {"1.2.3", 1, 2}, {"abc", 0, -1},
        {"", -1, -1},    {" 42", 42, -1},   {"-3.4", -3, 4},          {"99999999999", 2147483647, -1},
    };
    for (const auto& c : cases) {
        const CParameterID id{std::string(c.text)};
        EXPECT_EQ(id.getNumber(), c.number) << c.text;
        EXPECT_EQ(id.getIndex(), c.index) << c.text;
    }
    CParameterID id(7, "Speed", -1);
    id.fromString("8.1");
    EXPECT_EQ(id.getCustomerText(), "Speed");
    EXPECT_EQ(CParameterID("5.6").toString(), "005.6");
}

// Assignment stores what the source displays, not its bare customer text: an unnamed 5 arrives
// with the text 005, which getText then returns like a given name.
TEST(ParameterID, AssignmentStoresTheDisplayText) {
    CParameterID target(9, "old", 9);
    target = CParameterID(5, "", -1);
    EXPECT_EQ(target.getCustomerText(), "005");
    target = CParameterID(-1, "", -1);
    EXPECT_EQ(target.getCustomerText(), "--");
    EXPECT_EQ(target.getText(), "--");
    target = CParameterID(3, "Torque", 1);
    EXPECT_EQ(target.getText(), "Torque");
    EXPECT_EQ(target.getNumber(), 3);
    EXPECT_EQ(target.getIndex(), 1);
}

// No index sorts before index 0 because it is -1. Texts do not count, so the set takes the second
// 4.1 as a duplicate and keeps two entries.
TEST(ParameterID, OrderUsesNumberThenIndexOnly) {
    EXPECT_LT(CParameterID(3, "", 1), CParameterID(3, "", 2));
    EXPECT_LT(CParameterID(3, "", 2), CParameterID(4, "", -1));
    EXPECT_LT(CParameterID(4, "", -1), CParameterID(4, "", 0));
    EXPECT_LT(CParameterID(-1, "", -1), CParameterID(0, "", -1));
    EXPECT_EQ(CParameterID(4, "a", 1), CParameterID(4, "b", 1));
    const std::set<CParameterID> set{CParameterID(4, "a", 1), CParameterID(4, "b", 1), CParameterID(2, "", -1)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->getNumber(), 2);
}

TEST(ParameterID, RecordBytesAndRoundTrip) {
    const CParameterID id(5, "shown", -1);
    EXPECT_EQ(hexOf(*id.serialize()),
              "2E 00 00 02 18 00 00 00 2F 00 00 04 04 00 00 00 05 00 00 00 30 00 00 04 04 00 00 00 FF FF FF FF");
    // The customer text is not part of the record: it is empty after reading, yet both ids are
    // equal because comparison ignores it.
    const CParameterID back(paramtest::throughWire<tlv::Record>(*id.serialize()));
    EXPECT_EQ(back, id);
    EXPECT_EQ(back.getIndex(), -1);
    EXPECT_EQ(back.getCustomerText(), "");
    EXPECT_EQ(CParameterID(paramtest::throughWire<tlv::Record>(*CParameterID(16, "", 3).serialize())).toString(),
              "016.3");
}

TEST(ParameterID, BadRecordsAreRefused) {
    CParameterID id(8, "", 2);
    auto other = std::make_shared<tlv::Record>(projectfile::COLUMN_RECORD);
    EXPECT_TRUE(paramtest::throwsWith<std::runtime_error>(
        [&] { id.deserialize(other); },
        "Invalid record at CParameterID::deserialize( tlv::RecordConstPtr parameterIDRecord ) "));
    // The tag is checked before anything is taken over, so the id is still 8.2.
    EXPECT_EQ(id, CParameterID(8, "", 2));

    auto numberOnly = std::make_shared<tlv::Record>(projectfile::PARAMETER_ID_RECORD);
    numberOnly->setSigned32(projectfile::PARAMETER_NUMBER, 12);
    EXPECT_THROW(id.deserialize(numberOnly), tlv::Error);
    EXPECT_EQ(id.getNumber(), 12);  // read before the failure
}

TEST(ParameterID, Constant4289) {
    EXPECT_EQ(parameter4289().getNumber(), 4289);
    EXPECT_EQ(parameter4289().getIndex(), -1);
    EXPECT_EQ(parameter4289().getCustomerText(), "");
}

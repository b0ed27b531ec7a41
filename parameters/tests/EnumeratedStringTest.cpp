/*
 * Checks the shared registry behind CEnumeratedString, in which a text and an index stand for each
 * other. Nine names are there from the start, at 0 to 8. Looking up an unknown text adds it at the
 * next free index, while an unknown index is an error.
 */
#include <gtest/gtest.h>

#include "parameters/EnumeratedString.h"
#include "parameters/tests/ParametersTestUtil.h"

namespace {

class EnumeratedString : public ::testing::Test {
protected:
    // The registry is static state, and the tests count on 9 being the next free index. Resetting
    // after a test as well keeps its names from reaching others.
    void SetUp() override { CEnumeratedString::resetRegistry(); }
    void TearDown() override { CEnumeratedString::resetRegistry(); }
};

}  // namespace

TEST_F(EnumeratedString, StartupNames) {
    const char* names[] = {"Setup 0",       "Setup 1",              "Setup 2",     "Setup 3",    "Setup 4",
                           "Factory Setup", "Factory Default Read", "Special Min", "Special Max"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(CEnumeratedString::lookupString(i), names[i]);
        EXPECT_EQ(CEnumeratedString::lookupIndex(names[i]), i);
        EXPECT_STREQ(CEnumeratedString(i).getText(), names[i]);
    }
    EXPECT_EQ(property_name::FactorySetup.getIndex(), 5);
    EXPECT_STREQ(property_name::SpecialMax.getText(), "Special Max");
    EXPECT_EQ(property_name::Setup1, CEnumeratedString(std::string("Setup 1")));
    EXPECT_EQ(property_name::FactoryDefaultRead.getLength(), 20u);
}

TEST_F(EnumeratedString, RegistrationAndRangeErrors) {
    // The lookup and the constructor refuse an unknown index with different exception types, and
    // neither adds an entry.
    EXPECT_TRUE(paramtest::throwsWith<std::out_of_range>(
        [] { CEnumeratedString::lookupString(9); },
        "Error, index is out of range in CEnumeratedString::lookupString."));
    EXPECT_TRUE(paramtest::throwsWith<std::range_error>([] { CEnumeratedString{9}; },
                                                        "No EnumeratedString with such index"));
    EXPECT_THROW(CEnumeratedString{-1}, std::range_error);

    // The first call registers the name at 9, the second one finds it there.
    EXPECT_EQ(CEnumeratedString::lookupIndex("Setup 5"), 9);
    EXPECT_EQ(CEnumeratedString::lookupIndex("Setup 5"), 9);
    EXPECT_STREQ(CEnumeratedString(9).getText(), "Setup 5");
    EXPECT_EQ(CEnumeratedString(std::string("Drehzahl")).getIndex(), 10);
    // Texts are exact: another case is another name.
    EXPECT_EQ(CEnumeratedString::lookupIndex("setup 5"), 11);
}

TEST_F(EnumeratedString, TextsStayPutWhileTheRegistryGrows) {
    const char* text = property_name::SpecialMin.getText();
    // Keeps the address as well as the text, because handles give out raw pointers that must
    // survive the 1000 insertions below.
    const std::string& reference = CEnumeratedString::lookupString(7);
    for (int i = 0; i < 1000; ++i) {
        CEnumeratedString::lookupIndex("Name " + std::to_string(i));
    }
    EXPECT_STREQ(text, "Special Min");
    EXPECT_EQ(&reference, &CEnumeratedString::lookupString(7));
    // Added names start at 9, so "Name 999" sits at 9 + 999 = 1008.
    EXPECT_STREQ(CEnumeratedString(1008).getText(), "Name 999");
}

TEST_F(EnumeratedString, InvalidHandle) {
    const CEnumeratedString none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getIndex(), -1);
    EXPECT_STREQ(none.getText(), "");
    EXPECT_EQ(none.getLength(), 0u);
}

TEST_F(EnumeratedString, ResetForgetsLaterNames) {
    CEnumeratedString::lookupIndex("Setup 5");
    CEnumeratedString::resetRegistry();
    // Index 9 is unknown again after the reset, while the startup names keep their places.
    EXPECT_THROW(CEnumeratedString{9}, std::range_error);
    EXPECT_EQ(CEnumeratedString::lookupIndex("Special Max"), 8);
}

/*
 * Checks that device::Error keeps its message, code, id and arguments, whether built with two
 * arguments, one or none, and that a thrown copy still has them.
 */
#include <gtest/gtest.h>

#include "common/DeviceError.h"

TEST(DeviceError, ConstructorsAndCopies) {
    const device::Error two("op: IDS_X", 3, "IDS_X", "a", "b");
    EXPECT_STREQ(two.what(), "op: IDS_X");
    EXPECT_EQ(two.code(), 3);
    EXPECT_EQ(two.id(), "IDS_X");
    EXPECT_EQ(two.arguments(), (std::vector<std::string>{"a", "b"}));

    const device::Error one("m", 8, "IDS_Y", "only");
    EXPECT_EQ(one.code(), 8);
    EXPECT_EQ(one.arguments(), std::vector<std::string>{"only"});

    // Built without a code, this error reports 7.
    const device::Error plain("m2", "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
    EXPECT_EQ(plain.code(), 7);
    EXPECT_TRUE(plain.arguments().empty());
    EXPECT_EQ(plain.id(), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");

    try {
        throw device::Error(two);
    } catch (const std::runtime_error& e) {
        // Catching by reference keeps the full object, so the cast from the base class succeeds.
        const auto* copy = dynamic_cast<const device::Error*>(&e);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->what(), "op: IDS_X");
        EXPECT_EQ(copy->code(), 3);
        EXPECT_EQ(copy->id(), "IDS_X");
        EXPECT_EQ(copy->arguments(), two.arguments());
    }
}

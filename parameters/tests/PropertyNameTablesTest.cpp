/*
 * Checks the two lookups that turn the name of a data type or display format into its numeric
 * code. Each test walks a table of names and expected codes, where nullopt marks a name that has
 * to be refused. Matching is exact: another letter case or a trailing space finds nothing.
 */
#include <gtest/gtest.h>

#include "parameters/PropertyNameTables.h"

using parameters::dataTypeByName;
using parameters::displayFormatByName;

TEST(PropertyNameTables, DataTypeNames) {
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {
        {"DT_INTEGER8", 2},   {"DT_INTEGER16", 3},  {"DT_INTEGER32", 4},       {"DT_UNSIGNED8", 5},
        {"DT_UNSIGNED16", 6}, {"DT_UNSIGNED32", 7}, {"dt_integer8", std::nullopt}, {"DT_INTEGER64", std::nullopt},
        {"", std::nullopt},   {"DT_INTEGER8 ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataTypeByName(c.name), c.code) << c.name;
    }
    // The cases can't show an extra entry, so the size pins the table to the six names above.
    EXPECT_EQ(parameters::dataTypeNames().size(), 6u);
}

TEST(PropertyNameTables, DisplayFormatNames) {
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {
        {"DF_DECIMAL", 0}, {"DF_BINARY", 1}, {"DF_HEX", 2}, {"DF_Hex", std::nullopt}, {"DF_BITS", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayFormatByName(c.name), c.code) << c.name;
    }
    EXPECT_EQ(parameters::displayFormatNames().size(), 3u);
}

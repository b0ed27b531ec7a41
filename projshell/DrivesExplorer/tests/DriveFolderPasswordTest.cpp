#include <gtest/gtest.h>

#include <string>

#include "projshell/DrivesExplorer/DriveFolderPassword.h"

TEST(DriveFolderPassword, CodeTable) {
    struct Row {
        const char* serial;
        const char* password;
        const char* built;
        const char* code;
    };
    const Row rows[] = {
        // Without '-' the password is its own code; the code is its number.
        {"1234567890", "1234", "1234", "1234"},
        {"1234567890", "abc", "abc", "0"},
        {"1234567890", "12ab", "12ab", "12"},
        // '-' only: the four sums of the serial code (1+2, 3+4, 5+6 = 11
        // -> 2, 8+9+0 = 17 -> 8).
        {"1234567890", "-", "3728", "3728"},
        {"1234567890", "---", "3728", "3728"},
        // The last password digit raises the fourth sum, the one before the
        // third, ...: 3+1, 7+2, 11->2 +3 = 5, 8+4 = 12 -> 3.
        {"1234567890", "1-234", "4953", "4953"},
        // Position 6 and from 10 on are not used.
        {"0000009000999", "-", "0000", "0"},
        // An empty serial code adds nothing.
        {"", "12-34", "1234", "1234"},
        {"", "99-99", "9999", "9999"},
        // Sums of 10 stay 10: eight digits at most.
        {"5555550550", "0-000", "10101010", "10101010"},
        // Characters that are no digits count 0.
        {"ab12cd34ef", "x-y", "0304", "304"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(buildPasswordCode(row.serial, row.password), row.built) << row.serial << " " << row.password;
        DriveFolderPassword password;
        password.setSerialCode(row.serial);
        password.setPassword(row.password);
        EXPECT_EQ(password.getPasswordCode(), row.code) << row.serial << " " << row.password;
        EXPECT_EQ(password.getSerialCode(), row.serial);
        EXPECT_EQ(password.getPassword(), row.password);
    }
    EXPECT_EQ(DriveFolderPassword().getPasswordCode(), "0");
}

TEST(DriveFolderPassword, DigitSumStopsAtTenOrBelow) {
    EXPECT_EQ(reduceDigitSum(19), 10);
    EXPECT_EQ(reduceDigitSum(29), 2);
    EXPECT_EQ(reduceDigitSum(10), 1);
    EXPECT_EQ(reduceDigitSum(5), 5);
    EXPECT_EQ(reduceDigitSum(-38), 2) << "the sign counts 0";
    EXPECT_EQ(reduceDigitSum(2147483647), 10) << "46, then 10";
    for (int a = 0; a <= 9; ++a) {
        for (int b = 0; b <= 9; ++b) {
            for (int c = 0; c <= 9; ++c) {
                const std::string serial = std::to_string(a) + std::to_string(b) + std::to_string(c) + "9999999";
                const std::string code = buildPasswordCode(serial, std::to_string(c) + "9-9" + std::to_string(a));
                EXPECT_GE(code.size(), 4u) << serial;
                EXPECT_LE(code.size(), 8u) << serial;
            }
        }
    }
}

TEST(DriveFolderPassword, ALongNumberDoesNotTurnIntoANegativeCode) {
    // A negative code would hold '-' and change when it is read back and
    // built again.
    DriveFolderPassword password;
    password.setPassword("4294967295");
    EXPECT_EQ(password.getPasswordCode(), "2147483647");
    DriveFolderPassword again;
    again.setPassword(password.getPasswordCode());
    EXPECT_EQ(again.getPasswordCode(), password.getPasswordCode());
}

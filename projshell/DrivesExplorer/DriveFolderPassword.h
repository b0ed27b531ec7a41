#pragma once

#include <cstdint>
#include <string>

// The protection texts of a drive folder: the all-parameters password as it
// was entered and the drive's serial code. Files store a code derived from
// both, never the password itself. Neither text is ever logged or printed.
class DriveFolderPassword {
public:
    std::string getPassword() const { return m_password; }
    void setPassword(const std::string& password) { m_password = password; }
    std::string getSerialCode() const { return m_serialCode; }
    void setSerialCode(const std::string& serialCode) { m_serialCode = serialCode; }

    // The leading decimal number of buildPasswordCode (serial code,
    // password), as a signed decimal text: "0" when it starts with no digits.
    std::string getPasswordCode() const;

private:
    std::string m_password;
    std::string m_serialCode;
};

// A password without '-' is its own code; otherwise four digit sums of the
// serial code, each raised by one of the last four password digits, as
// 4 to 8 decimal digits.
std::string buildPasswordCode(const std::string& serialCode, const std::string& password);
// The digit sum, taken again while it exceeds 10 (so 10 itself stays).
int reduceDigitSum(std::int32_t value);

#include "projshell/DrivesExplorer/DriveFolderPassword.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

int digitValue(const std::string& text, std::size_t position) {
    if (position >= text.size()) {
        return 0;
    }
    const char c = text[position];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

int digitSum(std::int32_t value) {
    const std::string text = std::to_string(value);
    int sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        sum += digitValue(text, i);
    }
    return sum;
}

int reduced(int sum) { return sum > 10 ? reduceDigitSum(sum) : sum; }

// The leading number as atoi reads it, held to the int range: a long
// password of digits must not wrap into a negative code, whose '-' would
// change the code when it is read back and built again.
int leadingNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

int reduceDigitSum(std::int32_t value) {
    int sum = digitSum(value);
    while (sum > 10) {
        sum = digitSum(sum);
    }
    return sum;
}

std::string buildPasswordCode(const std::string& serialCode, const std::string& password) {
    if (password.find('-') == std::string::npos) {
        return password;
    }
    std::string digits = password;
    digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());

    int sums[4] = {
        digitValue(serialCode, 0) + digitValue(serialCode, 1),
        digitValue(serialCode, 2) + digitValue(serialCode, 3),
        digitValue(serialCode, 4) + digitValue(serialCode, 5),
        digitValue(serialCode, 7) + digitValue(serialCode, 8) + digitValue(serialCode, 9),
    };
    for (int& sum : sums) {
        sum = reduced(sum);
    }
    // The last character raises the fourth sum, the one before it the third,
    // and so on.
    for (std::size_t back = 0; back < 4 && back < digits.size(); ++back) {
        sums[3 - back] += digitValue(digits, digits.size() - 1 - back);
    }
    std::string code;
    for (int& sum : sums) {
        sum = reduced(sum);
        code += std::to_string(sum);
    }
    return code;
}

std::string DriveFolderPassword::getPasswordCode() const {
    return std::to_string(leadingNumber(buildPasswordCode(m_serialCode, m_password)));
}

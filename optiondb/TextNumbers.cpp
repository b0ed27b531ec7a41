/*
 * Turns database text into 32-bit numbers and trimmed strings without reporting errors;
 * leadingDecimal picks out the sign and digits, and readDecimal does the clamping.
 */
#include "optiondb/TextNumbers.h"

#include <algorithm>
#include <limits>

#include "common/StringHelpers.h"

namespace optiondb {

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::int32_t readDecimal(std::string_view text) {
    const LeadingDecimal number = leadingDecimal(text);
    // Accumulate the magnitude with room for INT32_MIN, then stop growing.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    // 64 bits keep each step exact: the cap of 2147483648 times 10 plus a digit still fits, so a
    // long run of digits cannot overflow.
    std::int64_t magnitude = 0;
    for (char digit : number.digits) {
        magnitude = std::min(magnitude * 10 + (digit - '0'), cap);
    }
    const std::int64_t value = number.negative ? -magnitude : magnitude;
    // Only the positive side can be one too large; "-2147483648" fits exactly.
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

std::string trimBlanks(std::string_view text) {
    while (!text.empty() && isWhite(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isWhite(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace optiondb

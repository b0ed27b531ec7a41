/*
 * Turns value texts into numbers: the integer from the digits leadingDecimal picks out, the real
 * through strtod.
 */
#include "parameters/TextNumbers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/StringHelpers.h"

namespace parameters {

std::int32_t plainDecimal(std::string_view text) noexcept {
    const LeadingDecimal number = leadingDecimal(text);
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (char digit : number.digits) {
        // Capping after each digit keeps the next multiplication within 64 bits; "-9999999999"
        // gives -2147483648, the same digits without sign 2147483647.
        magnitude = std::min(magnitude * 10 + (digit - '0'), cap);
    }
    const std::int64_t value = number.negative ? -magnitude : std::min(magnitude, cap - 1);
    return static_cast<std::int32_t>(value);
}

double plainReal(std::string_view text) {
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

}  // namespace parameters

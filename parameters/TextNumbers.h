#pragma once

#include <cstdint>
#include <string_view>

// The C library's integer and real conversions as the value texts were always
// read: white space and one sign accepted, reading stops at the first other
// character, no digit gives 0. An integer beyond the signed 32-bit range
// gives the nearest limit (as strtol does) rather than undefined behaviour.
namespace parameters {

std::int32_t plainDecimal(std::string_view text) noexcept;
double plainReal(std::string_view text);

}  // namespace parameters

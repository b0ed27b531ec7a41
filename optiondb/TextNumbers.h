#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace optiondb {

// Reads a number the way the option databases were always read: leading
// white space and one sign are accepted, reading stops at the first other
// character, a text without digits gives 0, and a number beyond the signed
// 32-bit range gives the nearest limit rather than an error.
std::int32_t readDecimal(std::string_view text);

// The text without white space at either end.
std::string trimBlanks(std::string_view text);

}  // namespace optiondb

#pragma once

#include <map>
#include <optional>
#include <string>

// The names that drive descriptions give data types and display formats,
// and the numbers the value kinds use for them. Names compare exactly.
namespace parameters {

// "DT_INTEGER8" .. "DT_INTEGER32" -> 2 .. 4, "DT_UNSIGNED8" .. "DT_UNSIGNED32" -> 5 .. 7.
const std::map<std::string, int>& dataTypeNames();

// "DF_DECIMAL" -> 0, "DF_BINARY" -> 1, "DF_HEX" -> 2.
const std::map<std::string, int>& displayFormatNames();

std::optional<int> dataTypeByName(const std::string& name);
std::optional<int> displayFormatByName(const std::string& name);

}  // namespace parameters

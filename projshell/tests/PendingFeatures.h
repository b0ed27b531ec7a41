#pragma once

// Features other branches build; the tests that need them skip until the
// flag is set.
namespace kv_test {

// Opening, saving and archiving project files.
inline constexpr bool documentOpsBuilt = false;
// Writing old compound project files (below revision 76) and archives.
inline constexpr bool oldFormatBuilt = false;

}  // namespace kv_test

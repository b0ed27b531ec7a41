#pragma once

// Features built on other branches; tests that need them skip until then.
namespace kv_test {
inline constexpr bool oldFormatBuilt = false;
inline constexpr bool fileFolderBuilt = true;
}  // namespace kv_test

#pragma once

// Features built on other branches; tests that need them skip until then.
namespace kv_test {
inline constexpr bool oldFormatBuilt = true;
inline constexpr bool fileFolderBuilt = true;
}  // namespace kv_test

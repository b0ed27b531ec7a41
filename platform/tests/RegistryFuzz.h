#pragma once

#include <cstddef>
#include <cstdint>

namespace registryfuzz {

// The bytes as the current user's registry file: every section is opened
// and read, a value is set, and the file must keep its comments and read
// back to the same file.
void registryFile(const std::uint8_t* data, std::size_t size);

}  // namespace registryfuzz

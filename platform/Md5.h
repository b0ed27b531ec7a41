#pragma once

#include <array>
#include <cstddef>

namespace platform {

// The step that failed, so callers can report it in their own words.
enum class Md5Status { Ok, ContextFailed, InitFailed, UpdateFailed, FinalFailed };

// MD5 of the bytes through libcrypto.
Md5Status md5(const void* data, std::size_t size, std::array<unsigned char, 16>& digest);

}  // namespace platform

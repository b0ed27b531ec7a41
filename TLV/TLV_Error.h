#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tlv {

// The library's one exception: what() is "<function>: <message>", code is 1..7
// and location is "<source file>(<line>)" of the raise point.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, std::int32_t code, const std::string& location);

    std::int32_t code() const noexcept { return m_code; }
    const std::string& location() const noexcept { return m_location; }

private:
    std::int32_t m_code;
    std::string m_location;
};

namespace code {
inline constexpr std::int32_t WrongType = 1;
inline constexpr std::int32_t TooLarge = 2;
inline constexpr std::int32_t TooMany = 3;
inline constexpr std::int32_t Missing = 4;
inline constexpr std::int32_t Malformed = 5;
inline constexpr std::int32_t FileSystem = 6;
inline constexpr std::int32_t Misuse = 7;
}  // namespace code

[[noreturn]] void raise(std::int32_t code, const char* function, const char* message, const char* file, int line);

}  // namespace tlv

#define TLV_RAISE(code, function, message) ::tlv::raise((code), (function), (message), TLV_SOURCE_FILE, __LINE__)

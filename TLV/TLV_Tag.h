#pragma once

#include <cstdint>
#include <functional>

namespace tlv {

[[noreturn]] void raiseTagOutOfLimits(int line);

// A 32-bit tag: type byte in bits 24..31, id in bits 0..23. The type is kept
// in its shifted form (type byte << 24), which is what constructors take.
class Tag {
public:
    static constexpr std::uint32_t TypeMask = 0xFF000000u;
    static constexpr std::uint32_t IdMask = 0x00FFFFFFu;

    constexpr Tag() noexcept = default;

    // constexpr so the tag vocabulary can be built before main runs in any
    // translation unit; the throwing branch is never taken at compile time.
    constexpr Tag(std::uint32_t shiftedType, std::uint32_t id) : m_value(0) {
        if ((shiftedType & IdMask) != 0 || id > IdMask) {
            raiseTagOutOfLimits(__LINE__);
        }
        m_value = shiftedType | id;
    }

    static constexpr Tag fromValue(std::uint32_t value) noexcept {
        Tag t;
        t.m_value = value;
        return t;
    }

    constexpr std::uint32_t value() const noexcept { return m_value; }
    constexpr std::uint32_t type() const noexcept { return m_value & TypeMask; }
    constexpr std::uint8_t typeByte() const noexcept { return static_cast<std::uint8_t>(m_value >> 24); }
    constexpr std::uint32_t id() const noexcept { return m_value & IdMask; }

    friend constexpr bool operator==(Tag a, Tag b) noexcept { return a.m_value == b.m_value; }
    friend constexpr auto operator<=>(Tag a, Tag b) noexcept { return a.m_value <=> b.m_value; }

private:
    std::uint32_t m_value = 0;
};

// Shifted type constants of the element kinds.
namespace type {
inline constexpr std::uint32_t Document = 0x01000000u;
inline constexpr std::uint32_t Record = 0x02000000u;
inline constexpr std::uint32_t Array = 0x03000000u;
inline constexpr std::uint32_t Signed32 = 0x04000000u;
inline constexpr std::uint32_t Unsigned32 = 0x05000000u;
inline constexpr std::uint32_t WString = 0x07000000u;
inline constexpr std::uint32_t Binary = 0x08000000u;
inline constexpr std::uint32_t Double = 0x0A000000u;
inline constexpr std::uint32_t Unsigned16 = 0x0B000000u;
inline constexpr std::uint32_t Shared = 0x0F000000u;
}  // namespace type

}  // namespace tlv

template <>
struct std::hash<tlv::Tag> {
    std::size_t operator()(tlv::Tag t) const noexcept { return std::hash<std::uint32_t>{}(t.value()); }
};

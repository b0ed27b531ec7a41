#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/TLV_Triplet.h"

namespace tlv {

namespace detail {
// Qualified function names as they appear in error texts.
template <typename T, std::uint32_t Type>
struct IntegralName;
template <>
struct IntegralName<std::int32_t, type::Signed32> {
    static constexpr const char* value = "tlv::BasicIntegral<long,67108864>::BasicIntegral";
};
template <>
struct IntegralName<std::uint32_t, type::Unsigned32> {
    static constexpr const char* value = "tlv::BasicIntegral<unsigned long,83886080>::BasicIntegral";
};
template <>
struct IntegralName<std::uint16_t, type::Unsigned16> {
    static constexpr const char* value = "tlv::BasicIntegral<unsigned short,184549376>::BasicIntegral";
};

[[noreturn]] void raiseIntegral(std::int32_t code, const char* function, const char* message, int line);
}  // namespace detail

// Fixed-width integer element; not copyable, clone builds a new one.
template <typename T, std::uint32_t Type>
class BasicIntegral final : public Triplet {
public:
    static constexpr std::uint32_t Width = sizeof(T);

    BasicIntegral(Tag tag, T value) : Triplet(tag), m_value(value) {
        if (tag.type() != Type) {
            detail::raiseIntegral(1, detail::IntegralName<T, Type>::value, "Wrong tag.", __LINE__);
        }
    }
    BasicIntegral(Source& source, std::uint32_t& position);
    BasicIntegral(const BasicIntegral&) = delete;
    BasicIntegral& operator=(const BasicIntegral&) = delete;

    TripletPtr clone() const override;
    void clear() override { m_value = 0; }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return 8 + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return Width; }

    T value() const noexcept { return m_value; }
    void value(T v) noexcept { m_value = v; }

private:
    T m_value;
};

using Signed32 = BasicIntegral<std::int32_t, type::Signed32>;
using Unsigned32 = BasicIntegral<std::uint32_t, type::Unsigned32>;
using Unsigned16 = BasicIntegral<std::uint16_t, type::Unsigned16>;

extern template class BasicIntegral<std::int32_t, type::Signed32>;
extern template class BasicIntegral<std::uint32_t, type::Unsigned32>;
extern template class BasicIntegral<std::uint16_t, type::Unsigned16>;

class Double final : public Triplet {
public:
    Double(Tag tag, double value);
    Double(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
    void clear() override { m_value = 0.0; }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return 8 + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return 8; }

    double value() const noexcept { return m_value; }

private:
    double m_value;
};

// Text element: UTF-16LE on the wire, wide text in memory. Surrogate pairs are
// joined on reading and split on writing; limits count UTF-16 code units.
class WString final : public Triplet {
public:
    static constexpr std::uint32_t MaxCodeUnits = 5'000;

    WString(Tag tag, const std::wstring& value);
    WString(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
    void clear() override { m_value.clear(); }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return 8 + std::uint64_t{size()}; }
    virtual std::uint32_t size() const;

    const std::wstring& value() const noexcept { return m_value; }

private:
    std::wstring m_value;
};

class Binary final : public Triplet {
public:
    static constexpr std::uint32_t MaxSize = 16'000'000;

    Binary(Tag tag, const void* bytes, std::uint32_t count);
    Binary(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
    void clear() override { m_value.clear(); }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return 8 + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return static_cast<std::uint32_t>(m_value.size()); }

    const std::vector<std::uint8_t>& value() const noexcept { return m_value; }

private:
    std::vector<std::uint8_t> m_value;
};

// An element of a type byte this library does not interpret, kept as read so
// that it is written back unchanged.
class Unknown final : public Triplet {
public:
    static constexpr std::uint32_t MaxSize = 20'000'000;

    Unknown(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
    void clear() override { m_value.clear(); }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return 8 + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return static_cast<std::uint32_t>(m_value.size()); }

    const std::vector<std::uint8_t>& value() const noexcept { return m_value; }

private:
    std::vector<std::uint8_t> m_value;
};

}  // namespace tlv

#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "TLV/TLV_Error.h"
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
            detail::raiseIntegral(code::WrongType, detail::IntegralName<T, Type>::value, "Wrong tag.", __LINE__);
        }
    }
    BasicIntegral(Source& source, std::uint32_t& position);
    BasicIntegral(const BasicIntegral&) = delete;
    BasicIntegral& operator=(const BasicIntegral&) = delete;

    TripletPtr clone() const override;
    void clear() override { m_value = 0; }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return HeaderSize + std::uint64_t{size()}; }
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
    static constexpr std::uint32_t Width = 8;

    Double(Tag tag, double value);
    Double(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
    void clear() override { m_value = 0.0; }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return HeaderSize + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return Width; }

    double value() const noexcept { return m_value; }

private:
    double m_value;
};

// Text element: UTF-16LE on the wire, wide text in memory. Surrogate pairs are
// joined on reading and split on writing; limits count UTF-16 code units.
// A text read from a file keeps its UTF-16 bytes inline behind the object
// and makes the wide text on the first call of value().
class WString final : public detail::Placeable {
public:
    static constexpr std::uint32_t MaxCodeUnits = 5'000;

    WString(Tag tag, const std::wstring& value);
    WString(Source& source, std::uint32_t& position);
    WString(const WString&) = delete;
    WString& operator=(const WString&) = delete;
    ~WString() override;

    TripletPtr clone() const override;
    void clear() override;
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return HeaderSize + std::uint64_t{size()}; }
    virtual std::uint32_t size() const;

    // Alive as long as the element.
    const std::wstring& value() const;

    // Bytes a placed text keeps behind its object for the element at the
    // position (none for one that fails to read).
    static std::size_t inlineBytes(const Source& source, std::uint32_t position) noexcept;

private:
    const std::uint8_t* inlineUnits() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }
    std::wstring decodeInline() const;

    // The wide text; null for a placed text until value() is called.
    mutable std::atomic<std::wstring*> m_text{nullptr};
};

namespace detail {

// What tells the two byte-block kinds apart: the type they require (0: any),
// their limit and the texts of their errors.
struct ByteBlockKind {
    std::uint32_t type;
    std::uint32_t maxSize;
    const char* constructor;
    const char* serializer;
    const char* tooLarge;
    const char* doesNotFit;
    const char* tooLargeToWrite;
};

// A value of raw bytes, written back as it stands.
class ByteBlock : public Placeable {
public:
    void clear() override { m_value.clear(); }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override { return HeaderSize + std::uint64_t{size()}; }
    virtual std::uint32_t size() const { return static_cast<std::uint32_t>(m_value.size()); }

    const std::vector<std::uint8_t>& value() const noexcept { return m_value; }

protected:
    ByteBlock(const ByteBlockKind& kind, Tag tag, const void* bytes, std::uint32_t count);
    ByteBlock(const ByteBlockKind& kind, Tag tag, std::vector<std::uint8_t>&& bytes);
    ByteBlock(const ByteBlockKind& kind, Source& source, std::uint32_t& position);
    ByteBlock(const ByteBlock&) = default;

private:
    const ByteBlockKind* m_kind;
    std::vector<std::uint8_t> m_value;
};

extern const ByteBlockKind BinaryKind;
extern const ByteBlockKind UnknownKind;

}  // namespace detail

class Binary final : public detail::ByteBlock {
public:
    static constexpr std::uint32_t MaxSize = 16'000'000;

    Binary(Tag tag, const void* bytes, std::uint32_t count);
    // Takes the bytes over instead of copying them.
    Binary(Tag tag, std::vector<std::uint8_t>&& bytes);
    Binary(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
};

// An element of a type byte this library does not interpret, kept as read so
// that it is written back unchanged.
class Unknown final : public detail::ByteBlock {
public:
    static constexpr std::uint32_t MaxSize = 20'000'000;

    Unknown(Source& source, std::uint32_t& position);

    TripletPtr clone() const override;
};

}  // namespace tlv

/*
 * Reads, checks, copies and writes the value elements: integers, doubles, UTF-16 text and raw byte
 * blocks. The reading constructors check type and length before they take the value, and serialize
 * writes tag and length followed by the value. A text placed in an arena keeps its bytes behind
 * the object, and a null m_text marks that state until value() or clear() makes a wide text. Byte
 * blocks share one implementation, steered by a table of type, limit and error texts.
 */
#include "TLV/TLV_SimpleTypes.h"

#include <cstring>
#include <memory>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_ElementError.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "platform/Utf.h"

#define TLV_SOURCE_FILE "TLV/TLV_SimpleTypes.cpp"

namespace tlv {

namespace detail {
// The file name is fixed to the header because the constructor defined there passes its own
// __LINE__.
void raiseIntegral(std::int32_t code, const char* function, const char* message, int line) {
    raise(code, function, message, "TLV/TLV_SimpleTypes.h", line);
}
}  // namespace detail

namespace {

// Taking the room also moves the position past the header, so callers write the value right after
// it.
void writeHeader(Target& target, std::uint32_t& position, Tag tag, std::uint32_t length) {
    Target::storeHeader(target.room(position, HeaderSize), tag, length);
}

}  // namespace

// ---- integers -------------------------------------------------------------

template <typename T, std::uint32_t Type>
BasicIntegral<T, Type>::BasicIntegral(Source& source, std::uint32_t& position) : Triplet(source, position), m_value(0) {
    constexpr const char* name = detail::IntegralName<T, Type>::value;
    if (m_tag.type() != Type) {
        TLV_RAISE(code::WrongType, name, "Wrong tag.");
    }
    // The length must match exactly: a 16-bit integer stored with length 4 is refused, and a
    // shorter length gets the same code.
    if (source.readU32(position) != Width) {
        TLV_RAISE(code::TooLarge, name, "Wrong size.");
    }
    if constexpr (Width == 2) {
        m_value = static_cast<T>(source.readU16(position));
    } else {
        // For the signed type the cast keeps the bit pattern: 0xFFFFFFFF is read as -1, and
        // serialize turns -1 back into 0xFFFFFFFF.
        m_value = static_cast<T>(source.readU32(position));
    }
}

template <typename T, std::uint32_t Type>
TripletPtr BasicIntegral<T, Type>::clone() const {
    return std::make_shared<BasicIntegral>(m_tag, m_value);
}

template <typename T, std::uint32_t Type>
void BasicIntegral<T, Type>::serialize(Target& target, std::uint32_t& position) const {
    writeHeader(target, position, m_tag, Width);
    if constexpr (Width == 2) {
        target.writeU16(position, static_cast<std::uint16_t>(m_value));
    } else {
        target.writeU32(position, static_cast<std::uint32_t>(m_value));
    }
}

// The member templates are defined only in this file, so each integer type needs its instantiation
// here, matching the extern declaration in the header, or it will not link.
template class BasicIntegral<std::int32_t, type::Signed32>;
template class BasicIntegral<std::uint32_t, type::Unsigned32>;
template class BasicIntegral<std::uint16_t, type::Unsigned16>;

// ---- double ---------------------------------------------------------------

Double::Double(Tag tag, double value) : Triplet(tag), m_value(value) {
    if (tag.type() != type::Double) {
        TLV_RAISE(code::WrongType, "tlv::Double::Double", "Wrong tag.");
    }
}

Double::Double(Source& source, std::uint32_t& position) : Triplet(source, position), m_value(0.0) {
    if (m_tag.type() != type::Double) {
        TLV_RAISE(code::WrongType, "tlv::Double::Double", "Wrong tag.");
    }
    if (source.readU32(position) != Width) {
        TLV_RAISE(code::TooLarge, "tlv::Double::Double", "Wrong size.");
    }
    // The low word comes first: 1.0 has the bits 0x3FF0000000000000, so lo is 0 and hi is
    // 0x3FF00000.
    std::uint32_t lo = source.readU32(position);
    std::uint32_t hi = source.readU32(position);
    const std::uint64_t bits = std::uint64_t{hi} << 32 | lo;
    // Copies the bits without converting the number; serialize does the reverse, so the pattern
    // written is the one read.
    std::memcpy(&m_value, &bits, Width);
}

TripletPtr Double::clone() const { return std::make_shared<Double>(*this); }

void Double::serialize(Target& target, std::uint32_t& position) const {
    writeHeader(target, position, m_tag, Width);
    std::uint64_t bits;
    std::memcpy(&bits, &m_value, Width);
    target.writeU32(position, static_cast<std::uint32_t>(bits));
    target.writeU32(position, static_cast<std::uint32_t>(bits >> 32));
}

// ---- wide string ----------------------------------------------------------

namespace {

// UTF-16LE code units to wide text, surrogate pairs joined.
std::wstring decodeUtf16(const std::uint8_t* p, std::uint32_t units) {
    std::wstring text;
    // An upper bound, since a joined pair takes two units but yields one character.
    text.reserve(units);
    for (std::uint32_t i = 0; i < units; ++i) {
        std::uint32_t u = p[2 * i] | std::uint32_t{p[2 * i + 1]} << 8;
        // The bound keeps the look-ahead inside the text. A high surrogate at the end, or one
        // without a low surrogate after it, is kept as a character of its own. The units D83D DE00
        // become the single character 1F600.
        if (platform::isHighSurrogate(u) && i + 1 < units) {
            const std::uint32_t next = p[2 * i + 2] | std::uint32_t{p[2 * i + 3]} << 8;
            if (platform::isLowSurrogate(next)) {
                u = platform::joinSurrogates(u, next);
                ++i;
            }
        }
        text.push_back(static_cast<wchar_t>(u));
    }
    return text;
}

}  // namespace

WString::WString(Tag tag, const std::wstring& value) : Placeable(tag) {
    if (tag.type() != type::WString) {
        TLV_RAISE(code::WrongType, "tlv::WString::WString", "Wrong tag.");
    }
    // Only texts longer than half the limit can need counting.
    if (value.size() > MaxCodeUnits ||
        (value.size() * 2 > MaxCodeUnits && platform::utf16Length(value) > MaxCodeUnits)) {
        // A text of 2,501 characters that all need surrogate pairs takes 5,002 units and is
        // refused, although its size is under the limit.
        TLV_RAISE(code::TooLarge, "tlv::WString::WString", "Too large wstring.");
    }
    // Allocated after the checks: the destructor does not run when the constructor raises, so an
    // earlier allocation would leak.
    m_text.store(new std::wstring(value), std::memory_order_relaxed);
}

WString::WString(Source& source, std::uint32_t& position) : Placeable(source, position) {
    if (m_tag.type() != type::WString) {
        TLV_RAISE(code::WrongType, "tlv::WString::WString", "Wrong tag.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length % 2 != 0) {
        TLV_RAISE(code::Malformed, "tlv::WString::WString", " Odd data size.");
    }
    // The limit counts code units and the length counts bytes, so up to 10,000 bytes pass.
    if (length > MaxCodeUnits * 2) {
        TLV_RAISE_ABOUT(m_tag, code::TooLarge, "tlv::WString::WString", "Too large wstring.");
    }
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, "tlv::WString::WString", "Wstring does not fit.");
    }
    const std::uint8_t* p = source.data() + position;
    if (placed()) {
        // The factory placed the object with room for the bytes behind it.
        if (length != 0) {
            // The room was sized by inlineBytes, whose conditions must match the checks above;
            // otherwise this copy could run past it.
            std::memcpy(const_cast<std::uint8_t*>(inlineUnits()), p, length);
        }
        // With m_text null, this count is the only record of how long the inline text is;
        // decodeInline, size and serialize rely on it.
        metaCount(length / 2);
    } else {
        // An object that is not placed has no room behind it, so its text is decoded at once.
        m_text.store(new std::wstring(decodeUtf16(p, length / 2)), std::memory_order_relaxed);
    }
    position += length;
}

// A placed text that was never decoded owns nothing on the heap; value() and clear() register the
// object with the arena once it does.
WString::~WString() { delete m_text.load(std::memory_order_relaxed); }

// Looks ahead from the TAG without moving the position. It returns 0 wherever the constructor
// would raise for the length, so no room is taken for a text that fails. A change to the
// constructor's length checks has to be made here too.
std::size_t WString::inlineBytes(const Source& source, std::uint32_t position) noexcept {
    if (!source.remains(position, HeaderSize)) {
        return 0;
    }
    const std::uint8_t* p = source.data() + position + 4;
    const std::uint32_t length = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    if (length % 2 != 0 || length > MaxCodeUnits * 2 || !source.remains(position + HeaderSize, length)) {
        return 0;
    }
    return length;
}

std::wstring WString::decodeInline() const { return decodeUtf16(inlineUnits(), metaCount()); }

const std::wstring& WString::value() const {
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // text.
    if (const std::wstring* text = m_text.load(std::memory_order_acquire)) {
        return *text;
    }
    // Only a placed text gets here; readers on several threads make it once.
    detail::Arena& arena = detail::Arena::of(this);
    const std::lock_guard<std::mutex> lock(arena.mutex());
    // Another thread may have made the text while this one waited for the lock. The mutex already
    // orders the two, so a relaxed load is enough.
    if (const std::wstring* text = m_text.load(std::memory_order_relaxed)) {
        return *text;
    }
    auto text = std::make_unique<std::wstring>(decodeInline());
    // Registered before the text is published: if this throws, the unique_ptr still frees the text
    // and m_text stays null. Nothing after it can throw.
    arena.destroyLater(const_cast<WString*>(this));
    m_text.store(text.get(), std::memory_order_release);
    return *text.release();
}

void WString::clear() {
    if (std::wstring* text = m_text.load(std::memory_order_relaxed)) {
        // Emptied in place, so references handed out by value() stay valid.
        text->clear();
        return;
    }
    // A placed text needs a real empty string here, because a null m_text would still stand for
    // the bytes as read.
    auto text = std::make_unique<std::wstring>();
    detail::Arena::of(this).destroyLater(this);
    m_text.store(text.release(), std::memory_order_release);
}

TripletPtr WString::clone() const {
    if (const std::wstring* text = m_text.load(std::memory_order_acquire)) {
        return std::make_shared<WString>(m_tag, *text);
    }
    // Decodes for the clone alone; this element stays undecoded and its arena lock is not needed.
    return std::make_shared<WString>(m_tag, decodeInline());
}

std::uint32_t WString::size() const {
    if (const std::wstring* text = m_text.load(std::memory_order_acquire)) {
        // In bytes, not characters: a character outside the 16-bit range counts 4.
        return static_cast<std::uint32_t>(2 * platform::utf16Length(*text));
    }
    return 2 * metaCount();
}

void WString::serialize(Target& target, std::uint32_t& position) const {
    const std::wstring* text = m_text.load(std::memory_order_acquire);
    if (text == nullptr) {
        // Placed and unchanged: the bytes as read.
        const std::uint32_t n = 2 * metaCount();
        std::uint8_t* p = target.room(position, HeaderSize + n);
        Target::storeHeader(p, m_tag, n);
        if (n != 0) {
            // Copied without decoding, so even unpaired surrogates are written back exactly.
            std::memcpy(p + HeaderSize, inlineUnits(), n);
        }
        return;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(2 * platform::utf16Length(*text));
    if (n > MaxCodeUnits * 2) {
        TLV_RAISE(code::TooLarge, "tlv::WString::serialize", "Too large wstring.");
    }
    // Encoded straight into the buffer.
    std::uint8_t* p = target.room(position, HeaderSize + n);
    Target::storeHeader(p, m_tag, n);
    p += HeaderSize;
    // The room was measured with utf16Length, so this must yield exactly that many units, two
    // bytes each.
    platform::forEachUtf16Unit(*text, [&p](char16_t unit) {
        Target::storeU16(p, static_cast<std::uint16_t>(unit));
        p += 2;
    });
}

// ---- binary and unknown ----------------------------------------------------

namespace detail {

// Filled by position: the last three texts are for a value over the limit, one cut short by the
// end of the data, and one too large to write.
const ByteBlockKind BinaryKind = {
    type::Binary,        Binary::MaxSize,        "tlv::Binary::Binary", "tlv::Binary::serialize",
    "Too large binary.", "Binary does not fit.", "Too large binary."};
// Written back like a byte block under the tag as read, so a file that holds
// elements this library does not interpret still saves without loss.
const ByteBlockKind UnknownKind = {0,
                                   Unknown::MaxSize,
                                   "tlv::Unknown::Unknown",
                                   "tlv::Unknown::serialize",
                                   "Unknown's size limit exceeded.",
                                   "Size does not fit.",
                                   "Too large unknown."};

// Only the address of the kind is kept, so it must outlive the element; the kinds used here are
// namespace constants.
ByteBlock::ByteBlock(const ByteBlockKind& kind, Tag tag, const void* bytes, std::uint32_t count)
    : Placeable(tag), m_kind(&kind) {
    if (kind.type != 0 && tag.type() != kind.type) {
        TLV_RAISE(code::WrongType, kind.constructor, "Wrong tag.");
    }
    if (count > kind.maxSize) {
        TLV_RAISE(code::TooLarge, kind.constructor, kind.tooLarge);
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // With a count of 0 the pointer is not used, so it may be null.
    if (count != 0) {
        m_value.assign(p, p + count);
    }
}

ByteBlock::ByteBlock(const ByteBlockKind& kind, Tag tag, std::vector<std::uint8_t>&& bytes)
    : Placeable(tag), m_kind(&kind) {
    if (kind.type != 0 && tag.type() != kind.type) {
        TLV_RAISE(code::WrongType, kind.constructor, "Wrong tag.");
    }
    if (bytes.size() > kind.maxSize) {
        TLV_RAISE(code::TooLarge, kind.constructor, kind.tooLarge);
    }
    // Moved only after both checks, so a refused vector still belongs to the caller with its bytes
    // intact.
    m_value = std::move(bytes);
}

ByteBlock::ByteBlock(const ByteBlockKind& kind, Source& source, std::uint32_t& position)
    : Placeable(source, position), m_kind(&kind) {
    if (kind.type != 0 && m_tag.type() != kind.type) {
        TLV_RAISE(code::WrongType, kind.constructor, "Wrong tag.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length > kind.maxSize) {
        TLV_RAISE(code::TooLarge, kind.constructor, kind.tooLarge);
    }
    // Checked before the assignment, so a false length raises without allocating memory or reading
    // past the data.
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, kind.constructor, kind.doesNotFit);
    }
    m_value.assign(source.data() + position, source.data() + position + length);
    position += length;
    // The vector's bytes lie outside the arena, so the destructor must run to free them. It comes
    // last, so an object whose constructor raised is never registered.
    registerForDestruction();
}

void ByteBlock::serialize(Target& target, std::uint32_t& position) const {
    const std::uint32_t n = size();
    if (n > m_kind->maxSize) {
        TLV_RAISE(code::TooLarge, m_kind->serializer, m_kind->tooLargeToWrite);
    }
    writeHeader(target, position, m_tag, n);
    target.writeBytes(position, m_value.data(), n);
}

}  // namespace detail

Binary::Binary(Tag tag, const void* bytes, std::uint32_t count) : ByteBlock(detail::BinaryKind, tag, bytes, count) {}

Binary::Binary(Tag tag, std::vector<std::uint8_t>&& bytes) : ByteBlock(detail::BinaryKind, tag, std::move(bytes)) {}

Binary::Binary(Source& source, std::uint32_t& position) : ByteBlock(detail::BinaryKind, source, position) {}

TripletPtr Binary::clone() const { return std::make_shared<Binary>(*this); }

Unknown::Unknown(Source& source, std::uint32_t& position) : ByteBlock(detail::UnknownKind, source, position) {}

TripletPtr Unknown::clone() const { return std::make_shared<Unknown>(*this); }

}  // namespace tlv

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "TLV/TLV_Container.h"

namespace tlv {

// Largest number of bytes a serialized document may take.
inline constexpr std::uint32_t MaxTargetSize = 200'000'000u;

// Where a streamed target hands its bytes: appended in order, and 4 bytes
// already handed on overwritten (a LENGTH known only later). Failures are the
// sink's to remember; the target goes on.
class Sink {
public:
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void patch(std::uint32_t at, std::uint32_t value) = 0;

protected:
    ~Sink() = default;
};

// Write side of one serialization: a byte buffer owned by the caller and the
// offsets of the elements written behind shared references. Positions are
// offsets in the whole output; the buffer holds its bytes from base() on.
class Target {
public:
    explicit Target(std::vector<std::uint8_t>& buffer) noexcept
        : m_buffer(buffer), m_end(static_cast<std::uint32_t>(buffer.size())) {
        refresh();
    }
    // A streamed target: the output's first base bytes are already in the
    // sink, the buffer (emptied here) takes what follows, and flush hands it
    // on. Appends from LargeAppend bytes on go to the sink directly, and the
    // buffer is flushed by itself when it has grown past a few hundred KiB,
    // so it never holds much. Bytes handed on are never written again except
    // by patchU32.
    Target(std::vector<std::uint8_t>& buffer, Sink& sink, std::uint32_t base) noexcept;
    // Same, with capacity for about expectedSize bytes reserved up front, so
    // the buffer is not reallocated; it still grows (and is zero-filled) in
    // small steps just ahead of the writes, while the bytes are in cache.
    Target(std::vector<std::uint8_t>& buffer, std::size_t expectedSize);
    // Cuts the buffer back to the bytes written (and not handed on).
    ~Target() { m_buffer.resize(buffered()); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Room for count bytes at the position, which the caller fills
    // completely; advances the position. Refuses to pass MaxTargetSize.
    std::uint8_t* room(std::uint32_t& position, std::uint32_t count) {
        // Hot path, inlined: an append into room already grown. m_limit
        // never passes MaxTargetSize.
        if (position == m_end && m_limit - position >= count) {
            std::uint8_t* p = m_data + (position - m_base);
            position += count;
            m_end = position;
            return p;
        }
        return roomSlow(position, count);
    }
    // Copies count bytes at the position (growing the buffer with zeros as
    // needed) and advances the position; refuses to pass MaxTargetSize.
    void writeBytes(std::uint32_t& position, const void* bytes, std::uint32_t count) {
        if (count >= LargeAppend && position == m_end) {
            appendLarge(position, bytes, count);
            return;
        }
        std::uint8_t* p = room(position, count);
        if (count != 0) {
            std::memcpy(p, bytes, count);
        }
    }
    void writeU32(std::uint32_t& position, std::uint32_t value) { storeU32(room(position, 4), value); }
    void writeU16(std::uint32_t& position, std::uint16_t value) { storeU16(room(position, 2), value); }
    // Overwrites 4 bytes already written (a LENGTH or an offset).
    void patchU32(std::uint32_t at, std::uint32_t value) {
        if (at >= m_base) {
            storeU32(m_data + (at - m_base), value);
        } else {
            m_sink->patch(at, value);
        }
    }
    // Hands the buffered bytes to the sink (streamed targets only).
    void flush();

    static void storeU32(std::uint8_t* p, std::uint32_t value) noexcept {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        p[3] = static_cast<std::uint8_t>(value >> 24);
    }
    static void storeU16(std::uint8_t* p, std::uint16_t value) noexcept {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
    }
    // TAG and LENGTH, which every element starts with.
    static void storeHeader(std::uint8_t* p, Tag tag, std::uint32_t length) noexcept {
        storeU32(p, tag.value());
        storeU32(p + 4, length);
    }

    // Bytes written so far, those handed on included.
    std::uint32_t size() const noexcept { return m_end; }
    // Offset of the first byte the buffer holds.
    std::uint32_t base() const noexcept { return m_base; }
    // Elements written behind shared references so far: their addresses must
    // stay theirs until the serialization ends.
    std::size_t sharedCount() const noexcept { return m_sharedOffsets.size(); }

    // Offset of the element in this target: writes it at the position the
    // first time it is asked for, and only returns the offset after that.
    std::uint32_t sharedOffset(const Triplet& element, std::uint32_t& position);

    // Marks a container (record, array or shared reference; not the document
    // itself) being written. Nesting deeper than reading accepts
    // (MaxNestingDepth) is refused with code::Malformed, so nothing is
    // written that could not be read back.
    class Nesting {
    public:
        // Inline: a save makes one per record and array.
        Nesting(Target& target, Tag tag) : m_target(target), m_counted(tag.type() == type::Document ? 0 : 1) {
            if (m_counted != 0 && target.m_depth >= MaxNestingDepth) {
                tooDeep();
            }
            target.m_depth += m_counted;
        }
        ~Nesting() { m_target.m_depth -= m_counted; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        [[noreturn]] static void tooDeep();

        Target& m_target;
        std::uint32_t m_counted;
    };

private:
    // From this size on an append at the end is copied in directly: zeros
    // written ahead of it would only be overwritten.
    static constexpr std::uint32_t LargeAppend = 64 * 1024;

    std::uint8_t* roomSlow(std::uint32_t& position, std::uint32_t count);
    void appendLarge(std::uint32_t& position, const void* bytes, std::uint32_t count);

    // Bytes written into the buffer; it may hold spare room behind them.
    std::size_t buffered() const noexcept { return m_end - m_base; }
    // Takes the buffer's address and size again after it changed.
    void refresh() noexcept {
        m_data = m_buffer.data();
        m_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_base + std::uint64_t{m_buffer.size()}, MaxTargetSize));
    }

    std::vector<std::uint8_t>& m_buffer;
    // Where appends go: the end of the bytes written.
    std::uint32_t m_end;
    std::uint32_t m_base = 0;
    // The buffer's bytes and the offset its room ends at, kept here so an
    // append reads no more than these.
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_limit = 0;
    Sink* m_sink = nullptr;
    std::unordered_map<const Triplet*, std::uint32_t> m_sharedOffsets;
    std::uint32_t m_depth = 0;
};

// A record or array written piece by piece: TAG and LENGTH here, the
// children by the caller, LENGTH set by close() (over maxLength it fails
// with function's name); nested as serialize nests it. A debug build aborts
// where one goes out of scope unclosed other than by an exception: its
// LENGTH would stay 0. The members are the same in every build, so units
// built with and without NDEBUG see one class; only the check differs.
class OpenContainer {
public:
    OpenContainer(Target& target, std::uint32_t& position, Tag tag)
        : m_nesting(target, tag), m_target(target), m_lengthAt(position + 4), m_tag(tag) {
#ifndef NDEBUG
        m_exceptions = std::uncaught_exceptions();
#endif
        Target::storeHeader(target.room(position, HeaderSize), tag, 0);
    }
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;
    ~OpenContainer() {
#ifndef NDEBUG
        if (!m_closed && std::uncaught_exceptions() == m_exceptions) {
            leftOpen();
        }
#endif
    }

    void close(std::uint32_t position, std::uint32_t maxLength, const char* function) {
        m_closed = true;
        // Inline: a save closes one per record and array.
        const std::uint32_t n = position - m_lengthAt - 4;
        if (n > maxLength) {
            tooLarge(function);
        }
        m_target.patchU32(m_lengthAt, n);
    }

private:
    [[noreturn]] static void tooLarge(const char* function);
    // Names the tag on standard error and aborts.
    [[noreturn, gnu::cold]] void leftOpen() const;

    const Target::Nesting m_nesting;
    Target& m_target;
    const std::uint32_t m_lengthAt;
    // Read by the debug check alone; a release build stores the tag and
    // leaves the count of exceptions at 0.
    const Tag m_tag;
    int m_exceptions = 0;
    bool m_closed = false;
};

// TAG, LENGTH and the children one after another, as records, arrays and
// documents are written; LENGTH over maxLength fails with function's name.
void serializeContainer(Target& target, std::uint32_t& position, Tag tag, const Container& container,
                        std::uint32_t maxLength, const char* function);
// Upper bound of the bytes the children take when written, with the header.
std::uint64_t containerSizeHint(const Container& container);

}  // namespace tlv

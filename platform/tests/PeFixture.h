/*
 * Builds the image from the inside out. textEntry() makes the leaves of the version tree, block()
 * wraps them level by level, versionResource() joins the branches, and image() puts the headers
 * and a resource directory in front. block() pads relative to its own start, which stays right
 * when nested because children are placed at multiples of four. Options vary the version text, the
 * string table's key and the header width.
 */
#pragma once

// Builds small PE images with a version resource, for tests that need a
// library file with a known file version.

#include <cstdint>
#include <string>
#include <vector>

namespace pe_fixture {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

inline void pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

inline Bytes utf16z(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// One node of the version tree; valueLength counts characters for text.
inline Bytes block(const std::u16string& key, const Bytes& value, std::uint16_t valueLength, std::uint16_t type,
                   const std::vector<Bytes>& children = {}) {
    // Six bytes for length, value length and type, filled in at the end.
    Bytes b(6, 0);
    const Bytes k = utf16z(key);
    b.insert(b.end(), k.begin(), k.end());
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& c : children) {
        pad4(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    // The length is known only now and leaves out the padding a parent adds before the next child.
    // CompanyName with Test takes 6 + 24 bytes, padded to 32, plus 10 of text: length 42, and the
    // next child starts at 44.
    put16(b, 0, static_cast<std::uint16_t>(b.size()));
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

inline Bytes textEntry(const std::u16string& key, const std::u16string& text) {
    // The added 1 counts the terminator, so an empty text still has a value length of 1.
    return block(key, utf16z(text), static_cast<std::uint16_t>(text.size() + 1), 1);
}

inline Bytes versionResource(const std::u16string& fileVersion, const std::u16string& tableKey) {
    // Apart from the signature the fixed part stays zero, so the version can be found only as text
    // in the string table.
    Bytes fixed(52, 0);
    put32(fixed, 0, 0xFEEF04BD);
    const Bytes table = block(tableKey, {}, 0, 1,
                              {textEntry(u"CompanyName", u"Test"), textEntry(u"FileVersion", fileVersion),
                               textEntry(u"ProductName", u"Fixture")});
    const Bytes strings = block(u"StringFileInfo", {}, 0, 1, {table});
    Bytes translation;
    // Names language 0x0409 and code page 0x04B0 whatever tableKey says, so the two can disagree.
    put32(translation, 0, 0x04B00409);
    const Bytes vars = block(u"VarFileInfo", {}, 0, 1, {block(u"Translation", translation, 4, 0)});
    return block(u"VS_VERSION_INFO", fixed, 52, 0, {strings, vars});
}

struct Options {
    std::u16string fileVersion = u"4, 61, 0, 12";
    std::u16string tableKey = u"040904b0";
    bool wide = false;  // 64-bit optional header
};

inline Bytes image(const Options& o = {}) {
    Bytes b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, 0x40);
    put32(b, 0x40, 0x00004550);
    const std::size_t coff = 0x44;
    put16(b, coff, o.wide ? 0x8664 : 0x14c);
    put16(b, coff + 2, 1);
    const std::uint16_t optionalSize = o.wide ? 240 : 224;
    put16(b, coff + 16, optionalSize);
    const std::size_t optional = coff + 20;
    put16(b, optional, o.wide ? 0x20b : 0x10b);
    // Both widths leave 128 bytes from here for 16 entries of 8: 224 - 96 and 240 - 112.
    const std::size_t dirs = optional + (o.wide ? 112 : 96);
    put32(b, dirs - 4, 16);

    const std::uint32_t rva = 0x1000;
    // Three directories of 24 bytes, for type, name and language, lie at 0, 0x18 and 0x30. The
    // data entry follows at 0x48 and the version block at 0x58.
    Bytes rsrc(0x58, 0);
    put16(rsrc, 0x0E, 1);
    put32(rsrc, 0x10, 16);
    // The high bit says that the offset leads to another directory. The last level's 0x48 lacks it
    // and so leads to the data entry.
    put32(rsrc, 0x14, 0x80000018);
    put16(rsrc, 0x18 + 0x0E, 1);
    put32(rsrc, 0x18 + 0x10, 1);
    put32(rsrc, 0x18 + 0x14, 0x80000030);
    put16(rsrc, 0x30 + 0x0E, 1);
    put32(rsrc, 0x30 + 0x10, 0x409);
    put32(rsrc, 0x30 + 0x14, 0x48);
    const Bytes version = versionResource(o.fileVersion, o.tableKey);
    // The data entry wants an RVA, unlike the directory offsets, which count from the section's
    // start.
    put32(rsrc, 0x48, rva + 0x58);
    put32(rsrc, 0x4C, static_cast<std::uint32_t>(version.size()));
    rsrc.insert(rsrc.end(), version.begin(), version.end());

    put32(b, dirs + 16, rva);
    put32(b, dirs + 20, static_cast<std::uint32_t>(rsrc.size()));
    const std::size_t section = optional + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) b[section + i] = static_cast<std::uint8_t>(name[i]);
    put32(b, section + 8, static_cast<std::uint32_t>(rsrc.size()));
    put32(b, section + 12, rva);
    put32(b, section + 16, static_cast<std::uint32_t>(rsrc.size()));
    // Equals the size of the header buffer, so the headers must stay within 0x200 bytes.
    put32(b, section + 20, 0x200);
    b.insert(b.end(), rsrc.begin(), rsrc.end());
    return b;
}

}  // namespace pe_fixture

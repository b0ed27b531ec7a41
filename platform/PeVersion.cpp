/*
 * Follows a PE image from its headers to the version resource and pulls one string out of it.
 * Image checks the headers and collects the sections, versionResource walks the three-level
 * resource tree to a span of bytes, and versionText descends the nested blocks inside that span.
 * The first two steps work with file offsets, the last with offsets from the start of the
 * resource. Structural errors throw Malformed, which peFileVersion turns into an empty string.
 */
#include "platform/PeVersion.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndianBytes.h"
#include "platform/Utf.h"

namespace platform {

namespace {

constexpr std::uintmax_t MaxImageSize = 256ull * 1024 * 1024;
constexpr std::uint32_t VersionResourceType = 16;
constexpr std::uint32_t ResourceDirectoryIndex = 2;

struct Malformed {};

using Bytes = platform::LittleEndianBytes<Malformed>;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

class Image {
public:
    explicit Image(std::span<const std::uint8_t> image) : m_bytes(image) {
        if (m_bytes.u16(0) != 0x5A4D) {  // "MZ"
            throw Malformed{};
        }
        const std::uint64_t pe = m_bytes.u32(0x3C);
        if (m_bytes.u32(pe) != 0x00004550) {  // "PE\0\0"
            throw Malformed{};
        }
        const std::uint64_t coff = pe + 4;
        const std::uint16_t sectionCount = m_bytes.u16(coff + 2);
        const std::uint16_t optionalSize = m_bytes.u16(coff + 16);
        const std::uint64_t optional = coff + 20;
        // Where the directory count sits in the optional header; the 8-byte directory entries
        // follow it. The resource entry is thus at 92 + 4 + 16 = 112 in a 32-bit image and at 128
        // in a 64-bit one.
        std::uint64_t countField = 0;
        switch (m_bytes.u16(optional)) {
            case 0x10b: countField = 92; break;   // 32-bit image
            case 0x20b: countField = 108; break;  // 64-bit image
            default: throw Malformed{};
        }
        const std::uint32_t dirCount = m_bytes.u32(optional + countField);
        const std::uint64_t dirEntry = optional + countField + 4 + 8ull * ResourceDirectoryIndex;
        // The entry must be both counted and inside the declared header size, at least 120 bytes
        // for a 32-bit image. Otherwise the read below would take section table bytes for a
        // directory entry.
        if (dirCount <= ResourceDirectoryIndex || dirEntry + 8 > optional + optionalSize) {
            throw Malformed{};
        }
        m_resourceRva = m_bytes.u32(dirEntry);
        // The section table starts where the declared header size ends, whatever the format's
        // usual size.
        const std::uint64_t table = optional + optionalSize;
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t s = table + 40ull * i;
            m_sections.push_back({m_bytes.u32(s + 12), m_bytes.u32(s + 16), m_bytes.u32(s + 20)});
        }
    }

    const Bytes& bytes() const { return m_bytes; }
    std::uint32_t resourceRva() const { return m_resourceRva; }

    // File offset of count bytes at rva, all inside one section's raw data.
    std::uint64_t offsetOf(std::uint64_t rva, std::uint64_t count) const {
        for (const Section& s : m_sections) {
            // Comparing against the room left avoids a sum that could wrap. With a section at
            // 0x2000, raw size 0x400 and raw offset 0x600, rva 0x2010 maps to 0x610 and leaves
            // room for 0x3F0 bytes.
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize &&
                count <= s.rawSize - (rva - s.virtualAddress)) {
                const std::uint64_t offset = s.rawOffset + (rva - s.virtualAddress);
                // The section's raw range is itself read from the file, so the result is checked
                // against the image's bytes too.
                m_bytes.require(offset, count);
                return offset;
            }
        }
        throw Malformed{};
    }

private:
    Bytes m_bytes;
    std::uint32_t m_resourceRva = 0;
    std::vector<Section> m_sections;
};

// The version resource's bytes: type 16, its first name, its first language.
std::span<const std::uint8_t> versionResource(const Image& image, std::span<const std::uint8_t> all) {
    const Bytes& b = image.bytes();
    if (image.resourceRva() == 0) {
        throw Malformed{};
    }
    const std::uint64_t base = image.offsetOf(image.resourceRva(), 16);
    // Returns the second field of the first entry with the given id, or of the very first entry
    // when no id is given. Named and numbered entries are counted separately but share one array
    // behind the 16-byte directory header.
    auto entryOf = [&](std::uint64_t dir, std::optional<std::uint32_t> id) -> std::uint32_t {
        const std::uint32_t count = std::uint32_t{b.u16(dir + 12)} + b.u16(dir + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = dir + 16 + 8ull * i;
            if (!id || b.u32(e) == *id) {
                return b.u32(e + 4);
            }
        }
        throw Malformed{};
    };
    // The high bit marks an entry that leads to another directory. The remaining bits are an
    // offset from the root of the tree, not from the directory holding the entry: 0x80000018 means
    // base + 0x18.
    auto subdirectory = [&](std::uint32_t entry) -> std::uint64_t {
        if ((entry & 0x80000000u) == 0) {
            throw Malformed{};
        }
        const std::uint64_t dir = base + (entry & 0x7FFFFFFFu);
        b.require(dir, 16);
        return dir;
    };
    const std::uint64_t names = subdirectory(entryOf(base, VersionResourceType));
    const std::uint64_t languages = subdirectory(entryOf(names, std::nullopt));
    const std::uint32_t dataEntry = entryOf(languages, std::nullopt);
    // The third level must end in a data record, so here the high bit has to be clear.
    if (dataEntry & 0x80000000u) {
        throw Malformed{};
    }
    const std::uint64_t data = base + dataEntry;
    // Unlike the tree's own offsets, the record's address is an RVA and has to go through
    // offsetOf.
    const std::uint32_t rva = b.u32(data);
    const std::uint32_t size = b.u32(data + 4);
    // subspan does no range check of its own; offsetOf makes it first. This needs all to be the
    // very bytes the Image was built on.
    return all.subspan(image.offsetOf(rva, size), size);
}

// One node of the version tree: length, value length, type, key, value,
// children, each part aligned to four bytes from the resource's start.
struct Block {
    std::u16string key;
    // These are offsets from the resource's start. The value, with its padding, lies before
    // childrenBegin, and the children fill the rest up to end.
    std::uint64_t value = 0;
    std::uint64_t childrenBegin = 0;
    std::uint64_t end = 0;
};

std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// limit is the end of the enclosing block, so a child cannot claim bytes beyond its parent.
Block readBlock(const Bytes& b, std::uint64_t at, std::uint64_t limit) {
    const std::uint16_t length = b.u16(at);
    const std::uint16_t valueLength = b.u16(at + 2);
    const std::uint16_t type = b.u16(at + 4);
    Block block;
    block.end = at + length;
    // Six bytes cover the three header fields. The minimum also makes child() advance with each
    // block; a zero length would hold it in place.
    if (length < 6 || block.end > limit) {
        throw Malformed{};
    }
    std::uint64_t p = at + 6;
    for (;;) {
        if (p + 2 > block.end) {
            throw Malformed{};
        }
        const char16_t c = b.u16(p);
        p += 2;
        if (c == 0) {
            break;
        }
        block.key.push_back(c);
    }
    // Alignment can step past a block whose length leaves out its padding: a key ending at 26 in a
    // block ending at 26 aligns to 28 and is pulled back, giving an empty value.
    block.value = std::min(align4(p), block.end);
    // Text values count characters, binary ones bytes.
    const std::uint64_t valueBytes = type == 1 ? 2ull * valueLength : valueLength;
    // For a value at 40 with type 1 and length 5, the 10 bytes end at 50 and the children begin at
    // 52.
    block.childrenBegin = std::min(align4(block.value + valueBytes), block.end);
    return block;
}

bool sameKey(const std::u16string& key, std::string_view wanted) {
    if (key.size() != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char16_t c = key[i];
        // Units outside ASCII are refused before the cast, which would otherwise cut 0x0141 down
        // to 'A'.
        if (c >= 0x80 || asciiLower(static_cast<char>(c)) != asciiLower(wanted[i])) {
            return false;
        }
    }
    return true;
}

Block child(const Bytes& b, const Block& parent, std::string_view key) {
    std::uint64_t at = parent.childrenBegin;
    // Fewer than six bytes left cannot hold a block header, so they count as padding. A missing
    // key throws, so no caller has to test for an absent block.
    while (at + 6 <= parent.end) {
        const Block c = readBlock(b, at, parent.end);
        if (sameKey(c.key, key)) {
            return c;
        }
        at = align4(c.end);
    }
    throw Malformed{};
}

std::string versionText(std::span<const std::uint8_t> resource) {
    const Bytes b(resource);
    const Block root = readBlock(b, 0, b.size());
    if (!sameKey(root.key, "VS_VERSION_INFO")) {
        throw Malformed{};
    }
    const Block table = child(b, child(b, root, "StringFileInfo"), "040904b0");
    const Block entry = child(b, table, "FileVersion");
    std::wstring text;
    // The text ends at its NUL or at the block's end; the declared value length is not consulted.
    for (std::uint64_t p = entry.value; p + 2 <= entry.end; p += 2) {
        const char16_t c = b.u16(p);
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<wchar_t>(c));
    }
    return wideToUtf8(text);
}

}  // namespace

std::string peFileVersion(std::span<const std::uint8_t> image) {
    try {
        const Image pe(image);
        return versionText(versionResource(pe, image));
    } catch (const Malformed&) {
        return {};
    }
}

std::string peFileVersionOfFile(const std::filesystem::path& path) {
    // One open that never waits: a pipe at the name is refused, not read.
    std::vector<std::uint8_t> bytes;
    if (readFile(path, bytes, MaxImageSize) != ReadResult::Ok) {
        return {};
    }
    return peFileVersion(bytes);
}

}  // namespace platform

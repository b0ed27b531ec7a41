/*
 * Collects data bytes and exports first and writes the image in one go at the end. A Record
 * gathers fields, and add() places it in the data section and returns the address that later
 * records and exports can point to, so a target is added before whatever points to it. build()
 * lays out headers, data section and export section in that order and leaves the builder
 * unchanged, so it can be called again. Tests either change a public header field before build()
 * or patch the bytes it returns.
 */
#pragma once

// Lays data tables, texts and an export directory into a valid 32-bit
// Windows DLL, for tests of the readers of data-only libraries. Addresses
// handed out are virtual addresses for the image base, as a linker writes
// them into pointer fields.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pe_builder {

using Bytes = std::vector<std::uint8_t>;

// Overwrites bytes that are there and grows the buffer where it is too short, so writing at size()
// appends.
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A table record built field by field, little-endian.
class Record {
public:
    // The cast keeps the bit pattern: -7 is stored as F9 FF FF FF.
    Record& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Record& u32(std::uint32_t v) {
        put32(m_b, m_b.size(), v);
        return *this;
    }
    // No padding is added, so a field that follows starts two bytes on. A layout with gaps needs
    // filler fields from the caller.
    Record& u16(std::uint16_t v) {
        put16(m_b, m_b.size(), v);
        return *this;
    }
    Record& ptr(std::uint32_t address) { return u32(address); }
    Record& f64(double v) {
        // The low word goes first: 0.25 has the bits 0x3FD0000000000000 and is written as 0, then
        // 0x3FD00000.
        const auto bits = std::bit_cast<std::uint64_t>(v);
        u32(static_cast<std::uint32_t>(bits));
        return u32(static_cast<std::uint32_t>(bits >> 32));
    }
    Record& append(const Record& other) {
        m_b.insert(m_b.end(), other.m_b.begin(), other.m_b.end());
        return *this;
    }
    const Bytes& bytes() const { return m_b; }

private:
    Bytes m_b;
};

class DllBuilder {
public:
    static constexpr std::uint32_t DataRva = 0x1000;
    static constexpr std::uint32_t FileAlignment = 0x200;
    static constexpr std::uint32_t SectionAlignment = 0x1000;
    // The headers with two section entries take 0x1C8 bytes. This size is a multiple of
    // FileAlignment that holds them, and it is also the file offset of the data section.
    static constexpr std::uint32_t HeaderSize = 0x400;

    explicit DllBuilder(std::uint32_t imageBase = 0x10000000) : m_imageBase(imageBase) {}

    // Header fields a test may spoil.
    std::uint16_t machine = 0x14c;
    std::uint16_t magic = 0x10b;
    std::uint16_t characteristics = 0x2102;  // DLL, 32-bit machine, executable

    std::uint32_t imageBase() const { return m_imageBase; }

    // Appends bytes to the data section; returns their address.
    std::uint32_t add(const Bytes& bytes, std::size_t alignment = 4) {
        while (m_data.size() % alignment) m_data.push_back(0);
        // Taken after the padding and before the insertion. In the sample library, 9 bytes of text
        // are padded to 12, so with base 0x00400000 the next address is 0x0040100C. Data is only
        // appended, so addresses given out earlier stay right.
        const std::uint32_t address = m_imageBase + DataRva + static_cast<std::uint32_t>(m_data.size());
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        return address;
    }
    std::uint32_t add(const Record& r) { return add(r.bytes()); }
    // A NUL-terminated text, its bytes as given (Windows-1252).
    std::uint32_t text(std::string_view t) {
        Bytes b(t.begin(), t.end());
        b.push_back(0);
        return add(b, 1);
    }
    std::uint32_t word(std::uint16_t v) { return add(Record().u16(v)); }
    std::uint32_t pointers(const std::vector<std::uint32_t>& addresses) {
        Record r;
        for (std::uint32_t a : addresses) r.ptr(a);
        return add(r);
    }
    // Zero-filled bytes that the section holds in memory but not in the file.
    void zeroTail(std::uint32_t count) { m_zeroTail = count; }
    // The first address past the data section's memory.
    std::uint32_t dataEnd() const {
        // Moves with further data or another tail, so ask for it after the last of them.
        return m_imageBase + DataRva + static_cast<std::uint32_t>(m_data.size()) + m_zeroTail;
    }

    // The address must come from this builder: the base is subtracted to get an RVA, and a value
    // below the base would wrap round.
    void exportSymbol(std::string name, std::uint32_t address) {
        m_exports.push_back({std::move(name), address - m_imageBase, {}});
    }
    // An export whose function entry holds the raw RVA given.
    void exportRva(std::string name, std::uint32_t rva) { m_exports.push_back({std::move(name), rva, {}}); }
    // An export forwarded to another library ("OTHER.Symbol").
    void forward(std::string name, std::string target) {
        // The target must not be empty, since exportSection() tells forwarded exports from plain
        // ones by this text.
        m_exports.push_back({std::move(name), 0, std::move(target)});
    }

    Bytes build() const {
        const std::uint32_t dataVirtual = static_cast<std::uint32_t>(m_data.size()) + m_zeroTail;
        const std::uint32_t dataRaw = alignUp(static_cast<std::uint32_t>(m_data.size()), FileAlignment);
        // The memory size, tail included, decides where the exports go: 50 bytes give 0x2000. The
        // minimum of 1 reserves a page even without data; otherwise both sections would start at
        // DataRva.
        const std::uint32_t exportRva = DataRva + alignUp(std::max<std::uint32_t>(dataVirtual, 1), SectionAlignment);
        // Built only now because its tables hold RVAs that depend on where the section starts.
        const Bytes edata = exportSection(exportRva);
        const std::uint32_t edataRaw = alignUp(static_cast<std::uint32_t>(edata.size()), FileAlignment);

        Bytes b(HeaderSize, 0);
        b[0] = 'M';
        b[1] = 'Z';
        put32(b, 0x3C, 0x80);
        put32(b, 0x80, 0x00004550);
        const std::size_t coff = 0x84;
        put16(b, coff, machine);
        put16(b, coff + 2, 2);
        // 96 bytes of fixed fields and 16 directory entries of 8 bytes.
        put16(b, coff + 16, 224);
        put16(b, coff + 18, characteristics);
        const std::size_t opt = coff + 20;
        put16(b, opt, magic);
        put32(b, opt + 28, m_imageBase);
        put32(b, opt + 32, SectionAlignment);
        put32(b, opt + 36, FileAlignment);
        put32(b, opt + 56, exportRva + alignUp(static_cast<std::uint32_t>(edata.size()), SectionAlignment));
        put32(b, opt + 60, HeaderSize);
        put32(b, opt + 92, 16);
        put32(b, opt + 96, exportRva);
        // A function address inside this range marks a forwarded export, so the size has to cover
        // the texts as well as the tables.
        put32(b, opt + 100, static_cast<std::uint32_t>(edata.size()));
        const std::size_t sections = opt + 224;
        section(b, sections, ".data", dataVirtual, DataRva, dataRaw, HeaderSize);
        section(b, sections + 40, ".edata", static_cast<std::uint32_t>(edata.size()), exportRva, edataRaw,
                HeaderSize + dataRaw);

        Bytes data = m_data;
        // Fills up to the raw size given in the section header, so that the next section begins at
        // its stated offset. For 50 bytes that is 0x200, and the exports start at 0x600.
        data.resize(dataRaw, 0);
        b.insert(b.end(), data.begin(), data.end());
        Bytes e = edata;
        e.resize(edataRaw, 0);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    }

private:
    struct Export {
        std::string name;
        std::uint32_t rva;
        std::string forwardTo;
    };

    // Rounds up to a multiple of a: 50 with 512 gives 561 / 512 * 512 = 512, while 0 and exact
    // multiples stay as they are.
    static std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

    static void section(Bytes& b, std::size_t at, std::string_view name, std::uint32_t virtualSize,
                        std::uint32_t rva, std::uint32_t rawSize, std::uint32_t rawOffset) {
        // The name field has eight bytes; a shorter name leaves the zeros already in the header
        // buffer.
        for (std::size_t i = 0; i < name.size() && i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(name[i]);
        put32(b, at + 8, virtualSize);
        put32(b, at + 12, rva);
        put32(b, at + 16, rawSize);
        put32(b, at + 20, rawOffset);
        put32(b, at + 36, 0xC0000040);  // initialised data, read, write
    }

    // Directory, function addresses, sorted name pointers, ordinals, texts.
    Bytes exportSection(std::uint32_t rva) const {
        std::vector<Export> sorted = m_exports;
        // The format wants the names in ascending order, so that a loader can search them by
        // halving. The stable sort keeps equal names in the order they were added.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Export& a, const Export& b) { return a.name < b.name; });
        const auto n = static_cast<std::uint32_t>(sorted.size());
        const std::uint32_t functions = 40;
        const std::uint32_t names = functions + 4 * n;
        const std::uint32_t ordinals = names + 4 * n;
        // The fixed tables get their full size at once, so texts can be appended without moving
        // them. With four exports the functions start at 40, names at 56, ordinals at 72 and texts
        // at 80.
        Bytes e(ordinals + 2 * n, 0);
        auto addText = [&e](std::string_view t) {
            const auto at = static_cast<std::uint32_t>(e.size());
            e.insert(e.end(), t.begin(), t.end());
            e.push_back(0);
            return at;
        };
        put32(e, 12, rva + addText("fixture.dll"));
        put32(e, 16, 1);
        put32(e, 20, n);
        put32(e, 24, n);
        put32(e, 28, rva + functions);
        put32(e, 32, rva + names);
        put32(e, 36, rva + ordinals);
        for (std::uint32_t i = 0; i < n; ++i) {
            const Export& x = sorted[i];
            // For a forwarded export the function entry points to the target's text in this
            // section.
            const std::uint32_t target = x.forwardTo.empty() ? x.rva : rva + addText(x.forwardTo);
            put32(e, functions + 4 * i, target);
            put32(e, names + 4 * i, rva + addText(x.name));
            // Functions and names share the sorted order, so name i belongs to function i. The
            // entry is a plain index, without the ordinal base of 1 added.
            put16(e, ordinals + 2 * i, static_cast<std::uint16_t>(i));
        }
        return e;
    }

    std::uint32_t m_imageBase;
    Bytes m_data;
    std::uint32_t m_zeroTail = 0;
    std::vector<Export> m_exports;
};

}  // namespace pe_builder

/*
 * Builds a compound file in memory and finds directory entries in such bytes, so that a test can
 * read or alter unusual directories. The builder lays out the header, then the allocation table,
 * then the directory, with each stream empty and so without sectors. The finder starts from the
 * header and follows the directory's chain through the allocation table, returning a byte offset
 * at which a caller can patch an entry.
 */
#pragma once

// Compound-file bytes laid out by hand (512-byte sectors, no DIFAT sectors),
// for directories that our writer never produces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The shape decides how deep a reader that follows sibling links must go: with 1000 streams, a
// chain is 1000 entries deep and the tree 10.
enum class SiblingLinks {
    Chain,     // each stream links the next as its right sibling
    Balanced,  // stream i links 2i and 2i+1, a tree of logarithmic depth
};

// A root storage holding that many empty streams "s1", "s2", ... (the
// prefix in place of "s" when given).
inline std::vector<std::uint8_t> compoundFileWithStreams(std::size_t streams, SiblingLinks links,
                                                         const std::string& prefix = "s") {
    constexpr std::uint32_t Sector = 512, PerSector = Sector / 4, EntriesPerSector = Sector / 128;
    constexpr std::uint32_t NoStream = 0xFFFFFFFF, EndOfChain = 0xFFFFFFFE, FatSector = 0xFFFFFFFD;
    const auto entries = static_cast<std::uint32_t>(streams + 1);
    const std::uint32_t dirSectors = (entries + EntriesPerSector - 1) / EntriesPerSector;
    std::uint32_t fatSectors = 1;
    // The table needs a slot for its own sectors too, so its size depends on itself. With 1000
    // streams there are 1001 entries in 251 directory sectors; one table sector has 128 slots, too
    // few for 252, and two have 256, enough for 253.
    while (fatSectors * PerSector < fatSectors + dirSectors) {
        ++fatSectors;
    }
    std::vector<std::uint8_t> bytes(Sector * (1 + fatSectors + dirSectors), 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature, signature + 8, bytes.begin());
    put16(0x18, 0x3E);
    put16(0x1A, 3);
    put16(0x1C, 0xFFFE);
    put16(0x1E, 9);
    put16(0x20, 6);
    put32(0x2C, fatSectors);
    put32(0x30, fatSectors);  // the directory follows the allocation table
    put32(0x38, 4096);
    put32(0x3C, EndOfChain);
    put32(0x44, EndOfChain);
    // The header has room for 109 table sectors, which limits the builder to 55371 streams; beyond
    // that, table sectors would go unlisted.
    for (std::uint32_t i = 0; i < 109; ++i) {
        put32(0x4C + 4 * i, i < fatSectors ? i : NoStream);
    }
    // The header takes the first 512 bytes, so sector 0 starts at 512.
    auto sectorAt = [&](std::uint32_t s) { return static_cast<std::size_t>(Sector) * (s + 1); };
    for (std::uint32_t s = 0; s < fatSectors * PerSector; ++s) {
        std::uint32_t next = NoStream;
        if (s < fatSectors) {
            next = FatSector;
        } else if (s < fatSectors + dirSectors) {
            next = s + 1 < fatSectors + dirSectors ? s + 1 : EndOfChain;
        }
        put32(sectorAt(s / PerSector) + 4 * (s % PerSector), next);
    }
    auto entry = [&](std::uint32_t e, const std::string& name, std::uint8_t type, std::uint32_t left,
                     std::uint32_t right, std::uint32_t child) {
        const std::size_t at = sectorAt(fatSectors + e / EntriesPerSector) + 128 * (e % EntriesPerSector);
        // Characters are widened one by one, so names must be ASCII. The field holds 64 bytes with
        // the terminator, so prefix and number together may have at most 31 characters.
        for (std::size_t i = 0; i < name.size(); ++i) {
            put16(at + 2 * i, static_cast<std::uint8_t>(name[i]));
        }
        put16(at + 64, static_cast<std::uint32_t>(2 * (name.size() + 1)));
        bytes[at + 66] = type;
        bytes[at + 67] = 1;  // black
        put32(at + 68, left);
        put32(at + 72, right);
        put32(at + 76, child);
        put32(at + 116, EndOfChain);
    };
    entry(0, "Root Entry", 5, NoStream, NoStream, streams > 0 ? 1 : NoStream);
    for (std::uint32_t i = 1; i < entries; ++i) {
        // A link past the last entry becomes NoStream: with 5 streams, stream 2 links 4 and 5,
        // while stream 3 would link 6 and 7 and gets neither. The 64-bit argument keeps the
        // doubling from wrapping.
        auto link = [&](std::uint64_t e) { return e < entries ? static_cast<std::uint32_t>(e) : NoStream; };
        if (links == SiblingLinks::Chain) {
            entry(i, prefix + std::to_string(i), 2, NoStream, link(i + 1), NoStream);
        } else {
            entry(i, prefix + std::to_string(i), 2, link(2ull * i), link(2ull * i + 1), NoStream);
        }
    }
    return bytes;
}

// Where the directory entry of that name (ASCII) lies in bytes of 512-byte
// sectors whose allocation table fits the header's slots; 0 when none.
inline std::size_t compoundEntryAt(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                          (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    };
    auto next = [&](std::uint32_t sector) {
        // Sector 130, for example, has its link in slot 2 of the table sector that the header
        // lists second.
        return u32(512 * (std::size_t{u32(0x4C + 4 * (sector / 128))} + 1) + 4 * (sector % 128));
    };
    // Values from 0xFFFFFFFA up are markers, not sectors, and end the walk. The step limit ends it
    // too if the chain loops.
    for (std::uint32_t sector = u32(0x30), steps = 0; sector < 0xFFFFFFFA && steps < bytes.size() / 512;
         sector = next(sector), ++steps) {
        for (std::size_t e = 0; e < 4; ++e) {
            const std::size_t at = 512 * (std::size_t{sector} + 1) + 128 * e;
            std::string entryName;
            // The stored length counts bytes including the two of the terminator: "s1" stores 6,
            // so the loop reads at 0 and 2.
            for (std::size_t i = 0; i + 2 < bytes[at + 64] && i < 64; i += 2) {
                entryName.push_back(static_cast<char>(bytes[at + i]));
            }
            if (entryName == name) {
                return at;
            }
        }
    }
    // Offset 0 lies in the header, so it can never be an entry's place.
    return 0;
}

}  // namespace testing_support

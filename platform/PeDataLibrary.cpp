#include "platform/PeDataLibrary.h"

#include <bit>
#include <cstring>

#include "platform/CaseFold.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndianBytes.h"

namespace platform {

namespace {

// Larger than any drive table library; keeps a stray path from filling memory.
constexpr std::uintmax_t MaxLibrarySize = 64ull * 1024 * 1024;
// Zero-filled memory costs nothing in the file; a table walk over a section
// larger than this would only be a way to make a reader spin.
constexpr std::uint32_t MaxSectionSize = 16u * 1024 * 1024;

constexpr std::uint16_t MachineX86 = 0x14c;
constexpr std::uint16_t Pe32Magic = 0x10b;
constexpr std::uint16_t DllCharacteristic = 0x2000;
constexpr std::uint32_t ExportDirectorySize = 40;

struct Malformed {};

// Little-endian reads of the file's own bytes, for the headers.
using FileBytes = platform::LittleEndianBytes<Malformed>;

std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

}  // namespace

std::shared_ptr<const PeDataLibrary> PeDataLibrary::fromBytes(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<PeDataLibrary> lib(new PeDataLibrary);
    lib->m_bytes = std::move(bytes);
    try {
        const FileBytes b(lib->m_bytes);
        if (b.u16(0) != 0x5A4D) {  // "MZ"
            throw Malformed{};
        }
        const std::uint64_t pe = b.u32(0x3C);
        if (b.u32(pe) != 0x00004550) {  // "PE\0\0"
            throw Malformed{};
        }
        const std::uint64_t coff = pe + 4;
        const std::uint16_t sectionCount = b.u16(coff + 2);
        const std::uint16_t optionalSize = b.u16(coff + 16);
        if (b.u16(coff) != MachineX86 || (b.u16(coff + 18) & DllCharacteristic) == 0) {
            throw Malformed{};
        }
        const std::uint64_t optional = coff + 20;
        if (optionalSize < 96 || b.u16(optional) != Pe32Magic) {
            throw Malformed{};
        }
        b.require(optional, optionalSize);
        lib->m_imageBase = b.u32(optional + 28);
        const std::uint32_t directoryCount = b.u32(optional + 92);
        std::uint32_t exportRva = 0;
        std::uint32_t exportSize = 0;
        if (directoryCount >= 1 && optionalSize >= 96 + 8) {
            exportRva = b.u32(optional + 96);
            exportSize = b.u32(optional + 100);
        }

        const std::uint64_t table = optional + optionalSize;
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t s = table + 40ull * i;
            const std::uint32_t virtualSize = b.u32(s + 8);
            const std::uint32_t rva = b.u32(s + 12);
            const std::uint32_t rawSize = b.u32(s + 16);
            const std::uint32_t rawOffset = b.u32(s + 20);
            // A zero virtual size means the raw size, as the loader takes it.
            const std::uint32_t size = virtualSize != 0 ? virtualSize : rawSize;
            const std::uint32_t fileSize = std::min(size, rawSize);
            b.require(rawOffset, fileSize);
            if (size > MaxSectionSize || std::uint64_t{rva} + size > 0xFFFFFFFFull) {
                throw Malformed{};
            }
            lib->m_sections.push_back({rva, size, fileSize, rawOffset});
        }

        if (exportRva != 0) {
            const Address dir = Address{lib->m_imageBase} + exportRva;
            const std::uint32_t functionCount = lib->u32(dir + 20);
            const std::uint32_t nameCount = lib->u32(dir + 24);
            const Address functions = Address{lib->m_imageBase} + lib->u32(dir + 28);
            const Address names = Address{lib->m_imageBase} + lib->u32(dir + 32);
            const Address ordinals = Address{lib->m_imageBase} + lib->u32(dir + 36);
            // The arrays must lie in the sections before anything is read from them.
            if (functionCount != 0) {
                lib->locate(functions, 4ull * functionCount);
            }
            if (nameCount != 0) {
                lib->locate(names, 4ull * nameCount);
                lib->locate(ordinals, 2ull * nameCount);
            }
            // Each real name has bytes of its own: names that together run
            // past the file's size (as UTF-8, up to three times their
            // bytes) share their text, and would cost the reader the count
            // of names times their length.
            std::uint64_t nameBytes = 0;
            for (std::uint32_t i = 0; i < nameCount; ++i) {
                std::string name =
                    lib->text(Address{lib->m_imageBase} + lib->u32(names + 4ull * i), MaxExportNameLength);
                nameBytes += name.size() + 1;
                if (nameBytes > 3ull * lib->m_bytes.size()) {
                    throw Malformed{};
                }
                const std::uint16_t index = lib->u16(ordinals + 2ull * i);
                if (index >= functionCount) {
                    throw Malformed{};
                }
                const std::uint32_t rva = lib->u32(functions + 4ull * index);
                // Forwarded exports point into the export directory itself.
                const bool forwarded = rva >= exportRva && rva - exportRva < std::max(exportSize, ExportDirectorySize);
                if (rva != 0 && !forwarded) {
                    lib->m_exports.emplace(std::move(name), Address{lib->m_imageBase} + rva);
                }
            }
        }
    } catch (const Malformed&) {
        return nullptr;
    } catch (const PeRangeError&) {
        return nullptr;
    }
    return lib;
}

std::shared_ptr<const PeDataLibrary> PeDataLibrary::load(const std::filesystem::path& file) {
    // Checked and read through one open that never waits: a name swapped
    // for a pipe after a check by name would hang the read.
    std::vector<std::uint8_t> bytes;
    if (readFile(file, bytes, MaxLibrarySize) != ReadResult::Ok) {
        return nullptr;
    }
    return fromBytes(std::move(bytes));
}

std::optional<PeDataLibrary::Address> PeDataLibrary::symbol(std::string_view name) const {
    const auto it = m_exports.find(name);
    if (it == m_exports.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::pair<const PeDataLibrary::Section*, std::uint64_t> PeDataLibrary::locate(Address address,
                                                                              std::uint64_t count) const {
    if (address >= m_imageBase) {
        const std::uint64_t rva = address - m_imageBase;
        for (const Section& s : m_sections) {
            if (rva >= s.rva && rva - s.rva < s.size && count <= s.size - (rva - s.rva)) {
                return {&s, rva - s.rva};
            }
        }
    }
    throw PeRangeError("address " + hex(address) + " (" + std::to_string(count) +
                       " bytes) lies outside the library's sections");
}

void PeDataLibrary::copy(Address address, std::uint8_t* out, std::size_t count) const {
    const auto [section, offset] = locate(address, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        out[i] = at < section->fileSize ? m_bytes[section->fileOffset + at] : 0;
    }
}

std::uint16_t PeDataLibrary::u16(Address address) const {
    std::uint8_t b[2];
    copy(address, b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t PeDataLibrary::u32(Address address) const {
    std::uint8_t b[4];
    copy(address, b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::int32_t PeDataLibrary::i32(Address address) const { return static_cast<std::int32_t>(u32(address)); }

double PeDataLibrary::f64(Address address) const {
    const std::uint64_t bits = u32(address) | (std::uint64_t{u32(address + 4)} << 32);
    return std::bit_cast<double>(bits);
}

std::string PeDataLibrary::text(Address address, std::size_t maxLength) const {
    const auto [section, offset] = locate(address, 1);
    std::string bytes;
    for (std::uint64_t at = offset; at < section->size; ++at) {
        if (at >= section->fileSize) {
            // The zero-filled tail ends the text.
            return cp1252ToUtf8(bytes);
        }
        const char c = static_cast<char>(m_bytes[section->fileOffset + at]);
        if (c == '\0') {
            return cp1252ToUtf8(bytes);
        }
        if (bytes.size() == maxLength) {
            throw PeRangeError("text at " + hex(address) + " runs longer than " + std::to_string(maxLength) +
                               " bytes");
        }
        bytes.push_back(c);
    }
    throw PeRangeError("text at " + hex(address) + " runs past the end of its section");
}

std::optional<std::filesystem::path> findFileIgnoringCase(const std::filesystem::path& folder,
                                                          std::string_view name) {
    // A name is one file of the folder, never a path leading elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path exact = folder / std::filesystem::path(std::string(name));
    if (std::filesystem::is_regular_file(exact, ec)) {
        return exact;
    }
    std::optional<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (equalsIgnoringCase(candidate, name) && it->is_regular_file(ec)) {
            // Several spellings of one name: take the first in name order, so
            // the choice does not depend on the folder's enumeration order.
            if (!found || candidate < found->filename().string()) {
                found = it->path();
            }
        }
    }
    return found;
}

}  // namespace platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A read that leaves the library's sections, or a text without its NUL
// before its section's end.
class PeRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 32-bit Windows DLL that only exports data tables, read as a file: the
// MZ and PE headers (x86, PE32 optional header, DLL flag), the sections and
// the export directory. Nothing in it is mapped, relocated or run.
//
// Addresses are those the tables themselves hold: virtual addresses for the
// preferred image base, so a pointer field read from a table is passed on
// unchanged. Every read must lie inside one section; bytes between a
// section's raw size and its virtual size read as zero.
class PeDataLibrary {
public:
    using Address = std::uint64_t;

    // Longest export name taken, far above any real one: a name runs to its
    // NUL, and many names may point at one text, so a longer one makes the
    // library malformed; so do names that together are longer than the file.
    static constexpr std::size_t MaxExportNameLength = 4096;

    // Null when the bytes are no such DLL (the library's load failed).
    static std::shared_ptr<const PeDataLibrary> fromBytes(std::vector<std::uint8_t> bytes);
    // Null when the file cannot be read or is no such DLL.
    static std::shared_ptr<const PeDataLibrary> load(const std::filesystem::path& file);

    std::uint32_t imageBase() const { return m_imageBase; }

    // The address of an exported symbol; none when it is not exported or
    // forwarded to another library.
    std::optional<Address> symbol(std::string_view name) const;

    std::uint16_t u16(Address address) const;
    std::int32_t i32(Address address) const;
    std::uint32_t u32(Address address) const;
    double f64(Address address) const;
    // The NUL-terminated Windows-1252 text at the address, as UTF-8;
    // PeRangeError when it runs longer than maxLength bytes.
    std::string text(Address address, std::size_t maxLength = SIZE_MAX) const;

    struct Section {
        std::uint32_t rva;
        std::uint32_t size;      // bytes addressable in memory
        std::uint32_t fileSize;  // of those, bytes present in the file
        std::uint32_t fileOffset;
    };

private:
    PeDataLibrary() = default;
    // The section holding count bytes at the address and the bytes' offset
    // inside it; PeRangeError otherwise.
    std::pair<const Section*, std::uint64_t> locate(Address address, std::uint64_t count) const;
    void copy(Address address, std::uint8_t* out, std::size_t count) const;

    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_imageBase = 0;
    std::vector<Section> m_sections;
    std::map<std::string, Address, std::less<>> m_exports;
};

// The file called name in folder, its name compared without regard to case
// (an exact match first); none when there is no such regular file.
std::optional<std::filesystem::path> findFileIgnoringCase(const std::filesystem::path& folder,
                                                          std::string_view name);

}  // namespace platform

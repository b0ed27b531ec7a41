#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UpdFiles/FileHelpers.h"

// Update packages (".upd"): a compressed stream of length-prefixed files that
// a project carries, staged in a folder the caller has just made.
namespace upd_files {

class ReadPastTheEnd : public PatchFailed {
public:
    ReadPastTheEnd(std::uint32_t from, std::uint64_t to, std::uint32_t size);
    std::uint32_t from() const noexcept { return m_from; }
    // Formed without wrapping, so it can lie beyond 32 bits.
    std::uint64_t to() const noexcept { return m_to; }
    std::uint32_t size() const noexcept { return m_size; }

private:
    std::uint32_t m_from;
    std::uint64_t m_to;
    std::uint32_t m_size;
};

// Where a file of a full Windows path (types 32 to 34) came from.
struct BLData {
    std::string fileName;
    std::string directory;
};

class PatchFile {
public:
    std::string name;
    std::uint32_t revision = 0;
    std::string versionText;
    std::uint32_t fileType = 0;
    Bytes data;
    std::optional<BLData> blData_;

    const BLData& blData() const;

    // Stages the file below root; returns the written path, or empty when
    // the file is skipped.
    std::string install(const Config& config, const std::string& root) const;
};

// The reads of the plain stream; each advances the cursor and throws
// ReadPastTheEnd instead of reading beyond the bytes. An entry carries the
// extra string after its type code exactly when the type is 32 to 34 (whose
// name is a full path), so a package writer must lay entries out that way.
std::uint32_t readUnsigned32(const Bytes& bytes, std::uint32_t& cursor);
std::string readChars(const Bytes& bytes, std::uint32_t& cursor, std::uint32_t count);
Bytes readByteBlock(const Bytes& bytes, std::uint32_t& cursor, std::uint32_t count);
std::string readString(const Bytes& bytes, std::uint32_t& cursor);
Bytes readBytes(const Bytes& bytes, std::uint32_t& cursor);
PatchFile readPatchFile(const Bytes& bytes, std::uint32_t& cursor);

// The ProgID of a located parameter DLL: "ParameterDLL." + the series folder
// (second below "Korvane Drives", without '-' and ' ') + "." + versionText
// without dots. PatchFailed when the directory has no such folder.
std::string guessProgIDfromPath(const std::string& versionText, const std::string& directory);

// Parses the plain stream and installs every entry; returns the header. A
// failure passes on and leaves what was staged so far: the caller drops it
// with its staging folder.
std::string unpackPatch(const Config& config, const Bytes& bytes);

// The plain stream of a compressed package; PatchFailed when it is no whole
// one.
Bytes expandPackage(const Bytes& compressed);

// Expands and installs the compressed package; returns its header text.
std::string applyPatch(const Config& config, const Bytes& compressed);

}  // namespace upd_files

/*
 * Packs a file's name and bytes into a project-file record and checks the name when such a record
 * is read. readWholeFile supplies bytes within the limit of one binary element. make writes the
 * name unchecked; plainName is where an unsuitable one is refused.
 */
#include "projshell/Persona/FileRecord.h"

#include <memory>
#include <stdexcept>

#include "TLV/TLV_SimpleTypes.h"
#include "common/InstalledFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"

namespace file_record {

tlv::RecordPtr make(const std::string& name, const std::vector<std::uint8_t>& bytes, std::optional<std::uint32_t> type,
                    std::optional<std::uint32_t> flags) {
    auto record = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
    // An absent type leaves the element out, while a type of 0 is still written.
    if (type) {
        record->setUnsigned32(projectfile::FILE_TYPE, *type);
    }
    if (flags) {
        record->setUnsigned32(projectfile::FILE_FLAGS, *flags);
    }
    record->setWString(projectfile::FILE_NAME, widenString(name));
    // Sizes beyond 32 bits are refused by the element like any other
    // oversize block.
    const std::uint32_t count = bytes.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes.size());
    // A plain cast would wrap: 4294967297 bytes would give a count of 1 and a cut file.
    record->setBinary(projectfile::FILE_DATA, bytes.data(), count);
    return record;
}

bool isPlainName(const std::string& name) {
    // The length 4 is needed because the literal contains a NUL, where the text would otherwise
    // end.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string plainName(const tlv::Record& record) {
    std::string name = narrowString(record.getWString(projectfile::FILE_NAME));
    if (!isPlainName(name)) {
        throw std::runtime_error("Invalid file name in file record.");
    }
    return name;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    // An element holds no more; the installation's files are far below it.
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = installed::readFile(path, tlv::Binary::MaxSize);
    } catch (const installed::Refused&) {
        throw std::runtime_error("Failed to read data");
    }
    if (!bytes) {
        throw std::runtime_error("Failed to open file");
    }
    // Without the move, returning the optional's content would copy the whole file.
    return std::move(*bytes);
}

}  // namespace file_record

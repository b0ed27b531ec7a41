#include "projshell/Persona/FileRecord.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"

namespace file_record {

tlv::RecordPtr make(const std::string& name, const std::vector<std::uint8_t>& bytes, std::optional<std::uint32_t> type,
                    std::optional<std::uint32_t> flags) {
    auto record = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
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
    record->setBinary(projectfile::FILE_DATA, bytes.data(), count);
    return record;
}

bool isPlainName(const std::string& name) {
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
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        throw std::runtime_error("Failed to open file");
    }
    std::vector<std::uint8_t> bytes;
    long size = -1;
    struct stat status {};
    // Only a regular file has a size to read (a folder opens, too).
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    bool read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (read) {
        bytes.resize(static_cast<std::size_t>(size));
        read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    if (!read) {
        std::fclose(file);
        throw std::runtime_error("Failed to read data");
    }
    if (std::fclose(file) != 0) {
        throw std::runtime_error("Failed to close file");
    }
    return bytes;
}

}  // namespace file_record

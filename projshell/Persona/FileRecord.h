#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TLV/TLV_Record.h"

// The FILE_RECORD that carries a whole file inside a project file. Each user
// decides which of FILE_TYPE and FILE_FLAGS it writes; FILE_NAME and
// FILE_DATA are always there.
namespace file_record {

// FILE_DATA above tlv::Binary::MaxSize raises tlv::Error code 2 ("Too large
// binary."). An empty file gives a FILE_DATA of length 0.
tlv::RecordPtr make(const std::string& name, const std::vector<std::uint8_t>& bytes,
                    std::optional<std::uint32_t> type = std::nullopt,
                    std::optional<std::uint32_t> flags = std::nullopt);

// A name that stays inside the folder it is written to: not empty, not "."
// or "..", without '/', '\', ':' or NUL.
bool isPlainName(const std::string& name);

// FILE_NAME of a FILE_RECORD (tlv::Error code 4 when missing);
// std::runtime_error "Invalid file name in file record." when it is no
// plain name, since names in project files come from outside.
std::string plainName(const tlv::Record& record);

// The whole file of the installation (installed::readFile: a pipe, folder
// or device is refused at once and said); std::runtime_error "Failed to
// open file" when it is missing, "Failed to read data" when it is refused.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace file_record

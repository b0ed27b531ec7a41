#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// One scratch file per fuzzing process, removed at exit.
struct ScratchFile {
    std::filesystem::path path;
    explicit ScratchFile(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + ".tsl")) {}
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};
